#include "samplers/selection_plan.h"

#include "samplers/DQMSamplerMarker.h"
#include "samplers/collapsed_gate_plan.h"
#include "samplers/gate_visibility.h"
#include "samplers/sampler_declarations.h"

#include <distribution/Distribution.h>
#include <graph/DeterministicNode.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <sampler/GraphView.h>
#include <sampler/Linear.h>

#include <exception>
#include <numeric>

namespace jags {
namespace Quenmark {

namespace {

struct Candidate {
    StochasticNode *target;
    StochasticNode *activity;
    std::vector<StochasticNode *> children;
};

// Why a pair cannot join a group on its own account, or "" when it can;
// fills the pair's children.
std::string why_not_candidate(StochasticNode *target, Graph const &graph, Candidate &candidate) {
    CollapsePlan const plan = plan_collapse(target, graph);
    if (plan.path == CollapsePath::none) return plan.reason;
    if (plan.path == CollapsePath::joint_move) {
        return "its coefficient cannot be integrated out (" + plan.reason + ")";
    }
    std::string const &slab = target->distribution()->name();
    if (slab != "dnorm") return "the slab is " + slab + ", not dnorm";
    StochasticNode *activity = plan.activity;
    if (isBounded(activity)) return "the activity is truncated";
    GraphView view(std::vector<StochasticNode *>{target}, graph, false);
    for (StochasticNode *child : view.stochasticChildren()) {
        if (is_sampler_marker(child)) continue;
        if (child->distribution()->name() != "dnorm") {
            return "a child of the target is " + child->distribution()->name() + ", not dnorm";
        }
        candidate.children.push_back(child);
    }
    if (candidate.children.empty()) return "the target has no normal child";
    if (seen_through_closed_gate(activity, target)) {
        return "the activity enters the model other than through its coefficient";
    }
    candidate.target = target;
    candidate.activity = activity;
    return "";
}

// Whether node has an ancestor (itself aside) in set.
bool has_ancestor_in(StochasticNode const *node, std::set<Node const *> const &set) {
    std::vector<Node const *> stack(node->parents().begin(), node->parents().end());
    std::set<Node const *> visited;
    while (!stack.empty()) {
        Node const *p = stack.back();
        stack.pop_back();
        if (!visited.insert(p).second) continue;
        if (set.count(p)) return true;
        for (Node const *parent : p->parents()) stack.push_back(parent);
    }
    return false;
}

bool jointly_linear(std::vector<StochasticNode *> const &targets, Graph const &graph) {
    try {
        GraphView view(targets, graph, false);
        return checkLinear(&view, false);
    } catch (std::exception const &) {
        return false;
    }
}

// The means are fixed but for the group's own nodes when every other
// stochastic node they depend on enters them additively with fixed
// coefficients: then no such node can change the design.
bool design_is_fixed(SelectionGroup const &group, Graph const &graph) {
    std::set<Node const *> own(group.targets.begin(), group.targets.end());
    own.insert(group.activities.begin(), group.activities.end());
    std::vector<StochasticNode *> others;
    std::set<Node const *> visited;
    std::vector<Node const *> stack;
    for (StochasticNode const *child : group.children) stack.push_back(child->parents()[0]);
    while (!stack.empty()) {
        Node const *node = stack.back();
        stack.pop_back();
        if (!visited.insert(node).second || node->isFixed() || own.count(node)) continue;
        if (auto const *stochastic = dynamic_cast<StochasticNode const *>(node)) {
            if (isObserved(stochastic)) continue;
            auto *sampled = const_cast<StochasticNode *>(stochastic);
            if (!graph.contains(sampled)) return false;
            others.push_back(sampled);
            continue;
        }
        for (Node const *parent : node->parents()) stack.push_back(parent);
    }
    if (others.empty()) return true;
    try {
        GraphView view(others, graph, false);
        return checkLinear(&view, true);
    } catch (std::exception const &) {
        return false;
    }
}

unsigned int find_root(std::vector<unsigned int> &parent, unsigned int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

}  // namespace

SelectionPlan plan_selection(std::list<StochasticNode *> const &nodes, Graph const &graph) {
    SelectionPlan plan;
    std::set<StochasticNode const *> const free(nodes.begin(), nodes.end());
    std::vector<Candidate> candidates;
    for (StochasticNode *target : nodes) {
        if (!has_gate_marker(target)) continue;
        Candidate candidate;
        std::string reason = why_not_candidate(target, graph, candidate);
        if (reason.empty() && !free.count(candidate.activity)) reason = "the activity has another sampler";
        if (!reason.empty()) {
            plan.reasons[target] = reason;
            continue;
        }
        candidates.push_back(std::move(candidate));
    }

    // A slab or an activity probability that moves with another pair would
    // make the prior of the active set more than a product of their own.
    std::set<Node const *> gated;
    for (Candidate const &c : candidates) {
        gated.insert(c.target);
        gated.insert(c.activity);
    }
    std::vector<Candidate> kept;
    for (Candidate &c : candidates) {
        if (has_ancestor_in(c.target, gated)) {
            plan.reasons[c.target] = "its slab depends on another gated coefficient or activity";
        } else if (has_ancestor_in(c.activity, gated)) {
            plan.reasons[c.target] = "its activity's probability depends on another gated coefficient or activity";
        } else {
            kept.push_back(std::move(c));
        }
    }

    // Pairs sharing a child, directly or through other pairs, form a group.
    std::vector<unsigned int> parent(kept.size());
    std::iota(parent.begin(), parent.end(), 0u);
    std::map<Node const *, unsigned int> first_pair_of;
    for (unsigned int i = 0; i < kept.size(); ++i) {
        for (StochasticNode const *child : kept[i].children) {
            auto const found = first_pair_of.emplace(child, i);
            if (!found.second) parent[find_root(parent, i)] = find_root(parent, found.first->second);
        }
    }
    std::map<unsigned int, std::vector<unsigned int>> components;
    for (unsigned int i = 0; i < kept.size(); ++i) components[find_root(parent, i)].push_back(i);

    for (auto const &component : components) {
        std::vector<unsigned int> const &members = component.second;
        std::vector<StochasticNode *> targets;
        for (unsigned int i : members) targets.push_back(kept[i].target);
        std::vector<unsigned int> accepted = members;
        if (!jointly_linear(targets, graph)) {
            // Greedily, in JAGS's order of the nodes: each pair joins while the means stay
            // linear in the coefficients taken so far.
            accepted.clear();
            targets.clear();
            for (unsigned int i : members) {
                targets.push_back(kept[i].target);
                if (jointly_linear(targets, graph)) {
                    accepted.push_back(i);
                } else {
                    targets.pop_back();
                    plan.reasons[kept[i].target] =
                        "the children's means are not linear in it together with the other gated "
                        "coefficients (their design depends on one of them)";
                }
            }
        }
        // A pair alone is drawn as well by its own exact sampler: it needs
        // no reason.
        if (accepted.size() < 2) continue;
        SelectionGroup group;
        std::set<Node const *> seen;
        for (unsigned int i : accepted) {
            group.activities.push_back(kept[i].activity);
            group.targets.push_back(kept[i].target);
            for (StochasticNode *child : kept[i].children) {
                if (seen.insert(child).second) group.children.push_back(child);
            }
        }
        group.fixed_design = design_is_fixed(group, graph);
        plan.groups.push_back(std::move(group));
    }
    return plan;
}

}  // namespace Quenmark
}  // namespace jags
