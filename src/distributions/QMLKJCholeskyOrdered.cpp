/*
 * Exposes the Cholesky factor of a reordered correlation matrix as a JAGS array function of u, K
 * and position. The checks and the result's dimensions come from helpers shared with the other LKJ
 * functions, and the numeric code fills the matrix.
 */
#include "distributions/QMLKJCholeskyOrdered.h"

#include "distributions/lkj_geometry.h"
#include "numeric/lkj.h"

namespace jags {
namespace Quenmark {

namespace {
bool const ordered = true;
}  // namespace

QMLKJCholeskyOrdered::QMLKJCholeskyOrdered() : ArrayFunction("qm_lkj_cholesky_ordered", 3) {}

bool QMLKJCholeskyOrdered::isDiscreteValued(std::vector<bool> const &) const { return false; }

// Index 1 is K and index 2 is position; u, at index 0, may be continuous.
bool QMLKJCholeskyOrdered::checkParameterDiscrete(std::vector<bool> const &mask) const {
    return mask[1] && mask[2];
}

// The value's dimensions depend on K and its layout on position, so both
// must be known when the model is compiled.
bool QMLKJCholeskyOrdered::checkParameterFixed(std::vector<bool> const &mask) const {
    return mask[1] && mask[2];
}

void QMLKJCholeskyOrdered::evaluate(double *value, std::vector<double const *> const &args,
                                    std::vector<std::vector<unsigned int>> const &dims) const {
    // On invalid arguments this returns before writing, so value keeps whatever it held.
    if (!valid_lkj_values(args, dims, ordered)) return;
    quenmark::lkj::fill_cholesky_from_u_ordered(value, args[0], lkj_dimension(args), args[2]);
}

bool QMLKJCholeskyOrdered::checkParameterDim(
    std::vector<std::vector<unsigned int>> const &dims) const {
    return valid_lkj_parameter_dims(dims, ordered);
}

bool QMLKJCholeskyOrdered::checkParameterValue(
    std::vector<double const *> const &args,
    std::vector<std::vector<unsigned int>> const &dims) const {
    return valid_lkj_values(args, dims, ordered);
}

// K is read from the argument values, not from the dimensions, which is why it has to be fixed.
std::vector<unsigned int> QMLKJCholeskyOrdered::dim(
    std::vector<std::vector<unsigned int>> const &dims,
    std::vector<double const *> const &args) const {
    return lkj_value_dim(this, args, dims);
}

}  // namespace Quenmark
}  // namespace jags
