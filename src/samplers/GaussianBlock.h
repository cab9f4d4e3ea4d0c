#ifndef QUENMARK_GAUSSIAN_BLOCK_H_
#define QUENMARK_GAUSSIAN_BLOCK_H_

#include <sampler/SamplerFactory.h>

#include <list>
#include <string>
#include <vector>

namespace jags {
namespace Quenmark {

/**
 * @short Factory of "Quenmark::GaussianBlock", the exact joint draw of the
 * normal part of a declared block
 *
 * <pre>
 * for (j in 1:p) { beta[j] ~ dnorm(0, 1e-4); z[j] ~ dqm_block(beta[j], 1) }
 * tau ~ dgamma(1, 1); ztau ~ dqm_block(tau, 1)
 * for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], beta), tau) }
 * </pre>
 * For every declared block that the factor slice would take (see
 * declared_blocks), takes the members whose joint conditional given the
 * rest of the block is normal (see gaussian_block_plan.h) and gives them
 * one sampler. An update reads the design (once, when it is fixed), keeps
 * X' Lambda X while the child precisions change only by a common factor,
 * draws the members jointly from a Cholesky factor of their conditional
 * precision, and writes them back once. When the one member left is a gamma
 * precision of normal terms only, it gets an exact gamma draw
 * (block_precision.h); otherwise the rest of the block is left to the
 * factories after this one: the factor slice when two or more remain,
 * JAGS's own samplers for one. It must come before "Quenmark::FactorSlice"
 * in JAGS's list.
 */
class GaussianBlockFactory : public SamplerFactory {
public:
    std::vector<Sampler *> makeSamplers(std::list<StochasticNode *> const &nodes,
                                        Graph const &graph) const override;
    std::string name() const override;
};

/** The one factory object, built on first use and destroyed at exit; the
 *  module registers it but never deletes it. */
GaussianBlockFactory *gaussian_block_factory();

}  // namespace Quenmark
}  // namespace jags

#endif
