#ifndef QUENMARK_COLLAPSED_BLOCK_PLAN_H_
#define QUENMARK_COLLAPSED_BLOCK_PLAN_H_

#include "samplers/gaussian_block_plan.h"

#include <cstddef>
#include <string>
#include <vector>

namespace jags {

class Graph;
class StochasticNode;

namespace Quenmark {

/*
 * A declared block whose members R = (r_1, ..., r_K) besides its normal part
 * G (K from 1 to max_collapsed) can move with G integrated out, cheaply:
 * each r_k is scalar and continuous with a fixed support, G's children are
 * "dnorm" nodes and do not include any r_k, and every mean of G's children
 * and linked priors is bilinear,
 *     mean(G, R) = c + sum_k r_k e_k + (C + sum_k r_k D_k) G,
 * with C, D_k and e_k data (any other node enters additively with fixed
 * coefficients, changing c only). Then the design at any R follows from
 * K + 1 readings, and the density of R with G integrated out costs
 * O(K^2 p^2 + p^3) an evaluation with no pass through the graph while the
 * child precisions are fixed. The precisions of G's children and G's prior
 * may depend on R (a scale of the normal terms): then every evaluation sets
 * r_k in the graph and reads them again. A lone r that is a gamma precision
 * of normal terms keeps its exact draw (GaussianBlockPlan::precision).
 */
constexpr std::size_t max_collapsed = 4;

struct CollapsedBlockPlan {
    GaussianBlockPlan part;
    /** R in the block's order, or empty when the block is not collapsible. */
    std::vector<StochasticNode *> rests;
    /** For each r_k: its stochastic children besides G and G's children,
     *  markers aside (another member of R among them). */
    std::vector<std::vector<StochasticNode *>> rest_children;
    /** For each r_k: whether its value must reach its descendants in the
     *  graph at every evaluation (some precision of G's children, G's prior
     *  or another child of r_k depends on it). */
    std::vector<bool> graph_during_slice;
    /** Why a block with a normal part and other members is not collapsible,
     *  else "". */
    std::string reason;
};

/** The collapsed plan of block (its members in JAGS's order) within graph. */
CollapsedBlockPlan plan_collapsed_block(std::vector<StochasticNode *> const &block,
                                        Graph const &graph);

}  // namespace Quenmark
}  // namespace jags

#endif
