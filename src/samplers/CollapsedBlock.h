#ifndef QUENMARK_COLLAPSED_BLOCK_H_
#define QUENMARK_COLLAPSED_BLOCK_H_

#include <sampler/SamplerFactory.h>

#include <list>
#include <string>
#include <vector>

namespace jags {
namespace Quenmark {

/**
 * @short Factory of "Quenmark::CollapsedBlock": a declared block's members
 * besides its normal part, moved with the part integrated out
 *
 * <pre>
 * mu ~ dnorm(0, 0.04); tau ~ dt(0, 0.04, 1) T(0, )
 * for (j in 1:J) { eta[j] ~ dnorm(0, 1); y[j] ~ dnorm(mu + tau * eta[j], prec[j]) }
 * </pre>
 * with mu, tau and every eta[j] in one block. Takes the blocks of
 * collapsed_block_plan.h: given the rest R (tau), the normal part G (mu,
 * eta) has a normal conditional and its children a closed-form marginal,
 * so an update is a stepping-out slice on each member of R in turn, on its
 * density with G integrated out, on the unconstrained scale of the factor
 * slice (with its Jacobian), then an exact draw of G given the new R. Every
 * mean of G's children being bilinear in (G, R), the design at any R comes
 * from readings made once, and an evaluation costs O(K^2 p^2 + p^3) without
 * the graph. The readings are checked against JAGS's own densities when
 * the sampler is built: where the closed-form marginal at a few values of R
 * differs from the joint density less the conditional of G, the block is
 * left to "Quenmark::GaussianBlock". It must come before that factory in
 * JAGS's list; switched off, the block goes to it as before. It takes
 * nothing while that factory is switched off, which gives whole blocks to
 * the factor slice.
 */
class CollapsedBlockFactory : public SamplerFactory {
public:
    std::vector<Sampler *> makeSamplers(std::list<StochasticNode *> const &nodes,
                                        Graph const &graph) const override;
    std::string name() const override;
};

/** The one factory object, built on first use and destroyed at exit; the
 *  module registers it but never deletes it. */
CollapsedBlockFactory *collapsed_block_factory();

}  // namespace Quenmark
}  // namespace jags

#endif
