#ifndef QUENMARK_GRADIENT_BLOCK_FACTORY_H_
#define QUENMARK_GRADIENT_BLOCK_FACTORY_H_

#include <sampler/SamplerFactory.h>

#include <list>
#include <string>
#include <vector>

namespace jags {

class Node;

namespace Quenmark {

/**
 * @short Factory of "Quenmark::GradientBlock", the No-U-Turn update of a
 * declared block
 *
 * <pre>
 * for (j in 1:J) { eta[j] ~ dnorm(0, 1); ze[j] ~ dqm_block(eta[j], 1) }
 * sigma ~ dunif(0, 10); zs ~ dqm_block(sigma, 1)
 * for (i in 1:N) { y[i] ~ dbern(ilogit(alpha + sigma * eta[g[i]])) }
 * </pre>
 * Takes every declared block (see declared_blocks) whose part of the graph
 * the block tape compiles and whose compiled log density and gradient agree
 * with JAGS's at this state, in every chain. A block it refuses is left to
 * "Quenmark::FactorSlice", which must come after it in JAGS's list; the
 * normal-part samplers come before it, so that it sees only the rest of a
 * block.
 */
class GradientBlockFactory : public SamplerFactory {
public:
    std::vector<Sampler *> makeSamplers(std::list<StochasticNode *> const &nodes,
                                        Graph const &graph) const override;
    std::string name() const override;
};

/** The one factory object, built on first use and destroyed at exit; the
 *  module registers it but never deletes it. */
GradientBlockFactory *gradient_block_factory();

/** Why the factory would not take these members of one declared block (two
 *  or more), with the node that stopped it in *culprit when the tape names
 *  one; empty when it would take them. The check draws its nearby points
 *  from a generator of its own and leaves every chain's values as they
 *  were. */
std::string gradient_block_refusal(std::vector<StochasticNode *> const &members,
                                   Graph const &graph, Node const **culprit);

}  // namespace Quenmark
}  // namespace jags

#endif
