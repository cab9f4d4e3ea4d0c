#ifndef QUENMARK_GATE_VISIBILITY_H_
#define QUENMARK_GATE_VISIBILITY_H_

namespace jags {

class Node;
class StochasticNode;

namespace Quenmark {

/*
 * Whether a closed gate really hides its target from the rest of the model.
 *
 * The gated sampler redraws a target from its prior while the activity is 0,
 * which is exact only if no density in the model can then change with the
 * target. That is decided here from the graph alone, before sampling starts:
 * an element of a deterministic node is switched off when it is a product
 * with a factor that is 0 whenever the activity is (the activity itself, or
 * such a product, or an element of an aggregate that is one), and an
 * ifelse() whose condition is such a factor passes on only its third
 * argument. The target is followed through every deterministic descendant,
 * element by element where JAGS computes element by element (aggregates and
 * vectorised scalar functions), and as a whole elsewhere; any stochastic node
 * other than a marker that it still reaches sees the target through a closed
 * gate. Functions the rule does not know pass the target on, so the answer
 * errs only towards refusing a gate.
 */

/** The first stochastic node (markers aside) whose density can change with
 *  target while activity is 0, or null when there is none. */
StochasticNode const *seen_through_closed_gate(StochasticNode *target, Node const *activity);

}  // namespace Quenmark
}  // namespace jags

#endif
