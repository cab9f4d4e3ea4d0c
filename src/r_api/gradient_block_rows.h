#ifndef QUENMARK_R_API_GRADIENT_BLOCK_ROWS_H_
#define QUENMARK_R_API_GRADIENT_BLOCK_ROWS_H_

// The move the rest of a declared block gets once its normal part is taken:
// the gradient block's, or the factor slice's and why.

#include <string>
#include <vector>

namespace jags {
class BUGSModel;
class Graph;
class StochasticNode;
}  // namespace jags

struct RestMove {
    std::string move;    // "gradient" or "rest"
    std::string reason;  // for "rest": why the gradient block does not draw it
};

// rest: the members of one block outside its normal part, in model order.
RestMove judge_rest_move(jags::BUGSModel &model, jags::Graph const &graph,
                         std::vector<jags::StochasticNode *> const &rest);

#endif
