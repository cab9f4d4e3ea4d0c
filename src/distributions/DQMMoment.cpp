#include "distributions/DQMMoment.h"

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

}  // namespace

DQMMoment::DQMMoment() : ScalarPrior("dqm_moment", 3, DIST_UNBOUNDED) {}

bool DQMMoment::checkParameterDiscrete(std::vector<bool> const &mask) const { return mask[2]; }

bool DQMMoment::checkParameterValue(std::vector<double const *> const &par) const {
    return quenmark::nonlocal::valid_common_parameters(location(par), tau(par), order(par));
}

double DQMMoment::default_lower() const { return JAGS_NEGINF; }

bool DQMMoment::excluded(double x, Parameters const &par) const { return x == location(par); }

double DQMMoment::log_mass(Parameters const &par, double lo, double hi) const {
    return quenmark::nonlocal::log_interval_mass(lo, hi, location(par), tau(par), order(par), 0,
                                                 false, nullptr);
}

double DQMMoment::log_density(double x, Parameters const &par) const {
    return quenmark::nonlocal::moment_log_density(x, location(par), tau(par), order(par));
}

double DQMMoment::truncated_draw(double u, Parameters const &par, double lo, double hi) const {
    return quenmark::nonlocal::truncated_quantile(u, lo, hi, location(par), tau(par), order(par),
                                                  0, false, nullptr);
}

// The first uniform sets the distance, the second the side; the order of
// the two calls fixes the draws a seed gives.
double DQMMoment::untruncated_draw(Parameters const &par, RNG *rng) const {
    double const u1 = rng->uniform();
    double const u2 = rng->uniform();
    return quenmark::nonlocal::moment_rng(u2, u1, location(par), tau(par), order(par));
}

// Upper quartile: the median of an untruncated moment prior is the
// location, where the density vanishes.
double DQMMoment::typical_fraction() const { return 0.75; }

std::array<double, 2> DQMMoment::modes(Parameters const &par) const {
    double const d = quenmark::prior_modes::moment_mode_distance(tau(par), order(par));
    return {location(par) + d, location(par) - d};
}

}  // namespace Quenmark
}  // namespace jags
