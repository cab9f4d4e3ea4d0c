#include "samplers/collapsed_block_plan.h"

#include "samplers/DQMSamplerMarker.h"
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

namespace jags {
namespace Quenmark {

namespace {

// Whether node's value moves with other's through logical nodes alone.
bool depends_on(Node const *node, Node const *other) {
    std::vector<Node const *> stack{node};
    std::set<Node const *> visited;
    while (!stack.empty()) {
        Node const *p = stack.back();
        stack.pop_back();
        if (p == other) return true;
        if (!visited.insert(p).second) continue;
        if (dynamic_cast<StochasticNode const *>(p)) continue;
        for (Node const *parent : p->parents()) stack.push_back(parent);
    }
    return false;
}

std::unique_ptr<GraphView> view_of(std::vector<StochasticNode *> const &nodes, Graph const &graph) {
    try {
        return std::unique_ptr<GraphView>(new GraphView(nodes, graph, true));
    } catch (std::exception const &) {
        return nullptr;
    }
}

// The logical nodes that starts are computed from, up to stochastic nodes.
std::set<Node const *> logical_ancestors(std::vector<Node const *> const &starts) {
    std::set<Node const *> out;
    std::vector<Node const *> stack(starts);
    while (!stack.empty()) {
        Node const *node = stack.back();
        stack.pop_back();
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
        for (DeterministicNode *node : view.deterministicChildren()) {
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
    std::unique_ptr<GraphView> view = view_of(others, graph);
    if (!view) return false;
    try {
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
    if (part.gaussian.empty() || part.precision || block.size() != part.gaussian.size() + 1) {
        return plan;
    }
    std::set<Node const *> own(part.gaussian.begin(), part.gaussian.end());
    StochasticNode *rest = nullptr;
    for (StochasticNode *node : block) {
        if (!own.count(node)) rest = node;
    }
    double lower = 0, upper = 0;
    if (rest->length() != 1 || rest->isDiscreteValued() || !isSupportFixed(rest)) {
        plan.reason = "it is not a scalar continuous node with a fixed support";
        return plan;
    }
    rest->support(&lower, &upper, 1, 0);
    if (!(upper > lower)) {
        plan.reason = "its support has no width";
        return plan;
    }
    if (std::isfinite(lower) && std::isfinite(upper) && !std::isfinite(upper - lower)) {
        plan.reason = "its support is wider than the largest double";
        return plan;
    }
    for (StochasticNode const *child : part.children) {
        if (child->distribution()->name() != "dnorm") {
            plan.reason = "a child of the normal part is " + child->distribution()->name();
            return plan;
        }
    }
    std::set<StochasticNode const *> children(part.children.begin(), part.children.end());
    if (children.count(rest)) {
        plan.reason = "its own distribution depends on the normal part";
        return plan;
    }
    std::vector<Node const *> starts;
    for (StochasticNode const *child : part.children) starts.push_back(child->parents()[0]);
    for (unsigned int k : part.linked) starts.push_back(part.gaussian[k]->parents()[0]);
    std::unique_ptr<GraphView> view = view_of({rest}, graph);
    if (!view) {
        plan.reason = "JAGS cannot isolate it from the rest of the model";
        return plan;
    }
    if (!linear_in_rest(*view, starts)) {
        plan.reason = "the means of the normal part's children are not linear in it";
        return plan;
    }
    own.insert(rest);
    if (!coefficients_fixed(starts, own, graph)) {
        plan.reason = "the design of the normal part depends on a node outside the block";
        return plan;
    }
    // The part's own prior is in the marginal too.
    for (StochasticNode *child : view->stochasticChildren()) {
        if (!children.count(child) && !own.count(child) && !is_sampler_marker(child)) {
            plan.rest_children.push_back(child);
        }
    }
    bool moves = !plan.rest_children.empty();
    for (StochasticNode const *child : part.children) moves = moves || depends_on(child->parents()[1], rest);
    std::set<unsigned int> const linked(part.linked.begin(), part.linked.end());
    for (unsigned int k = 0; k < part.gaussian.size(); ++k) {
        StochasticNode const *member = part.gaussian[k];
        // A linked prior mean is in the bilinear design.
        if (!linked.count(k)) moves = moves || depends_on(member->parents()[0], rest);
        moves = moves || depends_on(member->parents()[1], rest);
    }
    plan.graph_during_slice = moves;
    plan.rest = rest;
    return plan;
}

}  // namespace Quenmark
}  // namespace jags
