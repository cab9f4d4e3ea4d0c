#ifndef QUENMARK_FINITE_METHOD_H_
#define QUENMARK_FINITE_METHOD_H_

#include "finite/finite_records.h"

#include <sampler/ImmutableSampleMethod.h>

#include <memory>
#include <vector>

namespace jags {

class GraphView;
class Node;
class StochasticNode;

namespace Quenmark {

/*
 * Exact enumeration of a tagged "dcat" or "dbern" node: the full conditional
 * at every support value, a draw from it, and, while a monitor reads them,
 * the normalised probabilities left in the chain's finite record.
 */
class FiniteMethod : public ImmutableSampleMethod {
public:
    FiniteMethod(GraphView *view, double lower, unsigned int levels,
                 std::vector<Node const *> tags, StochasticNode const *witness,
                 std::shared_ptr<FiniteOwners> owners);
    /** Leaves the owner map, if this method entered it. */
    ~FiniteMethod() override;

    void update(unsigned int chain, RNG *rng) const override;

    /** Enters the owner map under its lock; false when the target already
     *  has an owner, which is then left as it was. */
    bool register_owner();

    StochasticNode *target() const;
    std::vector<Node const *> const &tags() const { return tags_; }
    /** D: the doubles of one record. */
    unsigned int record_length() const;
    std::shared_ptr<FiniteRecords> const &records() const { return records_; }

private:
    GraphView *view;
    double lower;
    unsigned int levels;
    std::vector<Node const *> tags_;
    StochasticNode const *witness;
    std::shared_ptr<FiniteOwners> owners;
    std::shared_ptr<FiniteRecords> records_;
    bool registered = false;
};

}  // namespace Quenmark
}  // namespace jags

#endif
