#include "samplers/selection_plan.h"

#include "samplers/DQMSamplerMarker.h"
#include "samplers/sampled_sources.h"
#include "samplers/collapsed_gate_plan.h"
#include "samplers/gate_visibility.h"
#include "samplers/sampler_declarations.h"

#include <distribution/Distribution.h>
#include <graph/DeterministicNode.h>
#include <graph/Graph.h>
#include <graph/LinkNode.h>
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
    bool logistic = false;
};

bool is_logistic_child(StochasticNode const *child) {
    std::string const &name = child->distribution()->name();
    return name == "dbern" || name == "dbin";
}

// Why a logistic child's probability is not a logit of a linear predictor
// (judged on the child alone), or "".
std::string why_not_logit(StochasticNode const *child) {
    if (isBounded(child)) return "a child of the target is truncated";
    auto const *link = dynamic_cast<LinkNode const *>(child->parents()[0]);
    if (!link) return "a " + child->distribution()->name() + " child's probability is not given by a logit link";
    if (link->linkName() != "logit") {
        return "a " + child->distribution()->name() + " child's probability has the link " + link->linkName() +
               ", not logit";
    }
    return "";
}

// Whether the children of targets are logistic children whose probabilities
// are logit links of predictors linear in the targets (the links having no
// deterministic descendants of their own), with binomial sizes free of the
// targets. Deterministic children come in the order JAGS evaluates them.
bool linear_through_logit(std::vector<StochasticNode *> const &targets, Graph const &graph) {
    try {
        GraphView view(targets, graph, false);
        std::set<Node const *> linear(targets.begin(), targets.end());
        std::set<Node const *> links;
        for (DeterministicNode *node : view.deterministicChildren()) {
            for (Node const *parent : node->parents()) {
                if (links.count(parent)) return false;
            }
            auto const *link = dynamic_cast<LinkNode const *>(node);
            if (link && link->linkName() == "logit" && node->parents().size() == 1 &&
                linear.count(node->parents()[0])) {
                links.insert(node);
            } else if (node->isClosed(linear, DNODE_LINEAR, false)) {
                linear.insert(node);
            } else {
                return false;
            }
        }
        for (StochasticNode const *child : view.stochasticChildren()) {
            if (is_sampler_marker(child)) continue;
            if (!is_logistic_child(child)) return false;
            std::vector<Node const *> const &parents = child->parents();
            if (!links.count(parents[0])) return false;
            for (std::size_t i = 1; i < parents.size(); ++i) {
                if (linear.count(parents[i]) || links.count(parents[i])) return false;
            }
        }
        return true;
    } catch (std::exception const &) {
        return false;
    }
}

// Why a pair cannot join a group on its own account, or "" when it can;
// fills the pair's children.
std::string why_not_candidate(StochasticNode *target, Graph const &graph, Candidate &candidate) {
    CollapsePlan const plan = plan_collapse(target, graph);
    if (plan.path == CollapsePath::none) return plan.reason;
    GraphView view(std::vector<StochasticNode *>{target}, graph, false);
    bool normal = false;
    bool logistic = false;
    for (StochasticNode *child : view.stochasticChildren()) {
        if (is_sampler_marker(child)) continue;
        if (is_logistic_child(child)) {
            logistic = true;
            std::string const why = why_not_logit(child);
            if (!why.empty()) return why;
        } else if (child->distribution()->name() == "dnorm") {
            normal = true;
        } else {
            return "a child of the target is " + child->distribution()->name() +
                   ", not dnorm, dbern or dbin";
        }
        candidate.children.push_back(child);
    }
    if (normal && logistic) return "its children mix normal and logistic likelihoods";
    if (normal && plan.path == CollapsePath::joint_move) {
        return "its coefficient cannot be integrated out (" + plan.reason + ")";
    }
    std::string const &slab = target->distribution()->name();
    if (slab != "dnorm" && slab != "dqm_moment") return "the slab is " + slab + ", not dnorm or dqm_moment";
    if (isBounded(target)) return "the target is truncated";
    StochasticNode *activity = plan.activity;
    if (isBounded(activity)) return "the activity is truncated";
    if (candidate.children.empty()) return "the target has no normal or logistic child";
    if (logistic && !linear_through_logit(std::vector<StochasticNode *>{target}, graph)) {
        return "a child's logit is not linear in the target, or a binomial size depends on it";
    }
    if (seen_through_closed_gate(activity, target)) {
        return "the activity enters the model other than through its coefficient";
    }
    candidate.target = target;
    candidate.activity = activity;
    candidate.logistic = logistic;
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

bool jointly_linear(std::vector<StochasticNode *> const &targets, Graph const &graph, bool logistic) {
    if (logistic) return linear_through_logit(targets, graph);
    try {
        GraphView view(targets, graph, false);
        return checkLinear(&view, false);
    } catch (std::exception const &) {
        return false;
    }
}

// The node whose value is a child's mean, or for a logistic child its linear
// predictor.
Node const *predictor_of(StochasticNode const *child, bool logistic) {
    Node const *mean = child->parents()[0];
    return logistic ? mean->parents()[0] : mean;
}

// Whether every deterministic descendant of the view is linear with fixed
// coefficients in its nodes, but for link nodes with no deterministic
// descendants in the view.
bool fixed_linear_up_to_links(GraphView const &view) {
    std::set<Node const *> linear(view.nodes().begin(), view.nodes().end());
    std::set<Node const *> links;
    for (DeterministicNode *node : view.deterministicChildren()) {
        for (Node const *parent : node->parents()) {
            if (links.count(parent)) return false;
        }
        if (node->isClosed(linear, DNODE_LINEAR, true)) {
            linear.insert(node);
        } else if (dynamic_cast<LinkNode const *>(node)) {
            links.insert(node);
        } else {
            return false;
        }
    }
    return true;
}

// The means are fixed but for the group's own nodes when every other
// stochastic node they depend on enters them additively with fixed
// coefficients: then no such node can change the design.
bool design_is_fixed(SelectionGroup const &group, Graph const &graph) {
    std::set<Node const *> own(group.targets.begin(), group.targets.end());
    own.insert(group.activities.begin(), group.activities.end());
    std::vector<StochasticNode *> others;
    std::vector<Node const *> starts;
    for (StochasticNode const *child : group.children) starts.push_back(predictor_of(child, group.logistic));
    if (!sampled_sources(starts, own, graph, others)) return false;
    if (others.empty()) return true;
    try {
        GraphView view(others, graph, false);
        return group.logistic ? fixed_linear_up_to_links(view) : checkLinear(&view, true);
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
        bool const logistic = kept[members.front()].logistic;
        std::vector<unsigned int> accepted = members;
        if (!jointly_linear(targets, graph, logistic)) {
            // Greedily, in JAGS's order of the nodes: each pair joins while the means stay
            // linear in the coefficients taken so far.
            accepted.clear();
            targets.clear();
            for (unsigned int i : members) {
                targets.push_back(kept[i].target);
                if (jointly_linear(targets, graph, logistic)) {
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
        group.logistic = logistic;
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
