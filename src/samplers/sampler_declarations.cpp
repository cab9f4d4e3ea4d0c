#include "samplers/sampler_declarations.h"
#include "numeric/double_classes.h"

#include "samplers/DQMSamplerMarker.h"

#include <distribution/Distribution.h>
#include <graph/DeterministicNode.h>
#include <graph/StochasticNode.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace jags {
namespace Quenmark {
namespace sampler_declarations {

namespace {

constexpr double largest_block_number = 1e9;

// A marker is only trusted when it is observed data equal to 0 and scalar;
// anything else is a malformed declaration. Callers have already required
// that the node has exactly one marker of the kind.
bool is_observed_zero_scalar(StochasticNode const *marker) {
    return isObserved(marker) && marker->length() == 1 && marker->value(0)[0] == 0;
}

StochasticNode *only_marker(StochasticNode *node, char const *name) {
    std::vector<StochasticNode *> markers = markers_of(node, name);
    return markers.size() == 1 ? markers.front() : nullptr;
}

bool is_marker(StochasticNode const *node) {
    std::string const &name = node->distribution()->name();
    return name == gate_marker_name || name == block_marker_name;
}

// True when every stochastic node whose density involves node, directly or
// through deterministic nodes, also involves the activity: otherwise some
// part of the model sees node whatever the gate says, and a closed gate
// cannot switch it off. Markers carry no density and do not count.
bool every_dependant_sees(StochasticNode *node, Node const *activity) {
    std::vector<Node *> stack{node};
    std::set<Node const *> visited{node};
    while (!stack.empty()) {
        Node *p = stack.back();
        stack.pop_back();
        for (StochasticNode *child : *p->stochasticChildren()) {
            if (!visited.insert(child).second || is_marker(child)) continue;
            if (!depends_on(child, activity)) return false;
        }
        for (DeterministicNode *child : *p->deterministicChildren()) {
            if (visited.insert(child).second) stack.push_back(child);
        }
    }
    return true;
}

}  // namespace

std::vector<StochasticNode *> markers_of(StochasticNode *node, char const *name) {
    std::vector<StochasticNode *> markers;
    std::size_t const name_length = std::strlen(name);
    for (StochasticNode *child : *node->stochasticChildren()) {
        std::string const &child_name = child->distribution()->name();
        if (child_name.size() != name_length ||
            std::memcmp(child_name.data(), name, name_length) != 0) {
            continue;
        }
        std::vector<Node const *> const &parents = child->parents();
        if (parents.size() >= 2 && parents[0] == node) {
            markers.push_back(child);
        }
    }
    return markers;
}

bool depends_on(Node const *node, Node const *other) {
    // Explicit stack: a long chain of ancestors must not exhaust call depth.
    std::vector<Node const *> stack{node};
    std::set<Node const *> visited;
    while (!stack.empty()) {
        Node const *p = stack.back();
        stack.pop_back();
        if (p == other) return true;
        if (!visited.insert(p).second) continue;
        for (Node const *parent : p->parents()) stack.push_back(parent);
    }
    return false;
}

unsigned int block_id(StochasticNode *node) {
    StochasticNode const *marker = only_marker(node, block_marker_name);
    if (!marker || !is_observed_zero_scalar(marker)) return 0;
    Node const *number = marker->parents()[1];
    if (!number->isFixed() || number->length() != 1) return 0;
    double const v = number->value(0)[0];
    if (!quenmark::is_finite(v) || v < 1 || !quenmark::is_whole_number(v) || v > largest_block_number) {
        return 0;
    }
    return static_cast<unsigned int>(v);
}

}  // namespace sampler_declarations

unsigned int block_id(StochasticNode *node) { return sampler_declarations::block_id(node); }

bool has_gate_marker(StochasticNode *node) {
    return !sampler_declarations::markers_of(node, gate_marker_name).empty();
}

Node const *gate_activity(StochasticNode *node) {
    StochasticNode const *marker = sampler_declarations::only_marker(node, gate_marker_name);
    if (!marker || !sampler_declarations::is_observed_zero_scalar(marker)) return nullptr;
    Node const *activity = marker->parents()[1];
    if (activity->length() != 1) return nullptr;
    if (sampler_declarations::depends_on(activity, node)) return nullptr;
    if (!sampler_declarations::every_dependant_sees(node, activity)) return nullptr;
    return activity;
}

}  // namespace Quenmark
}  // namespace jags
