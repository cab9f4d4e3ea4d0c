#ifndef QUENMARK_FINITE_TAG_H_
#define QUENMARK_FINITE_TAG_H_

#include <function/ScalarFunction.h>

#include <string>
#include <vector>

namespace jags {

class Node;

namespace Quenmark {

class FiniteReadout;

/**
 * @short Marks a discrete node whose exact conditional is to be read out
 *
 * <pre>
 * Quenmark_finite_1 <- qm_finite_tag(k)
 * Quenmark_finite_2 <- qm_finite_witness_tag(gamma, sigma)
 * </pre>
 * The value is always 0: the node only marks its first parent, the target,
 * and optionally names a continuous witness whose value is recorded beside
 * every readout.
 */
class FiniteTag : public ScalarFunction {
public:
    /** readout, when given, gets the chance to put its sampler factory in
     *  place whenever a tag node is evaluated (see
     *  FiniteReadout::prepare_unless_host_does). */
    FiniteTag(std::string const &name, unsigned int parameters,
              FiniteReadout *readout = nullptr);
    double evaluate(std::vector<double const *> const &args) const override;

private:
    FiniteReadout *readout;
};

/** True when node is a logical node defined by a tag function applied
 *  directly to its parent or parents. A null node is not a tag. */
bool is_finite_tag(Node const *node);

}  // namespace Quenmark
}  // namespace jags

#endif
