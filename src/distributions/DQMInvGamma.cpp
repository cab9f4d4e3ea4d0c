/*
 * Adapts the inverse gamma law to the hooks that ScalarPrior declares. Each hook unpacks shape and
 * scale from the parameter vector and hands them to the numeric code, which does the arithmetic.
 * No state is kept between calls, so a result depends only on the arguments and, for untruncated
 * draws, on the RNG.
 */
#include "distributions/DQMInvGamma.h"

#include "numeric/prior_modes.h"
#include "numeric/invgamma.h"

#include <rng/RNG.h>

#include <limits>

namespace jags {
namespace Quenmark {

namespace {

inline double shape(std::vector<double const *> const &par) { return *par[0]; }
inline double scale(std::vector<double const *> const &par) { return *par[1]; }

}  // namespace

DQMInvGamma::DQMInvGamma() : ScalarPrior("dqm_invgamma", 2, DIST_POSITIVE) {}

bool DQMInvGamma::checkParameterDiscrete(std::vector<bool> const &) const { return true; }

bool DQMInvGamma::checkParameterValue(std::vector<double const *> const &par) const {
    return quenmark::invgamma::valid_parameters(shape(par), scale(par));
}

double DQMInvGamma::default_lower() const { return 0; }

// Zero is refused as a value although default_lower returns it: the bound closes the interval, but
// the density has no mass at the point.
bool DQMInvGamma::excluded(double x, Parameters const &) const { return x <= 0; }

double DQMInvGamma::log_mass(Parameters const &par, double lo, double hi) const {
    return quenmark::invgamma::log_interval_mass(shape(par), scale(par), lo, hi);
}

double DQMInvGamma::log_density(double x, Parameters const &par) const {
    return quenmark::invgamma::log_density(x, shape(par), scale(par));
}

double DQMInvGamma::truncated_draw(double u, Parameters const &par, double lo,
                                   double hi) const {
    return quenmark::invgamma::truncated_quantile(u, shape(par), scale(par), lo, hi);
}

// Uses exactly one uniform per draw, so changing that number would shift later draws from the same
// RNG.
double DQMInvGamma::untruncated_draw(Parameters const &par, RNG *rng) const {
    return quenmark::invgamma::rng(rng->uniform(), shape(par), scale(par));
}

// The median: every inverse gamma has a positive density there.
double DQMInvGamma::typical_fraction() const { return 0.5; }

// The law has a single peak, at scale / (shape + 1), for example 2 for shape 3 and scale 8; NaN
// fills the unused second slot.
std::array<double, 2> DQMInvGamma::modes(Parameters const &par) const {
    return {quenmark::prior_modes::invgamma_mode(shape(par), scale(par)), std::numeric_limits<double>::quiet_NaN()};
}

}  // namespace Quenmark
}  // namespace jags
