#ifndef QUENMARK_BLOCK_PRECISION_H_
#define QUENMARK_BLOCK_PRECISION_H_

#include <memory>
#include <vector>

namespace jags {

class Graph;
class Sampler;
class StochasticNode;

namespace Quenmark {

/*
 * "Quenmark::BlockPrecision": the exact draw of a block's one member left
 * besides its normal part when that member is a "dgamma" precision of normal
 * terms only (see GaussianBlockPlan::precision). With the children's
 * precisions c_i tau, their values x_i and means m_i,
 *     tau | rest ~ Gamma(shape + n / 2, rate + sum_i c_i (x_i - m_i)^2 / 2).
 * The marker on the node keeps JAGS's own conjugate sampler from it.
 */
std::unique_ptr<Sampler> make_block_precision(StochasticNode *node,
                                              std::vector<StochasticNode *> const &children,
                                              Graph const &graph);

}  // namespace Quenmark
}  // namespace jags

#endif
