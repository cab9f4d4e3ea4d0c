#ifndef QUENMARK_COLLAPSED_GATE_PLAN_H_
#define QUENMARK_COLLAPSED_GATE_PLAN_H_

#include <string>

namespace jags {

class Graph;
class StochasticNode;

namespace Quenmark {

/*
 * How a gated node and its activity are updated together. The pair is
 * drawn jointly when the gate is valid, the activity is a scalar "dbern"
 * node that gates this target alone, and the target is a continuous scalar.
 * The activity is then drawn with the target integrated out analytically
 * (the exact path) when the slab is "dnorm" or "dqm_moment" without bounds
 * and every stochastic child of the target is "dnorm" or "dmnorm" with a
 * mean linear in the target, a precision free of it and no bounds; any other
 * valid pair takes a Metropolis-Hastings flip of both before the usual
 * updates (the joint move).
 */
enum class CollapsePath { exact, joint_move, none };

struct CollapsePlan {
    CollapsePath path = CollapsePath::none;
    /** For joint_move, why the exact path does not apply; for none, why the
     *  pair is left to the other samplers. */
    std::string reason;
    StochasticNode *activity = nullptr;
};

/** The plan for target within graph (the nodes JAGS samples). */
CollapsePlan plan_collapse(StochasticNode *target, Graph const &graph);

}  // namespace Quenmark
}  // namespace jags

#endif
