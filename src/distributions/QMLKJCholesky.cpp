#include "distributions/QMLKJCholesky.h"

#include "distributions/lkj_geometry.h"
#include "numeric/lkj.h"

namespace jags {
namespace Quenmark {

namespace {
bool const ordered = false;
}  // namespace

QMLKJCholesky::QMLKJCholesky() : ArrayFunction("qm_lkj_cholesky", 2) {}

bool QMLKJCholesky::isDiscreteValued(std::vector<bool> const &) const { return false; }

bool QMLKJCholesky::checkParameterDiscrete(std::vector<bool> const &mask) const { return mask[1]; }

// The value's dimensions depend on K, so K must be known at compile time.
bool QMLKJCholesky::checkParameterFixed(std::vector<bool> const &mask) const { return mask[1]; }

void QMLKJCholesky::evaluate(double *value, std::vector<double const *> const &args,
                             std::vector<std::vector<unsigned int>> const &dims) const {
    if (!valid_lkj_values(args, dims, ordered)) return;
    // Written row-major, the lower factor L reads column-major as U = t(L).
    quenmark::lkj::fill_cholesky_from_u(value, args[0], lkj_dimension(args));
}

bool QMLKJCholesky::checkParameterDim(std::vector<std::vector<unsigned int>> const &dims) const {
    return valid_lkj_parameter_dims(dims, ordered);
}

bool QMLKJCholesky::checkParameterValue(std::vector<double const *> const &args,
                                        std::vector<std::vector<unsigned int>> const &dims) const {
    return valid_lkj_values(args, dims, ordered);
}

std::vector<unsigned int> QMLKJCholesky::dim(std::vector<std::vector<unsigned int>> const &dims,
                                             std::vector<double const *> const &args) const {
    return lkj_value_dim(this, args, dims);
}

}  // namespace Quenmark
}  // namespace jags
