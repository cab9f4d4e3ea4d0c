#ifndef QUENMARK_COLLAPSED_GATE_FACTORY_H_
#define QUENMARK_COLLAPSED_GATE_FACTORY_H_

#include <sampler/SamplerFactory.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace jags {
namespace Quenmark {

struct FiniteOwners;

/**
 * @short Factory of the joint samplers of a gated node and its activity
 *
 * <pre>
 * g ~ dbern(w)
 * beta ~ dnorm(0, 0.1)
 * zero ~ dqm_gate(beta, g)     # zero is data, equal to 0
 * </pre>
 * Updating g given beta and beta given g mixes slowly: to switch g on, beta
 * must first land where the data support it. This factory takes each pair
 * that the plan admits (see collapsed_gate_plan.h) as one sampler:
 * "Quenmark::CollapsedGate" draws g with beta integrated out and then beta
 * given g, exact Gibbs on the pair; "Quenmark::GateJointMove" flips both by
 * Metropolis-Hastings, proposing beta near the modes of its conditional
 * (mixed with its slab, or from the slab alone where no mode stands out)
 * when it switches on and from its slab when it switches off, then updates
 * g given beta and beta by the gated slice (see CollapsedGate.h). A tagged
 * activity's readout records the conditional its sampler used: with beta
 * integrated out on the exact path, given beta on the joint move. It must
 * come before the finite and gated slice factories in JAGS's list.
 */
class CollapsedGateFactory : public SamplerFactory {
public:
    explicit CollapsedGateFactory(std::shared_ptr<FiniteOwners> owners);
    std::vector<Sampler *> makeSamplers(std::list<StochasticNode *> const &nodes,
                                        Graph const &graph) const override;
    std::string name() const override;

private:
    std::shared_ptr<FiniteOwners> owners;
};

}  // namespace Quenmark
}  // namespace jags

#endif
