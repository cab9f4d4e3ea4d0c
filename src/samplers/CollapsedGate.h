#ifndef QUENMARK_COLLAPSED_GATE_H_
#define QUENMARK_COLLAPSED_GATE_H_

#include <memory>

namespace jags {

class Graph;
class Sampler;
class StochasticNode;

namespace Quenmark {

struct FiniteOwners;

/**
 * The joint sampler of a gated node target and its dbern activity. exact:
 * "Quenmark::CollapsedGate", which draws the activity with the target
 * integrated out and then the target given the activity, exact Gibbs on the
 * pair (the target's normal children must have means linear in it).
 * Otherwise "Quenmark::GateJointMove", which flips both by
 * Metropolis-Hastings, proposing the target near the modes of its
 * conditional (mixed with its slab, or from the slab alone where no mode
 * stands out) when it switches on and from its slab when it switches off,
 * then updates the activity given the target and the target by the gated
 * slice. A tagged activity's readout records the conditional its sampler
 * used: with the target integrated out on the exact path, given it on the
 * joint move; owners is where the readout registers.
 */
std::unique_ptr<Sampler> make_collapsed_gate_sampler(StochasticNode *target, StochasticNode *activity,
                                                     bool exact, Graph const &graph,
                                                     std::shared_ptr<FiniteOwners> const &owners);

}  // namespace Quenmark
}  // namespace jags

#endif
