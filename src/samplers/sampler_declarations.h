#ifndef QUENMARK_SAMPLER_DECLARATIONS_H_
#define QUENMARK_SAMPLER_DECLARATIONS_H_

#include <vector>

namespace jags {

class DeterministicNode;
class Node;
class StochasticNode;

namespace Quenmark {

/*
 * Read-only queries with which the samplers find the declarations that a
 * model makes through "dqm_gate" and "dqm_block" markers. A malformed
 * declaration is not an error: it is simply not a declaration, and the node
 * then gets whatever sampler JAGS would otherwise choose.
 */
namespace sampler_declarations {

/** Every stochastic child of node whose distribution is called name and whose
 *  first parameter is node itself, in the order of node's children. */
std::vector<StochasticNode *> markers_of(StochasticNode *node, char const *name);

/** True when other is node itself or one of its ancestors. */
bool depends_on(Node const *node, Node const *other);

/** The valid block number of node (1 to 1e9), or 0 for "in no block". */
unsigned int block_id(StochasticNode *node);

/** Markers called name whose first parameter is the deterministic node
 *  element (such as u[1] of a vector node u). */
std::vector<StochasticNode *> markers_of_element(DeterministicNode *element, char const *name);

/**
 * The block that a vector node joins through a marker on one of its
 * elements, dqm_block(u[t], b): a marker takes a single value, so it cannot
 * name u itself. Exactly one such marker, valid as for block_id; else 0.
 */
unsigned int element_block_id(StochasticNode *node);

}  // namespace sampler_declarations

/** What a block declaration amounts to; only `valid` gives the node a block
 *  number. */
enum class BlockVerdict {
    valid,
    no_marker,
    several_markers,
    marker_not_zero_data,
    number_not_fixed,
    number_not_scalar,
    number_out_of_range,
};

/** Judges node's block marker by the declaration rules, the first failing
 *  rule giving the verdict; number is the block number when valid. */
BlockVerdict judge_block(StochasticNode *node, unsigned int &number);

/** A sentence for users on why a block marker with this verdict was not
 *  taken. */
char const *block_verdict_reason(BlockVerdict verdict);

/** Same as sampler_declarations::block_id. */
unsigned int block_id(StochasticNode *node);

/** What a gate declaration amounts to; only `valid` gives the node a gated
 *  sampler. */
enum class GateVerdict {
    valid,
    no_marker,
    several_markers,
    marker_not_zero_data,
    activity_not_scalar,
    activity_fixed,
    activity_depends_on_target,
    activity_is_ancestor,
    target_seen_when_closed,
};

struct GateJudgement {
    GateVerdict verdict;
    Node const *activity;              // set when the marker was readable
    StochasticNode const *witness;     // for target_seen_when_closed
};

/** Judges node's gate by the declaration rules, the first failing rule
 *  giving the verdict. */
GateJudgement judge_gate(StochasticNode *node);

/** A sentence for users on why a gate with this verdict was not taken. */
char const *gate_verdict_reason(GateVerdict verdict);

/** True when node has at least one gate marker, valid or not. */
bool has_gate_marker(StochasticNode *node);

/** The activity node of node's valid gate, or null when it has none. */
Node const *gate_activity(StochasticNode *node);

}  // namespace Quenmark
}  // namespace jags

#endif
