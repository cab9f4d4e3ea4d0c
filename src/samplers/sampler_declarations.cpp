/*
 * Reads the block and gate declarations that a model attaches to a node as marker children, and
 * judges whether each one counts. Both judgements start from the markers whose first parameter is
 * the node, require exactly one that is observed zero data, and then test its second parameter.
 * The first rule that fails becomes the verdict, which the reason functions turn into text. The
 * plain lookups reduce a verdict to a block number or an activity node, with 0 or null for an
 * invalid declaration.
 */
#include "samplers/sampler_declarations.h"
#include "numeric/double_classes.h"

#include "samplers/DQMSamplerMarker.h"
#include "samplers/gate_visibility.h"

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

// Stays below 2^32 (about 4.29e9), so a number that passes the range test fits a 32-bit unsigned
// int when it is cast.
constexpr double largest_block_number = 1e9;

// A marker is only trusted when it is observed data equal to 0 and scalar;
// anything else is a malformed declaration. Callers have already required
// that the node has exactly one marker of the kind.
bool is_observed_zero_scalar(StochasticNode const *marker) {
    // The length is tested before the element is read, and an observed marker holds its data in
    // every chain, so chain 0 speaks for all.
    return isObserved(marker) && marker->length() == 1 && marker->value(0)[0] == 0;
}

}  // namespace

std::vector<StochasticNode *> markers_of(StochasticNode *node, char const *name) {
    std::vector<StochasticNode *> markers;
    std::size_t const name_length = std::strlen(name);
    for (StochasticNode *child : *node->stochasticChildren()) {
        std::string const &child_name = child->distribution()->name();
        // Comparing sizes first keeps memcmp within child_name and stops a longer name that merely
        // begins with name from matching.
        if (child_name.size() != name_length ||
            std::memcmp(child_name.data(), name, name_length) != 0) {
            continue;
        }
        std::vector<Node const *> const &parents = child->parents();
        // A child that has node only as a later parameter is not its marker. The size test also
        // guarantees the second parameter, which the judging code reads as parents()[1] without a
        // check of its own.
        if (parents.size() >= 2 && parents[0] == node) {
            markers.push_back(child);
        }
    }
    return markers;
}

std::vector<StochasticNode *> markers_of_element(DeterministicNode *element, char const *name) {
    std::vector<StochasticNode *> markers;
    for (StochasticNode *child : *element->stochasticChildren()) {
        if (child->distribution()->name() != name) continue;
        std::vector<Node const *> const &parents = child->parents();
        if (parents.size() >= 2 && parents[0] == element) markers.push_back(child);
    }
    return markers;
}

// Unlike moves_with, this walk goes on through stochastic nodes, so it finds ancestors at any
// distance. The visited set keeps an ancestor shared by several paths from being expanded again.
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

namespace {

// The valid block number of one block marker, or 0.
unsigned int marker_block_number(StochasticNode const *marker) {
    if (!marker || !is_observed_zero_scalar(marker)) return 0;
    Node const *number = marker->parents()[1];
    if (!number->isFixed() || number->length() != 1) return 0;
    double const v = number->value(0)[0];
    // Since anything below 1 is refused, 0 is free to mean "no valid number". For example, 3 and
    // 1e9 pass, while 0, 2.5 and 1e9 + 1 do not. judge_block repeats this test, so a change to the
    // range belongs in both places.
    if (!quenmark::is_finite(v) || v < 1 || !quenmark::is_whole_number(v) || v > largest_block_number) {
        return 0;
    }
    return static_cast<unsigned int>(v);
}

}  // namespace

unsigned int block_id(StochasticNode *node) {
    unsigned int number = 0;
    return judge_block(node, number) == BlockVerdict::valid ? number : 0;
}

unsigned int element_block_id(StochasticNode *node) {
    std::vector<StochasticNode *> markers;
    for (DeterministicNode *element : *node->deterministicChildren()) {
        bool only_of_node = true;
        // An element counts only if node is its sole parent; any other parent, even a constant,
        // rules it out.
        for (Node const *parent : element->parents()) only_of_node = only_of_node && parent == node;
        if (!only_of_node) continue;
        std::vector<StochasticNode *> const found = markers_of_element(element, block_marker_name);
        markers.insert(markers.end(), found.begin(), found.end());
    }
    // Markers are counted over all the elements together, so one on u[1] and one on u[2] give 0
    // even when both carry the same number.
    return markers.size() == 1 ? marker_block_number(markers.front()) : 0;
}

}  // namespace sampler_declarations

unsigned int block_id(StochasticNode *node) { return sampler_declarations::block_id(node); }

BlockVerdict judge_block(StochasticNode *node, unsigned int &number) {
    // Reset before any test, so that every verdict but valid leaves 0 in the caller's variable.
    number = 0;
    std::vector<StochasticNode *> const markers =
        sampler_declarations::markers_of(node, block_marker_name);
    if (markers.empty()) return BlockVerdict::no_marker;
    if (markers.size() > 1) return BlockVerdict::several_markers;
    StochasticNode const *marker = markers.front();
    if (!sampler_declarations::is_observed_zero_scalar(marker)) {
        return BlockVerdict::marker_not_zero_data;
    }
    Node const *id = marker->parents()[1];
    // A fixed node has the same value in every chain, which is what lets chain 0 alone supply the
    // number below.
    if (!id->isFixed()) return BlockVerdict::number_not_fixed;
    if (id->length() != 1) return BlockVerdict::number_not_scalar;
    double const v = id->value(0)[0];
    if (!quenmark::is_finite(v) || v < 1 || !quenmark::is_whole_number(v) ||
        v > sampler_declarations::largest_block_number) {
        return BlockVerdict::number_out_of_range;
    }
    number = static_cast<unsigned int>(v);
    return BlockVerdict::valid;
}

char const *block_verdict_reason(BlockVerdict verdict) {
    switch (verdict) {
    case BlockVerdict::valid:
        return "a valid block marker";
    case BlockVerdict::no_marker:
        return "no block marker";
    case BlockVerdict::several_markers:
        return "two block markers on one node";
    case BlockVerdict::marker_not_zero_data:
        return "the marker is not observed data equal to 0";
    case BlockVerdict::number_not_fixed:
        return "the block number is not fixed when the model is compiled";
    case BlockVerdict::number_not_scalar:
        return "the block number is not a single value";
    case BlockVerdict::number_out_of_range:
        // This text spells out the limits tested in judge_block and must change along with
        // largest_block_number.
        return "the block number is not a whole number from 1 to 1e9";
    }
    // The switch has no default and covers every enumerator; this return serves only a value
    // outside the enum.
    return "";
}

bool has_gate_marker(StochasticNode *node) {
    return !sampler_declarations::markers_of(node, gate_marker_name).empty();
}

GateJudgement judge_gate(StochasticNode *node) {
    std::vector<StochasticNode *> markers =
        sampler_declarations::markers_of(node, gate_marker_name);
    if (markers.empty()) return {GateVerdict::no_marker, nullptr, nullptr};
    if (markers.size() > 1) return {GateVerdict::several_markers, nullptr, nullptr};
    StochasticNode const *marker = markers.front();
    if (!sampler_declarations::is_observed_zero_scalar(marker)) {
        return {GateVerdict::marker_not_zero_data, nullptr, nullptr};
    }
    Node const *activity = marker->parents()[1];
    // From here on a failed judgement still carries the activity, so a non-null activity does not
    // mean that the gate is valid.
    if (activity->length() != 1) return {GateVerdict::activity_not_scalar, activity, nullptr};
    // A constant never opens or never closes, and a constant node may be
    // shared with parts of the model that have nothing to do with the gate.
    if (activity->isFixed()) return {GateVerdict::activity_fixed, activity, nullptr};
    // depends_on counts a node as depending on itself, so a gate whose activity is the target gets
    // this verdict rather than the ancestor one.
    if (sampler_declarations::depends_on(activity, node)) {
        return {GateVerdict::activity_depends_on_target, activity, nullptr};
    }
    // An activity upstream of the target changes the target's own prior, so
    // a closed gate does not leave the prior as the full conditional.
    if (sampler_declarations::depends_on(node, activity)) {
        return {GateVerdict::activity_is_ancestor, activity, nullptr};
    }
    // The node returned here is passed on as the witness, so a caller can say which part of the
    // model rules the gate out.
    if (StochasticNode const *witness = seen_through_closed_gate(node, activity)) {
        return {GateVerdict::target_seen_when_closed, activity, witness};
    }
    return {GateVerdict::valid, activity, nullptr};
}

char const *gate_verdict_reason(GateVerdict verdict) {
    switch (verdict) {
    case GateVerdict::valid:
        return "a valid gate";
    case GateVerdict::no_marker:
        return "no gate marker";
    case GateVerdict::several_markers:
        return "two gates on one node";
    case GateVerdict::marker_not_zero_data:
        return "the marker is not observed data equal to 0";
    case GateVerdict::activity_not_scalar:
        return "the activity is not a scalar node";
    case GateVerdict::activity_fixed:
        return "the activity is a constant or data, not a node the model samples";
    case GateVerdict::activity_depends_on_target:
        return "the activity depends on the target";
    case GateVerdict::activity_is_ancestor:
        return "the activity is an ancestor of the target, so it changes the target's prior";
    case GateVerdict::target_seen_when_closed:
        return "some part of the model still sees the target while the activity is 0";
    }
    return "";
}

Node const *gate_activity(StochasticNode *node) {
    GateJudgement const judgement = judge_gate(node);
    // The verdict has to be tested, because several failed judgements also hold a non-null
    // activity.
    return judgement.verdict == GateVerdict::valid ? judgement.activity : nullptr;
}

}  // namespace Quenmark
}  // namespace jags
