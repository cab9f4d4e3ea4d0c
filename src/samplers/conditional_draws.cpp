/*
 * Draws two kinds of random variate: a normal reweighted by an even power of the distance from a
 * location, and a Student t. The first builds mixture weights on the log scale, then repeats pick,
 * distance, side and accept until a proposal passes. Both get their chi-square variates from
 * jags_rchisq and share only the caller's generator.
 */
#include "samplers/conditional_draws.h"

#include "numeric/gaussian_slab.h"
#include "numeric/log_space.h"

#include <rng/RNG.h>

#include <cmath>
#include <limits>
#include <vector>

extern "C" {
double jags_rchisq(double df, jags::RNG *rng);
}

namespace jags {
namespace Quenmark {

namespace {

constexpr unsigned int max_tries = 100000;

}  // namespace

double draw_moment_weighted_normal(double location, double mean, double precision,
                                   unsigned int order, RNG *rng) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const delta = mean - location;
    double const sd = 1 / std::sqrt(precision);
    // A zero, negative, infinite or NaN precision ends here, because sd is then infinite, NaN or
    // 0. Order 0 also gives NaN, not a plain normal draw.
    if (!std::isfinite(delta) || !std::isfinite(sd) || !(sd > 0) || order == 0) return nan;
    double const power = 2.0 * order;

    // Component j: |u - delta| = sd * chi(j + 1), with weight
    // C(2k, j) |delta|^(2k - j) sd^j E|Z|^j, E|Z|^j = 2^(j/2) Gamma((j+1)/2) / Gamma(1/2).
    std::vector<double> cumulative;
    double const log_delta = std::log(std::fabs(delta));
    double const log_sd = std::log(sd);
    double total = -std::numeric_limits<double>::infinity();
    std::vector<double> log_weights(order * 2 + 1);
    // For order 1 with delta = sd = 1 the weights are 1, 1.596 and 1. The target's mass is 2, so 2
    // / 3.596, about 56%, of proposals pass.
    for (unsigned int j = 0; j <= 2 * order; ++j) {
        double const rest = power - j;
        // With delta 0 only j = 2k keeps any weight; testing rest there avoids 0 * log(0), which
        // is NaN.
        if (rest > 0 && delta == 0) {
            log_weights[j] = -std::numeric_limits<double>::infinity();
            continue;
        }
        log_weights[j] = quenmark::gaussian_slab::log_binomial(power, j) + (rest > 0 ? rest * log_delta : 0) +
                         j * log_sd + 0.5 * j * std::log(2.0) + std::lgamma(0.5 * (j + 1)) -
                         std::lgamma(0.5);
        total = quenmark::gamma::logaddexp(total, log_weights[j]);
    }
    double running = 0;
    for (double w : log_weights) {
        running += std::exp(w - total);
        cumulative.push_back(running);
    }

    for (unsigned int attempt = 0; attempt < max_tries; ++attempt) {
        // Scaling by running absorbs rounding in the sum, and the search stops at the last
        // component whatever pick is.
        double const pick = rng->uniform() * running;
        unsigned int j = 0;
        while (j + 1 < cumulative.size() && cumulative[j] <= pick) ++j;
        double const distance = sd * std::sqrt(jags_rchisq(j + 1.0, rng));
        double const u = rng->uniform() < 0.5 ? delta - distance : delta + distance;
        double const bound = distance + std::fabs(delta);
        // Accept with probability (|u| / (|u - delta| + |delta|))^(2k).
        double const log_accept = bound > 0 ? power * (std::log(std::fabs(u)) - std::log(bound)) : 0;
        if (std::log(rng->uniform()) < log_accept) return location + u;
    }
    return nan;
}

double draw_student_t(double df, RNG *rng) {
    return rng->normal() / std::sqrt(jags_rchisq(df, rng) / df);
}

}  // namespace Quenmark
}  // namespace jags
