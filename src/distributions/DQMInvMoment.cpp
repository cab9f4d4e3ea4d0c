/*
 * Adapts the inverse moment law to the hooks that ScalarPrior declares. The accessors below fix
 * the parameter order, and each hook passes the unpacked values to the nonlocal numeric code. That
 * code's interval mass and truncated quantile functions also serve DQMMoment, so a flag and the
 * degrees argument tell the two laws apart.
 */
#include "distributions/DQMInvMoment.h"

#include "numeric/prior_modes.h"
#include "numeric/nonlocal.h"

#include <rng/RNG.h>
#include <util/nainf.h>

namespace jags {
namespace Quenmark {

namespace {

inline double location(std::vector<double const *> const &par) { return *par[0]; }
inline double tau(std::vector<double const *> const &par) { return *par[1]; }
inline double order(std::vector<double const *> const &par) { return *par[2]; }
inline double degrees(std::vector<double const *> const &par) { return *par[3]; }

}  // namespace

DQMInvMoment::DQMInvMoment() : ScalarPrior("dqm_invmoment", 4, DIST_UNBOUNDED) {}

// Only order, at index 2, has to be discrete-valued; the other three parameters may be continuous.
bool DQMInvMoment::checkParameterDiscrete(std::vector<bool> const &mask) const {
    return mask[2];
}

bool DQMInvMoment::checkParameterValue(std::vector<double const *> const &par) const {
    return quenmark::nonlocal::valid_invmoment_parameters(location(par), tau(par), order(par),
                                                          degrees(par));
}

double DQMInvMoment::default_lower() const { return JAGS_NEGINF; }

// An exact comparison: just the location itself is refused, and the nearest doubles on either side
// remain possible values.
bool DQMInvMoment::excluded(double x, Parameters const &par) const {
    return x == location(par);
}

// The true selects the inverse moment law; DQMMoment passes 0 degrees and false to the same
// function. truncated_draw must use the same flag, or draws and normalising mass would belong to
// different laws.
double DQMInvMoment::log_mass(Parameters const &par, double lo, double hi) const {
    return quenmark::nonlocal::log_interval_mass(lo, hi, location(par), tau(par), order(par),
                                                 degrees(par), true, nullptr);
}

double DQMInvMoment::log_density(double x, Parameters const &par) const {
    return quenmark::nonlocal::invmoment_log_density(x, location(par), tau(par), order(par),
                                                     degrees(par));
}

double DQMInvMoment::truncated_draw(double u, Parameters const &par, double lo,
                                    double hi) const {
    return quenmark::nonlocal::truncated_quantile(u, lo, hi, location(par), tau(par), order(par),
                                                  degrees(par), true, nullptr);
}

// The first uniform sets the distance, the second the side; the order of
// the two calls fixes the draws a seed gives.
double DQMInvMoment::untruncated_draw(Parameters const &par, RNG *rng) const {
    // Kept as two statements because C++ leaves the evaluation order of function arguments open.
    // Note that u2 is then passed before u1.
    double const u1 = rng->uniform();
    double const u2 = rng->uniform();
    return quenmark::nonlocal::invmoment_rng(u2, u1, location(par), tau(par), order(par),
                                             degrees(par));
}

// Upper quartile: the median of an untruncated inverse moment prior is the
// location, where the density vanishes.
double DQMInvMoment::typical_fraction() const { return 0.75; }

// The density is symmetric about the location, so its two peaks lie equally far on either side:
// location 1 and distance 2 give 3 and -1.
std::array<double, 2> DQMInvMoment::modes(Parameters const &par) const {
    double const d = quenmark::prior_modes::invmoment_mode_distance(tau(par), order(par), degrees(par));
    return {location(par) + d, location(par) - d};
}

}  // namespace Quenmark
}  // namespace jags
