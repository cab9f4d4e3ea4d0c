#include "finite/FiniteTag.h"

#include "finite/FiniteReadout.h"

#include <graph/LogicalNode.h>

namespace jags {
namespace Quenmark {

FiniteTag::FiniteTag(std::string const &name, unsigned int parameters, FiniteReadout *readout)
    : ScalarFunction(name, parameters), readout(readout) {}

double FiniteTag::evaluate(std::vector<double const *> const &) const {
    // JAGS evaluates every tag node when it initialises a model, just before
    // it chooses the samplers: the last moment at which a host that cannot
    // call prepare() itself (the jags terminal) can still have it done.
    if (readout) readout->prepare_unless_host_does();
    return 0.0;
}

bool is_finite_tag(Node const *node) {
    LogicalNode const *logical = dynamic_cast<LogicalNode const *>(node);
    if (!logical) return false;
    // JAGS renders a logical node as its function applied to the names it is
    // given for the parents; only a tag function applied directly to its
    // parents renders exactly like this, whatever the parents are.
    static std::string const one_parent = "(qm_finite_tag(x))";
    static std::string const two_parents = "(qm_finite_witness_tag(x,w))";
    switch (logical->parents().size()) {
    case 1:
        return logical->deparse({"x"}) == one_parent;
    case 2:
        return logical->deparse({"x", "w"}) == two_parents;
    default:
        return false;
    }
}

}  // namespace Quenmark
}  // namespace jags
