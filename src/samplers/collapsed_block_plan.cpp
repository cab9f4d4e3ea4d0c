/*
 * Decides whether the members a block has besides its normal part can be updated with that part
 * integrated out. plan_collapsed_block takes the normal part from plan_gaussian_block and puts the
 * leftover members, then the means and precisions they touch, through a chain of tests. The first
 * failed test returns with a reason and with rests still empty, so a filled rests is the mark of
 * success. The helpers answer the two questions about the means: whether they are linear in the
 * leftover members, and whether nodes outside the block can change their coefficients.
 */
#include "samplers/collapsed_block_plan.h"

#include "samplers/DQMSamplerMarker.h"
#include "samplers/plan_graph.h"
#include "samplers/sampled_sources.h"

#include <distribution/Distribution.h>
#include <graph/DeterministicNode.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <sampler/GraphView.h>
#include <sampler/Linear.h>

#include <cmath>
#include <exception>
#include <memory>
#include <set>
#include <string>

namespace jags {
namespace Quenmark {

namespace {

// The logical nodes that starts are computed from, up to stochastic nodes.
std::set<Node const *> logical_ancestors(std::vector<Node const *> const &starts) {
    std::set<Node const *> out;
    std::vector<Node const *> stack(starts);
    while (!stack.empty()) {
        Node const *node = stack.back();
        stack.pop_back();
        // A failed insert means the node was already expanded, so shared ancestors are walked
        // once. Stochastic nodes are neither recorded nor passed, which ends the climb there.
        if (dynamic_cast<StochasticNode const *>(node) || !out.insert(node).second) continue;
        for (Node const *parent : node->parents()) stack.push_back(parent);
    }
    return out;
}

// Whether starts are linear in rest with everything else held: every
// logical node between them is, in JAGS's own classification. The logical
// nodes of rest that lead elsewhere (a precision, say) do not count.
bool linear_in_rest(GraphView const &view, std::vector<Node const *> const &starts) {
    std::set<Node const *> const toward = logical_ancestors(starts);
    std::set<Node const *> ancestors(view.nodes().begin(), view.nodes().end());
    try {
        // This relies on parents coming before their children in the list: a node is tested
        // against the nodes already shown to be linear, and joins them only after passing.
        for (DeterministicNode *node : view.deterministicChildren()) {
            // A skipped node is not added to ancestors. That loses nothing, because every logical
            // parent of a node in toward is itself in toward.
            if (!toward.count(node)) continue;
            if (!node->isClosed(ancestors, DNODE_LINEAR, false)) return false;
            ancestors.insert(node);
        }
    } catch (std::exception const &) {
        return false;
    }
    return true;
}

// Other nodes may enter the means only additively with fixed coefficients,
// so that C, D and d stay what they were when read.
bool coefficients_fixed(std::vector<Node const *> const &starts, std::set<Node const *> const &own,
                        Graph const &graph) {
    std::vector<StochasticNode *> others;
    if (!sampled_sources(starts, own, graph, others)) return false;
    if (others.empty()) return true;
    std::unique_ptr<GraphView> view = view_or_null(others, graph);
    if (!view) return false;
    try {
        // With true, coefficients must be fixed as well. For z outside the block and G in the
        // normal part, a mean z + G passes, but z * G fails because the coefficient of z is then
        // G.
        return checkLinear(view.get(), true);
    } catch (std::exception const &) {
        return false;
    }
}

}  // namespace

CollapsedBlockPlan plan_collapsed_block(std::vector<StochasticNode *> const &block,
                                        Graph const &graph) {
    CollapsedBlockPlan plan;
    plan.part = plan_gaussian_block(block, graph);
    GaussianBlockPlan const &part = plan.part;
    // The subtraction cannot wrap, since the normal part is picked from the block's own members.
    // The early return that follows leaves reason empty: those blocks are not refused, there is
    // just nothing to collapse.
    std::size_t const left = block.size() - part.gaussian.size();
    // A lone gamma precision has its exact draw.
    if (part.gaussian.empty() || left == 0 || (left == 1 && part.precision)) return plan;
    if (left > max_collapsed) {
        plan.reason = "more than " + std::to_string(max_collapsed) +
                      " members remain besides the normal part";
        return plan;
    }
    std::set<Node const *> const part_nodes(part.gaussian.begin(), part.gaussian.end());
    std::vector<StochasticNode *> rests;
    // Walking the block rather than a set keeps its order; a set would order the members by
    // pointer.
    for (StochasticNode *node : block) {
        if (!part_nodes.count(node)) rests.push_back(node);
    }
    std::set<StochasticNode const *> const children(part.children.begin(), part.children.end());
    for (StochasticNode *rest : rests) {
        double lower = 0, upper = 0;
        // These tests must come before support() is read: length 1 makes the two doubles enough
        // room, and a fixed support lets chain 0 speak for all chains.
        if (rest->length() != 1 || rest->isDiscreteValued() || !isSupportFixed(rest)) {
            plan.reason = "a member left is not a scalar continuous node with a fixed support";
            return plan;
        }
        rest->support(&lower, &upper, 1, 0);
        // Written as a negation so that a NaN bound is refused too.
        if (!(upper > lower)) {
            plan.reason = "the support of a member left has no width";
            return plan;
        }
        // Bounds of -1e308 and 1e308 are each finite, yet their difference overflows to infinity.
        // Supports with an infinite end skip this test.
        if (std::isfinite(lower) && std::isfinite(upper) && !std::isfinite(upper - lower)) {
            plan.reason = "the support of a member left is wider than the largest double";
            return plan;
        }
        if (children.count(rest)) {
            plan.reason = "the distribution of a member left depends on the normal part";
            return plan;
        }
    }
    // Narrower than plan_gaussian_block, which also accepts "dmnorm" children.
    for (StochasticNode const *child : part.children) {
        if (child->distribution()->name() != "dnorm") {
            plan.reason = "a child of the normal part is " + child->distribution()->name();
            return plan;
        }
    }
    std::vector<Node const *> starts;
    // Parent 0 of a "dnorm" node is its mean and parent 1 its precision.
    for (StochasticNode const *child : part.children) starts.push_back(child->parents()[0]);
    for (unsigned int k : part.linked) starts.push_back(part.gaussian[k]->parents()[0]);
    std::unique_ptr<GraphView> view = view_or_null(rests, graph);
    if (!view) {
        plan.reason = "JAGS cannot isolate the members left from the rest of the model";
        return plan;
    }
    // The normal part was already found linear in its own members; linearity in all the rests
    // together makes the means bilinear. r1 * G1 + r2 * G2 passes, while r1 * r2 * G1 does not.
    if (!linear_in_rest(*view, starts)) {
        plan.reason = "the means of the normal part's children are not linear in the members left";
        return plan;
    }
    // Both halves of the block count as own, so only nodes outside it are examined as possible
    // sources of a changing design.
    std::set<Node const *> own(part_nodes);
    own.insert(rests.begin(), rests.end());
    if (!coefficients_fixed(starts, own, graph)) {
        plan.reason = "the design of the normal part depends on a node outside the block";
        return plan;
    }
    std::set<unsigned int> const linked(part.linked.begin(), part.linked.end());
    for (StochasticNode *rest : rests) {
        // A view of this member alone is needed to tell which children are its own; the joint view
        // above mixes them.
        std::unique_ptr<GraphView> alone = view_or_null({rest}, graph);
        if (!alone) {
            plan.reason = "JAGS cannot isolate a member left from the rest of the model";
            return plan;
        }
        // The part's prior and its children are in the marginal; another
        // member left that depends on this one is not.
        std::vector<StochasticNode *> others;
        for (StochasticNode *child : alone->stochasticChildren()) {
            if (!children.count(child) && !part_nodes.count(child) && !is_sampler_marker(child)) {
                others.push_back(child);
            }
        }
        // Any other child has its density evaluated through the graph, so it needs the current
        // value there.
        bool moves = !others.empty();
        for (StochasticNode const *child : part.children) {
            moves = moves || moves_with(child->parents()[1], rest);
        }
        for (unsigned int k = 0; k < part.gaussian.size(); ++k) {
            StochasticNode const *member = part.gaussian[k];
            // A linked prior mean is in the bilinear design.
            if (!linked.count(k)) moves = moves || moves_with(member->parents()[0], rest);
            moves = moves || moves_with(member->parents()[1], rest);
        }
        // Both vectors grow together, in step with rests, so index k means the same member in all
        // three.
        plan.rest_children.push_back(others);
        plan.graph_during_slice.push_back(moves);
    }
    // Set last, so that no earlier return leaves a block looking collapsible.
    plan.rests = rests;
    return plan;
}

}  // namespace Quenmark
}  // namespace jags
