#ifndef QUENMARK_COLLAPSED_SELECTION_H_
#define QUENMARK_COLLAPSED_SELECTION_H_

#include <sampler/SamplerFactory.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace jags {
namespace Quenmark {

struct FiniteOwners;

/**
 * @short Factory of "Quenmark::CollapsedSelection", the joint sampler of
 * gated regression coefficients that share normal children
 *
 * <pre>
 * for (j in 1:p) {
 *   g[j] ~ dbern(w)
 *   beta[j] ~ dnorm(0, c * tau)
 *   zero[j] ~ dqm_gate(beta[j], g[j])
 *   eff[j] <- g[j] * beta[j]
 * }
 * for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], eff), tau) }
 * </pre>
 * Each group that the plan admits (see selection_plan.h) becomes one
 * sampler. An update reads the design (once, when it is fixed), keeps
 * X' Lambda X and X' Lambda r, draws each activity in turn with every gated
 * coefficient of the group integrated out, then the active coefficients
 * jointly and the others from their slabs, and writes the values back once.
 * A tagged activity's readout records that conditional. A pair with a
 * "dqm_moment" slab is not conjugate: it is drawn first, on its own, as
 * "Quenmark::CollapsedGate" draws it (the activity with its coefficient
 * integrated out given the others, then the coefficient), but from the
 * group's statistics in O(p) rather than by evaluating the graph; the
 * normal slabs are then integrated out given its new value. With "dbern" or
 * "dbin" children and a logit link (logit(q[i]) <- inprod(X[i, ], eff)),
 * an update first draws a Polya-Gamma variable omega_i ~ PG(n_i, eta_i) for
 * each child at the current linear predictor, which makes the likelihood
 * normal in eta given omega, and then does the same on those normal
 * statistics: a Gibbs step on the space augmented by omega, whose readout
 * is the conditional given omega. It must come before
 * "Quenmark::CollapsedGate" in JAGS's list.
 */
class CollapsedSelectionFactory : public SamplerFactory {
public:
    explicit CollapsedSelectionFactory(std::shared_ptr<FiniteOwners> owners);
    std::vector<Sampler *> makeSamplers(std::list<StochasticNode *> const &nodes,
                                        Graph const &graph) const override;
    std::string name() const override;

private:
    std::shared_ptr<FiniteOwners> owners;
};

}  // namespace Quenmark
}  // namespace jags

#endif
