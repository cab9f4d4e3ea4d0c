/*
 * Exposes the correlation matrix built from partial correlations as a JAGS array function of u and
 * K. It shares its checks and result dimensions with the Cholesky variants and differs in the
 * numeric fill it calls.
 */
#include "distributions/QMLKJCorr.h"

#include "distributions/lkj_geometry.h"
#include "numeric/lkj.h"

namespace jags {
namespace Quenmark {

namespace {
bool const ordered = false;
}  // namespace

QMLKJCorr::QMLKJCorr() : ArrayFunction("qm_lkj_corr", 2) {}

bool QMLKJCorr::isDiscreteValued(std::vector<bool> const &) const { return false; }

bool QMLKJCorr::checkParameterDiscrete(std::vector<bool> const &mask) const { return mask[1]; }

// The value's dimensions depend on K, so K must be known at compile time.
bool QMLKJCorr::checkParameterFixed(std::vector<bool> const &mask) const { return mask[1]; }

void QMLKJCorr::evaluate(double *value, std::vector<double const *> const &args,
                         std::vector<std::vector<unsigned int>> const &dims) const {
    // Invalid arguments leave value unwritten.
    if (!valid_lkj_values(args, dims, ordered)) return;
    // The matrix is symmetric, so row-major and column-major storage read the same, unlike the
    // triangular factor.
    quenmark::lkj::fill_corr_from_u(value, args[0], lkj_dimension(args));
}

bool QMLKJCorr::checkParameterDim(std::vector<std::vector<unsigned int>> const &dims) const {
    return valid_lkj_parameter_dims(dims, ordered);
}

bool QMLKJCorr::checkParameterValue(std::vector<double const *> const &args,
                                    std::vector<std::vector<unsigned int>> const &dims) const {
    return valid_lkj_values(args, dims, ordered);
}

// The shape follows from K in args: K = 4 needs 6 elements in u and gives a 4 x 4 matrix.
std::vector<unsigned int> QMLKJCorr::dim(std::vector<std::vector<unsigned int>> const &dims,
                                         std::vector<double const *> const &args) const {
    return lkj_value_dim(this, args, dims);
}

}  // namespace Quenmark
}  // namespace jags
