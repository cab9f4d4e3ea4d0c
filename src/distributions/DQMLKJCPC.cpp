#include "distributions/DQMLKJCPC.h"
#include "numeric/double_classes.h"

#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <util/nainf.h>

#include <cfloat>
#include <cmath>

#include "numeric/lkj.h"

extern "C" {
double jags_qbeta(double p, double a, double b, int lower_tail, int log_p);
double jags_qnorm5(double p, double mu, double sigma, int lower_tail, int log_p);
}

namespace jags {
namespace Quenmark {

namespace {

double const *alpha(std::vector<double const *> const &parameters) { return parameters[0]; }
unsigned int n_alpha(std::vector<unsigned int> const &lengths) { return lengths[0]; }

char const boundary_message[] =
    "An LKJ partial-correlation draw rounded to the boundary of (0, 1): for small 'eta' the "
    "LKJ prior puts probability closer to a correlation of +-1 than double precision can "
    "represent. Supply initial values or use a larger 'eta'.";

// The host's qbeta goes astray for large symmetric shapes (off by 1e-3 at
// a = 1e18, returning p itself from about 1e32 on). Beta(a, a) is then the
// normal law of mean 1/2 and variance 1 / (4 (2 a + 1)) to far better than a
// double's precision: its excess kurtosis, -6 / (2 a + 3), moves a quantile
// by less than 1e-23 from a = 1e15 on.
constexpr double normal_shape = 1e15;

double symmetric_beta_quantile(double p, double a) {
    if (a < normal_shape) return jags_qbeta(p, a, a, 1, 0);
    return 0.5 + jags_qnorm5(p, 0, 1, 1, 0) / (2 * std::sqrt(2 * a + 1));
}

}  // namespace

DQMLKJCPC::DQMLKJCPC() : VectorDist("dqm_lkj_cpc", 1) {}

bool DQMLKJCPC::isSupportFixed(std::vector<bool> const &) const { return true; }

bool DQMLKJCPC::checkParameterDiscrete(std::vector<bool> const &) const { return true; }

bool DQMLKJCPC::isDiscreteValued(std::vector<bool> const &) const { return false; }

double DQMLKJCPC::logDensity(double const *x, unsigned int, PDFType,
                             std::vector<double const *> const &parameters,
                             std::vector<unsigned int> const &lengths, double const *,
                             double const *) const {
    // One full, normalised density for every density type: the beta
    // constants depend on alpha, which samplers of alpha need.
    unsigned int const m = n_alpha(lengths);
    if (!quenmark::lkj::valid_alpha(alpha(parameters), m)) return JAGS_NEGINF;
    double const r = quenmark::lkj::log_density_u_strided_valid_alpha(x, alpha(parameters), m, 1);
    return quenmark::is_finite(r) ? r : JAGS_NEGINF;
}

void DQMLKJCPC::randomSample(double *x, unsigned int, std::vector<double const *> const &parameters,
                             std::vector<unsigned int> const &lengths, double const *,
                             double const *, RNG *rng) const {
    unsigned int const m = n_alpha(lengths);
    double const *a = alpha(parameters);
    for (unsigned int i = 0; i < m; ++i) {
        double const v = symmetric_beta_quantile(rng->uniform(), a[i]);
        // A draw of exactly 0 or 1 is a partial correlation of -1 or +1 and a
        // singular matrix, at which the density is 0: refuse it.
        if (!quenmark::is_finite(v) || v <= 0 || v >= 1) throwDistError(this, boundary_message);
        x[i] = v;
    }
}

void DQMLKJCPC::typicalValue(double *x, unsigned int length, std::vector<double const *> const &,
                             std::vector<unsigned int> const &, double const *,
                             double const *) const {
    // The median of every symmetric beta law: the identity correlation matrix.
    for (unsigned int i = 0; i < length; ++i) x[i] = 0.5;
}

void DQMLKJCPC::support(double *lower, double *upper, unsigned int,
                        std::vector<double const *> const &,
                        std::vector<unsigned int> const &lengths) const {
    for (unsigned int i = 0; i < n_alpha(lengths); ++i) {
        lower[i] = 0;
        upper[i] = 1;
    }
}

bool DQMLKJCPC::checkParameterLength(std::vector<unsigned int> const &lengths) const {
    return n_alpha(lengths) != 0;
}

bool DQMLKJCPC::checkParameterValue(std::vector<double const *> const &parameters,
                                    std::vector<unsigned int> const &lengths) const {
    return quenmark::lkj::valid_alpha(alpha(parameters), n_alpha(lengths));
}

unsigned int DQMLKJCPC::length(std::vector<unsigned int> const &lengths) const {
    return n_alpha(lengths);
}

}  // namespace Quenmark
}  // namespace jags
