/*
 * Follows a target's influence through the deterministic part of a JAGS graph, on the assumption
 * that a given activity node is 0, and returns the first stochastic node it reaches. A worklist
 * carries per-element flags from parents to children. At products and ifelse() nodes a second,
 * recursive search goes back up through the parents to prove that a factor or condition is 0,
 * which stops the influence there. The flags and the proofs are kept in two maps that live for one
 * query.
 */
#include "samplers/gate_visibility.h"

#include "samplers/DQMSamplerMarker.h"

#include <distribution/Distribution.h>
#include <graph/AggNode.h>
#include <graph/DeterministicNode.h>
#include <graph/LogicalNode.h>
#include <graph/StochasticNode.h>
#include <graph/VSLogicalNode.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace jags {
namespace Quenmark {

namespace {

// Product and ifelse are the two operations that can block influence; other covers whatever
// operation_of cannot identify.
enum class Operation { product, ifelse, other };

// JAGS keeps a logical node's function to itself, but renders the node
// through it: with placeholder names for the parents, the text of a product
// or an ifelse() is unmistakable.
Operation operation_of(Node const *node) {
    if (!dynamic_cast<LogicalNode const *>(node)) return Operation::other;
    std::size_t const n = node->parents().size();
    std::vector<std::string> names;
    // The control characters keep a placeholder from being mistaken for part of the function's own
    // text, and the index makes the order of the parents count in the match.
    for (std::size_t i = 0; i < n; ++i) names.push_back("\x1f" + std::to_string(i) + "\x1f");
    std::string const text = node->deparse(names);
    auto joined = [&names](char const *separator) {
        std::string out;
        for (std::size_t i = 0; i < names.size(); ++i) out += (i ? separator : "") + names[i];
        return out;
    };
    if (n >= 2 && text == "(" + joined("*") + ")") return Operation::product;
    if (n == 3 && text == "(ifelse(" + joined(",") + "))") return Operation::ifelse;
    return Operation::other;
}

// Element e of node is computed from element parent_element(...) of each
// parent: true for aggregates, vectorised scalar functions, and scalar
// functions of scalars.
bool is_elementwise(Node const *node) {
    // Checked before the length test below, since a vectorised node may be longer than 1 and still
    // be computed element by element.
    if (dynamic_cast<VSLogicalNode const *>(node)) return true;
    if (!dynamic_cast<LogicalNode const *>(node) || node->length() != 1) return false;
    for (Node const *parent : node->parents()) {
        if (parent->length() != 1) return false;
    }
    return true;
}

// A scalar parent serves every element of the node, so its index is 0; a longer parent is read at
// the same index.
unsigned int parent_element(Node const *parent, unsigned int e) {
    return parent->length() == 1 ? 0 : e;
}

class ClosedGate {
public:
    ClosedGate(StochasticNode *target, Node const *activity)
        : target(target), activity(activity) {}

    // Starts with the whole target flagged and visits deterministic descendants until no flags
    // change. A node may be queued more than once, since a parent's flags can grow after its first
    // visit. This ends because flags only turn from 0 to 1: the proofs in is_zero_when_closed do
    // not depend on them.
    StochasticNode const *first_witness() {
        taint[target] = std::vector<char>(target->length(), 1);
        std::deque<DeterministicNode *> pending;
        // Direct stochastic children come first: no deterministic node lies between them and the
        // target, so nothing could switch it off.
        if (StochasticNode const *seen = sees(target)) return seen;
        for (DeterministicNode *child : *target->deterministicChildren()) pending.push_back(child);
        while (!pending.empty()) {
            DeterministicNode *node = pending.front();
            pending.pop_front();
            std::vector<char> now = taint_of(node);
            // A first visit creates an empty entry, which differs from the computed flags and so
            // is stored even when they are all 0.
            std::vector<char> &stored = taint[node];
            if (now == stored) continue;
            stored = std::move(now);
            // An unreached node passes nothing on. If another parent is flagged later, that parent
            // queues it again.
            if (!any(stored)) continue;
            if (StochasticNode const *seen = sees(node)) return seen;
            for (DeterministicNode *child : *node->deterministicChildren()) pending.push_back(child);
        }
        return nullptr;
    }

private:
    static bool any(std::vector<char> const &flags) {
        for (char f : flags) {
            if (f) return true;
        }
        return false;
    }

    // A tainted node is seen by each of its stochastic children: a density
    // depends on every element of its parameters.
    StochasticNode const *sees(Node *node) const {
        for (StochasticNode *child : *node->stochasticChildren()) {
            // The gate's own marker is a child of the target; without this test each gated target
            // would appear to be seen.
            if (!is_sampler_marker(child)) return child;
        }
        return nullptr;
    }

    // No entry means that the walk has not reached the node, which counts as untainted for now.
    bool tainted(Node const *node, unsigned int e) const {
        auto found = taint.find(node);
        return found != taint.end() && !found->second.empty() && found->second[e];
    }

    bool any_tainted(Node const *node) const {
        auto found = taint.find(node);
        return found != taint.end() && any(found->second);
    }

    // Computes a node's flags afresh from its parents' current ones. For theta * g with g as the
    // activity, theta is flagged but g is proved 0, so the result is 0 and the walk stops there.
    std::vector<char> taint_of(Node const *node) {
        unsigned int const n = node->length();
        std::vector<char> out(n, 0);
        std::vector<Node const *> const &parents = node->parents();
        if (auto const *aggregate = dynamic_cast<AggNode const *>(node)) {
            for (unsigned int e = 0; e < n; ++e) {
                // An aggregate only copies, so each element takes the flag of the one parent
                // element it is copied from.
                out[e] = tainted(parents[e], aggregate->offsets()[e]);
            }
            return out;
        }
        if (!is_elementwise(node)) {
            bool whole = false;
            for (Node const *parent : parents) whole = whole || any_tainted(parent);
            return std::vector<char>(n, whole);
        }
        Operation const operation = operation_of(node);
        for (unsigned int e = 0; e < n; ++e) {
            // A closed condition selects the third argument, so flags on the condition and the
            // second argument are dropped. For ifelse(g, theta, b) only b's flags pass.
            if (operation == Operation::ifelse && is_zero_when_closed(parents[0], parent_element(parents[0], e))) {
                out[e] = tainted(parents[2], parent_element(parents[2], e));
                continue;
            }
            bool reached = false;
            bool switched_off = false;
            for (Node const *parent : parents) {
                unsigned int const k = parent_element(parent, e);
                reached = reached || tainted(parent, k);
                if (operation == Operation::product) {
                    switched_off = switched_off || is_zero_when_closed(parent, k);
                }
            }
            out[e] = reached && !switched_off;
        }
        return out;
    }

    // Element e of node is exactly 0 whenever the activity is.
    bool is_zero_when_closed(Node const *node, unsigned int e, unsigned int depth = 0) {
        // The element is ignored because judge_gate has already required a scalar activity.
        if (node == activity) return true;
        // A fixed node has the same value in all chains, so chain 0 speaks for them all.
        if (node->isFixed()) return node->value(0)[e] == 0;
        // A deep stack of products is not worth proving: answering no only
        // refuses a gate.
        if (depth > max_depth || node == target) return false;
        auto key = std::make_pair(node, e);
        auto found = zero.find(key);
        if (found != zero.end()) return found->second;
        bool answer = false;
        std::vector<Node const *> const &parents = node->parents();
        if (auto const *aggregate = dynamic_cast<AggNode const *>(node)) {
            answer = is_zero_when_closed(parents[e], aggregate->offsets()[e], depth + 1);
        } else if (is_elementwise(node)) {
            Operation const operation = operation_of(node);
            if (operation == Operation::product) {
                // One zero factor is enough, whatever the others do.
                for (Node const *parent : parents) {
                    if (is_zero_when_closed(parent, parent_element(parent, e), depth + 1)) {
                        answer = true;
                        break;
                    }
                }
            } else if (operation == Operation::ifelse) {
                // Both are needed: the condition must be 0 to select the third argument, and that
                // argument must itself be 0.
                answer = is_zero_when_closed(parents[0], parent_element(parents[0], e), depth + 1) &&
                         is_zero_when_closed(parents[2], parent_element(parents[2], e), depth + 1);
            }
        }
        zero[key] = answer;
        return answer;
    }

    static constexpr unsigned int max_depth = 200;

    StochasticNode *target;
    Node const *activity;
    std::map<Node const *, std::vector<char>> taint;
    // Proofs by node and element, so that a factor shared by many products is not searched again.
    // They hold for one activity only.
    std::map<std::pair<Node const *, unsigned int>, bool> zero;
};

}  // namespace

// A new object for each call keeps the proofs for one activity from being reused for another.
StochasticNode const *seen_through_closed_gate(StochasticNode *target, Node const *activity) {
    return ClosedGate(target, activity).first_witness();
}

}  // namespace Quenmark
}  // namespace jags
