/*
 * Selects the members of a block that can be drawn together as one normal vector and describes
 * their surroundings. plan_gaussian_block offers the members in block order, first to
 * why_not_alone and then to why_not_joining with those already accepted, so an earlier member can
 * keep a later one out. An empty string from either means the member passed; other text is stored
 * as its reason. Children, linked priors, the fixed design and a possible gamma precision are then
 * derived from the accepted set.
 */
#include "samplers/gaussian_block_plan.h"

#include "samplers/DQMSamplerMarker.h"
#include "samplers/plan_graph.h"
#include "samplers/sampled_sources.h"

#include <distribution/Distribution.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <sampler/GraphView.h>
#include <sampler/Linear.h>

#include <exception>
#include <memory>
#include <set>

namespace jags {
namespace Quenmark {

namespace {

std::string distribution_of(StochasticNode const *node) { return node->distribution()->name(); }


// With fixed false, coefficients may vary with other nodes; with true they must be constant. An
// exception counts as not linear.
bool linear_in(GraphView const &view, bool fixed) {
    try {
        return checkLinear(&view, fixed);
    } catch (std::exception const &) {
        return false;
    }
}

std::vector<StochasticNode *> children_of(GraphView const &view) {
    std::vector<StochasticNode *> out;
    for (StochasticNode *child : view.stochasticChildren()) {
        if (!is_sampler_marker(child)) out.push_back(child);
    }
    return out;
}

// Why node alone cannot have a normal conditional, or "".
std::string why_not_alone(StochasticNode *node, Graph const &graph) {
    std::string const prior = distribution_of(node);
    if (prior != "dnorm") return "its prior is " + prior + ", not dnorm";
    if (isBounded(node)) return "its prior is truncated";
    std::unique_ptr<GraphView> view = view_or_null({node}, graph);
    if (!view) return "JAGS cannot isolate it from the rest of the model";
    for (StochasticNode *child : children_of(*view)) {
        // The name is checked before parent 1 is read, because only for these two distributions is
        // that parent known to be the precision.
        std::string const name = distribution_of(child);
        if (name != "dnorm" && name != "dmnorm") {
            return "a child of it is " + name + ", not dnorm or dmnorm";
        }
        if (isBounded(child)) return "a normal child of it is truncated";
        if (moves_with(child->parents()[1], node)) return "it enters the precision of a child";
    }
    // A mean b * node with b sampled elsewhere still passes here; design_is_fixed judges such
    // coefficients separately.
    if (!linear_in(*view, false)) return "it enters the mean of a child nonlinearly";
    return "";
}

// Why node cannot join part, or "".
std::string why_not_joining(StochasticNode *node, std::vector<StochasticNode *> const &part,
                            Graph const &graph) {
    // Both directions are tested because either node may lie upstream of the other.
    for (StochasticNode *other : part) {
        if (moves_with(node->parents()[1], other)) {
            return "its prior precision depends on another normal member";
        }
        if (moves_with(other->parents()[1], node)) {
            return "the prior precision of another normal member depends on it";
        }
    }
    std::vector<StochasticNode *> joined(part);
    joined.push_back(node);
    std::unique_ptr<GraphView> view = view_or_null(joined, graph);
    if (!view) return "JAGS cannot isolate it with the other normal members";
    for (StochasticNode *child : children_of(*view)) {
        for (StochasticNode *member : joined) {
            if (moves_with(child->parents()[1], member)) {
                return "a child's precision depends on another normal member";
            }
        }
    }
    // Members that are linear one at a time can fail together: with a child mean a * b, a is
    // accepted first and b is then turned away.
    if (!linear_in(*view, false)) {
        return "the means of the children and priors are not linear in it together with the "
               "other normal members (their design depends on one of them)";
    }
    return "";
}

// The design is fixed when every other stochastic node the means depend on
// enters them additively with fixed coefficients: then no such node can
// change it.
bool design_is_fixed(GaussianBlockPlan const &plan, Graph const &graph) {
    // Only the normal members are own here, so another member of the same block that multiplies
    // one of them makes the design not fixed.
    std::set<Node const *> own(plan.gaussian.begin(), plan.gaussian.end());
    std::vector<StochasticNode *> others;
    std::vector<Node const *> starts;
    for (StochasticNode const *child : plan.children) starts.push_back(child->parents()[0]);
    for (unsigned int k : plan.linked) starts.push_back(plan.gaussian[k]->parents()[0]);
    if (!sampled_sources(starts, own, graph, others)) return false;
    if (others.empty()) return true;
    std::unique_ptr<GraphView> view = view_or_null(others, graph);
    // A null view gives false before it can be dereferenced.
    return view && linear_in(*view, true);
}

// Whether node is a gamma precision of normal terms only; fills children.
bool is_normal_precision(StochasticNode *node, Graph const &graph,
                         std::vector<StochasticNode *> &children) {
    if (distribution_of(node) != "dgamma" || isBounded(node)) return false;
    std::unique_ptr<GraphView> view = view_or_null({node}, graph);
    if (!view) return false;
    // Written before the remaining tests, so children can be filled even when the result is false;
    // go by the return value.
    children = children_of(*view);
    for (StochasticNode *child : children) {
        if (distribution_of(child) != "dnorm" || isBounded(child)) return false;
        if (moves_with(child->parents()[0], node)) return false;
    }
    try {
        // Each child's precision must be proportional to node: 2 * node passes, node + 1 does not.
        return checkScale(view.get(), false);
    } catch (std::exception const &) {
        return false;
    }
}

}  // namespace

GaussianBlockPlan plan_gaussian_block(std::vector<StochasticNode *> const &block,
                                      Graph const &graph) {
    GaussianBlockPlan plan;
    for (StochasticNode *node : block) {
        std::string reason = why_not_alone(node, graph);
        if (reason.empty()) reason = why_not_joining(node, plan.gaussian, graph);
        if (reason.empty()) {
            plan.gaussian.push_back(node);
        } else {
            plan.reasons[node] = reason;
        }
    }
    // The remaining fields keep their defaults, and the view built next has at least one member.
    if (plan.gaussian.empty()) return plan;
    std::unique_ptr<GraphView> view = view_or_null(plan.gaussian, graph);
    // The view is not null: the last accepted member passed why_not_joining, which built a view of
    // exactly these nodes.
    plan.children = children_of(*view);
    for (unsigned int k = 0; k < plan.gaussian.size(); ++k) {
        for (StochasticNode const *other : plan.gaussian) {
            // A prior mean that moves with another normal member ties the two together, so its
            // index is recorded. One such member is enough, and the break keeps indices unique and
            // ascending.
            if (other != plan.gaussian[k] && moves_with(plan.gaussian[k]->parents()[0], other)) {
                plan.linked.push_back(k);
                break;
            }
        }
    }
    plan.fixed_design = design_is_fixed(plan, graph);
    // A gamma precision is looked for only when exactly one member was left out; its entry in
    // reasons identifies it.
    if (block.size() == plan.gaussian.size() + 1) {
        for (StochasticNode *node : block) {
            if (!plan.reasons.count(node)) continue;
            if (is_normal_precision(node, graph, plan.precision_children)) plan.precision = node;
        }
    }
    return plan;
}

}  // namespace Quenmark
}  // namespace jags
