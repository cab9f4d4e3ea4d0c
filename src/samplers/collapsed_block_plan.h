#ifndef QUENMARK_COLLAPSED_BLOCK_PLAN_H_
#define QUENMARK_COLLAPSED_BLOCK_PLAN_H_

#include "samplers/gaussian_block_plan.h"

#include <string>
#include <vector>

namespace jags {

class Graph;
class StochasticNode;

namespace Quenmark {

/*
 * A declared block whose one member r besides its normal part G can move
 * with G integrated out, cheaply: r is scalar and continuous with a fixed
 * support, G's children do not include r, and every mean of G's children
 * and linked priors is bilinear,
 *     mean(G, r) = c + r d + (C + r D) G,
 * with C, D and d data (any other node enters additively with fixed
 * coefficients, changing c only). Then the design at any r follows from two
 * readings, and r's density with G integrated out costs O(p^2 + p^3) an
 * evaluation with no pass through the graph while the child precisions are
 * fixed. The precisions of G's children and G's prior may depend on r (a
 * scale of the normal terms): then every evaluation sets r in the graph and
 * reads them again.
 */
struct CollapsedBlockPlan {
    GaussianBlockPlan part;
    /** r, or null when the block is not collapsible. */
    StochasticNode *rest = nullptr;
    /** r's stochastic children besides G's children, markers aside. */
    std::vector<StochasticNode *> rest_children;
    /** Whether r's value must reach its descendants in the graph at every
     *  evaluation: some precision of G's children, G's prior or another
     *  child of r depends on it. */
    bool graph_during_slice = false;
    /** Why a block with a normal part and one other member is not
     *  collapsible, else "". */
    std::string reason;
};

/** The collapsed plan of block (its members in JAGS's order) within graph. */
CollapsedBlockPlan plan_collapsed_block(std::vector<StochasticNode *> const &block,
                                        Graph const &graph);

}  // namespace Quenmark
}  // namespace jags

#endif
