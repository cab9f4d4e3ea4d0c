/*
 * Decides how a gated target and its activity can be updated together, without changing the model.
 * Checks run from the gate itself, through the target and the activity, to the slab and the
 * target's stochastic children. A failure in the first group leaves the path at none; once the
 * pair qualifies, the outcome of the normality checks alone chooses between exact and joint_move,
 * and their message becomes the plan's reason.
 */
#include "samplers/collapsed_gate_plan.h"

#include "samplers/DQMSamplerMarker.h"
#include "samplers/sampler_declarations.h"

#include <distribution/Distribution.h>
#include <graph/DeterministicNode.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <sampler/GraphView.h>
#include <sampler/Linear.h>

#include <set>
#include <vector>

namespace jags {
namespace Quenmark {

namespace {

// Gate markers that name activity as theirs, whatever their target.
unsigned int gates_of(StochasticNode *activity) {
    unsigned int count = 0;
    for (StochasticNode *child : *activity->stochasticChildren()) {
        std::vector<Node const *> const &parents = child->parents();
        // A gate is written dqm_gate(theta, active), so parent 1 is the activity; the size test
        // must come before that index is read.
        if (child->distribution()->name() == gate_marker_name && parents.size() >= 2 &&
            parents[1] == activity) {
            ++count;
        }
    }
    return count;
}

// Why the target's conditional given the activity at 1 is not normal (times
// a moment weight), or "" when it is.
std::string why_not_exact(StochasticNode *target, Graph const &graph) {
    std::string const &slab = target->distribution()->name();
    if (slab != "dnorm" && slab != "dqm_moment") {
        return "the slab is " + slab + ", not dnorm or dqm_moment";
    }
    if (isBounded(target)) return "the target is truncated";
    GraphView view(std::vector<StochasticNode *>{target}, graph, false);
    // Seeded with the target itself, so a child that takes it directly as precision is caught, not
    // just one reached through a deterministic node.
    std::set<Node const *> moved{target};
    for (DeterministicNode *node : view.deterministicChildren()) moved.insert(node);
    for (StochasticNode const *child : view.stochasticChildren()) {
        // The target's own gate marker is among its children; as a point mass it adds no density,
        // and without this skip it would fail the normality test.
        if (is_sampler_marker(child)) continue;
        std::string const &name = child->distribution()->name();
        if (name != "dnorm" && name != "dmnorm") return "a child of the target is " + name + ", not normal";
        if (isBounded(child)) return "a child of the target is truncated";
        std::vector<Node const *> const &parents = child->parents();
        // Parent 0 is the mean, which may depend on the target. For y ~ dnorm(mu, tau) with both
        // computed from the target, mu passes here and tau is refused.
        for (std::size_t i = 1; i < parents.size(); ++i) {
            if (moved.count(parents[i])) return "a child's precision depends on the target";
        }
    }
    // With false, the coefficients need not be fixed, so they may change between iterations.
    if (!checkLinear(&view, false)) return "a child's mean is not linear in the target";
    return "";
}

}  // namespace

CollapsePlan plan_collapse(StochasticNode *target, Graph const &graph) {
    CollapsePlan plan;
    Node const *activity = gate_activity(target);
    if (!activity) {
        plan.reason = "the gate is not valid";
        return plan;
    }
    if (target->length() != 1 || target->isDiscreteValued() || target->df() == 0) {
        plan.reason = "the target is not a scalar continuous node";
        return plan;
    }
    // The activity is not fixed (the gate rule), so a node of the graph or
    // an uninformative stochastic node; only the first kind can be drawn.
    auto *active = const_cast<StochasticNode *>(dynamic_cast<StochasticNode const *>(activity));
    if (!active || active->distribution()->name() != "dbern") {
        plan.reason = "the activity is not a dbern node";
        return plan;
    }
    if (!graph.contains(active)) {
        plan.reason = "the activity is not sampled";
        return plan;
    }
    // The expected 1 is this target's own marker; a second target on the same activity makes it 2.
    if (gates_of(active) != 1) {
        plan.reason = "the activity gates another target as well";
        return plan;
    }
    // Set only after every early return, so a plan with path none keeps a null activity.
    plan.activity = active;
    plan.reason = why_not_exact(target, graph);
    plan.path = plan.reason.empty() ? CollapsePath::exact : CollapsePath::joint_move;
    return plan;
}

}  // namespace Quenmark
}  // namespace jags
