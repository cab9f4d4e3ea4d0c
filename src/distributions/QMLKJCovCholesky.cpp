#include "distributions/QMLKJCovCholesky.h"

#include <vector>

#include "distributions/lkj_geometry.h"
#include "numeric/lkj.h"
#include "numeric/mnorm_chol.h"

namespace jags {
namespace Quenmark {

namespace {

enum Slot { U = 0, SIGMA = 1 };

// K is the length of sigma; the bound on K^2 keeps the fills' unsigned
// indices in range, as for the other LKJ transforms.
bool valid_dims(ParameterDims const &dims) {
    if (dims.size() != 2) return false;
    unsigned int const k = element_count(dims[SIGMA]);
    if (k < 2 || static_cast<double>(k) * k > 4294967295.0) return false;
    return element_count(dims[U]) == quenmark::lkj::n_cpc(k);
}

}  // namespace

QMLKJCovCholesky::QMLKJCovCholesky() : ArrayFunction("qm_lkj_cov_cholesky", 2) {}

bool QMLKJCovCholesky::isDiscreteValued(std::vector<bool> const &) const { return false; }

void QMLKJCovCholesky::evaluate(double *value, std::vector<double const *> const &args,
                                ParameterDims const &dims) const {
    if (!valid_dims(dims)) return;
    unsigned int const k = element_count(dims[SIGMA]);
    thread_local std::vector<double> factor;
    factor.resize(static_cast<unsigned long>(k) * k);
    quenmark::lkj::fill_cholesky_from_u(factor.data(), args[U], k);
    // The fill is row-major; JAGS reads column-major: value[i + j K] is
    // row i, column j.
    double const *sigma = args[SIGMA];
    for (unsigned int j = 0; j < k; ++j) {
        for (unsigned int i = 0; i < k; ++i) {
            value[i + static_cast<unsigned long>(j) * k] =
                sigma[i] * factor[static_cast<unsigned long>(i) * k + j];
        }
    }
}

bool QMLKJCovCholesky::checkParameterDim(ParameterDims const &dims) const {
    return valid_dims(dims);
}

// Only finiteness: JAGS stops a run when a function refuses its arguments,
// while a factor with a zero or negative diagonal is a density of 0 for
// dqm_mnorm_chol, which a sampler's step may reach and leave.
bool QMLKJCovCholesky::checkParameterValue(std::vector<double const *> const &args,
                                           ParameterDims const &dims) const {
    return valid_dims(dims) &&
           quenmark::mnorm_chol::all_finite(args[U], element_count(dims[U])) &&
           quenmark::mnorm_chol::all_finite(args[SIGMA], element_count(dims[SIGMA]));
}

std::vector<unsigned int> QMLKJCovCholesky::dim(ParameterDims const &dims,
                                                std::vector<double const *> const &) const {
    unsigned int const k = element_count(dims[SIGMA]);
    return {k, k};
}

}  // namespace Quenmark
}  // namespace jags
