/*
 * Draws from and evaluates a mixture of Student-t components and a slab, and tests log densities
 * for curvature. A draw starts with choose_slab; draw_near_mode follows only if that returned
 * false. log_density covers the whole mixture, whichever component produced x.
 */
#include "samplers/gate_proposal.h"

#include "numeric/log_space.h"
#include "samplers/conditional_draws.h"

#include <rng/RNG.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace jags {
namespace Quenmark {

namespace {

constexpr double neg_inf = -std::numeric_limits<double>::infinity();

}  // namespace

void GateProposal::add_mode(double location, double scale) {
    locations.push_back(location);
    scales.push_back(scale);
}

bool GateProposal::choose_slab(RNG *rng) const {
    // Drawn before the empty test, so the generator advances equally with or without modes.
    double const u = rng->uniform();
    return locations.empty() || u < slab_weight;
}

double GateProposal::draw_near_mode(RNG *rng) const {
    // Needs at least one mode, as size() - 1 would wrap on an empty list. The cap keeps the index
    // in range should the product reach size().
    std::size_t const k = std::min<std::size_t>(
        static_cast<std::size_t>(rng->uniform() * locations.size()), locations.size() - 1);
    return locations[k] + scales[k] * draw_student_t(df, rng);
}

double GateProposal::log_density(double x, double log_slab) const {
    if (locations.empty()) return log_slab;
    double const log_norm = std::lgamma((df + 1) / 2) - std::lgamma(df / 2) - 0.5 * std::log(df * M_PI);
    double modes = neg_inf;
    for (std::size_t k = 0; k < locations.size(); ++k) {
        double const z = (x - locations[k]) / scales[k];
        modes = quenmark::gamma::logaddexp(
            modes, log_norm - (df + 1) / 2 * std::log1p(z * z / df) - std::log(scales[k]));
    }
    // The modes share what the slab leaves: two modes carry 0.45 each.
    modes += std::log1p(-slab_weight) - std::log(static_cast<double>(locations.size()));
    return quenmark::gamma::logaddexp(modes, std::log(slab_weight) + log_slab);
}

bool clearly_concave(double up, double mid, double down) {
    double const second = up - 2 * mid + down;
    // Each log density is a sum of many terms, each rounded: allow for far
    // more than the rounding of the three totals alone.
    double const noise =
        256 * std::numeric_limits<double>::epsilon() * (std::fabs(up) + 2 * std::fabs(mid) + std::fabs(down));
    // For three totals near -1000 the noise is about 2.3e-10, so a smaller dip does not count. NaN
    // and infinite differences fail as well.
    return std::isfinite(second) && second < -noise;
}

}  // namespace Quenmark
}  // namespace jags
