#include "distributions/ScalarPrior.h"
#include "numeric/double_classes.h"

#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <util/nainf.h>

#include <cfloat>
#include <cmath>

namespace jags {
namespace Quenmark {

namespace {

using quenmark::is_finite;

char const normalization_unavailable[] = "Prior normalization is numerically unavailable.";
char const empty_interval[] =
    "Prior truncation interval is empty: no value of the support lies between the bounds.";
char const density_unavailable[] = "Prior log density is numerically unavailable.";
char const sampling_unavailable[] = "Prior sampling is numerically unavailable.";


// The numeric core answers -inf only where it has certified that the log
// density lies below the double range (a trusted error bound): the density is
// 0 there, as outside the support, and a sampler probing such a point must be
// able to reject it rather than stop the run. NaN and +inf are the failures.
bool is_certified_zero(double log_density) { return log_density == -INFINITY; }

}  // namespace

ScalarPrior::ScalarPrior(std::string const &name, unsigned int npar, Support support)
    : ScalarDist(name, npar, support) {}

bool ScalarPrior::isDiscreteValued(std::vector<bool> const &) const { return false; }

bool ScalarPrior::canBound() const { return true; }

double ScalarPrior::checked_log_mass(Parameters const &parameters, double lo, double hi) const {
    double const mass = log_mass(parameters, lo, hi);
    if (is_finite(mass)) return mass;
    // No mass because the bounds exclude the whole support is the model's
    // doing, not a numeric limit: say which it is.
    if (!(lo < hi) || hi <= default_lower()) throwDistError(this, empty_interval);
    throwDistError(this, normalization_unavailable);
    return mass;
}

bool ScalarPrior::admissible(double x, Parameters const &parameters, double lo,
                             double hi) const {
    return is_finite(x) && lo <= x && x <= hi && !excluded(x, parameters);
}

// The result is always the full normalised log density, whatever the PDF
// type: the priors have no cheaper unnormalised form worth a second path.
double ScalarPrior::logDensity(double x, PDFType, Parameters const &parameters,
                               double const *lower, double const *upper) const {
    double const lo = lower ? *lower : default_lower();
    double const hi = upper ? *upper : JAGS_POSINF;
    if (x < lo || x > hi) return JAGS_NEGINF;
    if (excluded(x, parameters)) return JAGS_NEGINF;
    if (!is_finite(x)) return JAGS_NEGINF;
    if (lower || upper) {
        double const mass = checked_log_mass(parameters, lo, hi);
        double const density = log_density(x, parameters);
        if (is_certified_zero(density)) return JAGS_NEGINF;
        double const normalised = density - mass;
        if (!is_finite(density) || !is_finite(normalised)) {
            throwDistError(this, density_unavailable);
        }
        return normalised;
    }
    double const density = log_density(x, parameters);
    if (is_certified_zero(density)) return JAGS_NEGINF;
    if (!is_finite(density)) throwDistError(this, density_unavailable);
    return density;
}

double ScalarPrior::randomSample(Parameters const &parameters, double const *lower,
                                 double const *upper, RNG *rng) const {
    if (lower || upper) {
        double const lo = lower ? *lower : default_lower();
        double const hi = upper ? *upper : JAGS_POSINF;
        checked_log_mass(parameters, lo, hi);
        double const x = truncated_draw(rng->uniform(), parameters, lo, hi);
        if (!admissible(x, parameters, lo, hi)) throwDistError(this, sampling_unavailable);
        return x;
    }
    double const x = untruncated_draw(parameters, rng);
    if (!is_finite(x) || excluded(x, parameters)) throwDistError(this, sampling_unavailable);
    return x;
}

// JAGS starts every unobserved node without an initial value here, so the
// point must lie inside the bounds and have a finite log density: a fixed
// fraction of the (truncated) law, or its mirror image when rounding pushes
// the first onto a bound.
double ScalarPrior::typicalValue(Parameters const &parameters, double const *lower,
                                 double const *upper) const {
    double const lo = lower ? *lower : default_lower();
    double const hi = upper ? *upper : JAGS_POSINF;
    if (lower || upper) checked_log_mass(parameters, lo, hi);
    // A mode on a bound would start the chain against a wall; strictly
    // inside, or the quantiles below.
    for (double x : modes(parameters)) {
        if (x > lo && x < hi && admissible(x, parameters, lo, hi) &&
            is_finite(log_density(x, parameters))) {
            return x;
        }
    }
    double const fractions[] = {typical_fraction(), 1 - typical_fraction()};
    for (double fraction : fractions) {
        double const x = truncated_draw(fraction, parameters, lo, hi);
        if (admissible(x, parameters, lo, hi) && is_finite(log_density(x, parameters))) {
            return x;
        }
    }
    throwDistError(this, sampling_unavailable);
    return JAGS_NAN;
}

}  // namespace Quenmark
}  // namespace jags
