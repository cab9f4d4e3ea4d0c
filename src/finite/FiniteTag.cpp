#include "finite/FiniteTag.h"

#include <graph/LogicalNode.h>

namespace jags {
namespace Quenmark {

FiniteTag::FiniteTag(std::string const &name, unsigned int parameters)
    : ScalarFunction(name, parameters) {}

double FiniteTag::evaluate(std::vector<double const *> const &) const { return 0.0; }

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
