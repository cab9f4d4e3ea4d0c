#ifndef QUENMARK_FACTOR_SLICE_FACTORY_H_
#define QUENMARK_FACTOR_SLICE_FACTORY_H_

#include <sampler/SamplerFactory.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace jags {
namespace Quenmark {

/** The declared blocks among nodes that the factor slice would take: by
 *  block number, in ascending order, each of two or more members in the
 *  order of nodes. */
std::map<unsigned int, std::vector<StochasticNode *>> declared_blocks(
    std::list<StochasticNode *> const &nodes);

/** The block number of node when it may join a block, or 0. */
unsigned int declared_block(StochasticNode *node);

/** Whether every unobserved member of block id in graph is among members.
 *  JAGS asks a factory again after each round it took nodes in; once part
 *  of a block has its sampler, the rest is not a block of its own. */
bool block_still_whole(unsigned int id, std::vector<StochasticNode *> const &members,
                       Graph const &graph);

/**
 * @short Factory of the factor slice sampler "Quenmark::FactorSlice"
 *
 * <pre>
 * for (i in 1:p) { z[i] ~ dqm_block(beta[i], 1) }   # z is data, all 0
 * u[1:m] ~ dqm_lkj_cpc(alpha[1:m])
 * </pre>
 * Groups the continuous scalar nodes with fixed support that declare the same
 * block number and gives each group of two or more one sampler, in ascending
 * block number; a node that declares a gate, valid or not, is never put in a
 * block. Then takes every "dqm_lkj_cpc" node that no block claimed, so that
 * its partial correlations move on the logit scale and never leave (0, 1).
 */
class FactorSliceFactory : public SamplerFactory {
public:
    std::vector<Sampler *> makeSamplers(std::list<StochasticNode *> const &nodes,
                                        Graph const &graph) const override;
    std::string name() const override;
};

/** The one factory object, built on first use and destroyed at exit; the
 *  module registers it but never deletes it. */
FactorSliceFactory *factor_slice_factory();

}  // namespace Quenmark
}  // namespace jags

#endif
