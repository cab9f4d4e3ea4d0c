#ifndef QUENMARK_FINITE_SAMPLER_FACTORY_H_
#define QUENMARK_FINITE_SAMPLER_FACTORY_H_

#include "finite/finite_records.h"

#include <sampler/SamplerFactory.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jags {

class Graph;
class Node;
class StochasticNode;

namespace Quenmark {

using SamplerFactoryList = std::list<std::pair<SamplerFactory *, bool>>;

/** The entry of JAGS's own "base::Finite" factory in list, or list.end()
 *  when it is missing, switched off, or present twice. */
SamplerFactoryList::iterator base_finite_entry(SamplerFactoryList &list);

/** The tag nodes of a target and the witness they share (null for none);
 *  false when its tags name different witnesses. */
bool collect_finite_tags(StochasticNode *target, Graph const &graph,
                         std::vector<Node const *> &tags, StochasticNode const *&witness);

/** What the factory makes of a node offered to it; only `taken` gives it a
 *  finite sampler. */
enum class FiniteVerdict {
    taken,
    not_scalar_discrete,
    wrong_distribution,
    no_usable_tag,
    witnesses_disagree,
    support_not_fixed,
    support_not_finite,
};

/** The factory's rule for one node, in the order it applies it. On
 *  `taken`, tags and witness hold what its sampler reads, and lower and
 *  levels its support. */
FiniteVerdict judge_finite_target(StochasticNode *node, Graph const &graph,
                                  std::vector<Node const *> &tags, StochasticNode const *&witness,
                                  double &lower, unsigned int &levels);

/** A witness that a two-parent tag names and that can serve, or null. */
StochasticNode const *usable_finite_witness(Node const *candidate, Graph const &graph);

/**
 * @short Factory of the finite sampler "Quenmark::Finite"
 *
 * Takes the scalar "dcat" and "dbern" nodes that carry a tag, one per call,
 * and samples them by exact enumeration. It works only while it stands right
 * before "base::Finite" in JAGS's factory list, so that it claims exactly
 * what that factory would, and no earlier.
 */
class FiniteSamplerFactory : public SamplerFactory {
public:
    explicit FiniteSamplerFactory(std::shared_ptr<FiniteOwners> owners);
    std::string name() const override;
    std::vector<Sampler *> makeSamplers(std::list<StochasticNode *> const &nodes,
                                        Graph const &graph) const override;

private:
    std::shared_ptr<FiniteOwners> owners;
};

}  // namespace Quenmark
}  // namespace jags

#endif
