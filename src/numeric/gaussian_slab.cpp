#include "numeric/gaussian_slab.h"

#include "numeric/double_classes.h"
#include "numeric/log_space.h"

#include <cmath>
#include <limits>

namespace quenmark {
namespace gaussian_slab {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double ln2 = 0.6931471805599453;

// log (2k - 1)!! = log (2k)! - k log 2 - log k!
double log_double_factorial_odd(double k) {
    return std::lgamma(2 * k + 1) - k * ln2 - std::lgamma(k + 1);
}

bool valid_likelihood(double linear, double quadratic) {
    return is_finite(linear) && is_finite(quadratic) && quadratic >= 0;
}

Conditional invalid() { return {nan, nan, nan}; }

}  // namespace

double log_binomial(double n, double k) {
    return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1);
}

double log_even_moment(double delta, double variance, double order) {
    if (!is_finite(delta) || !is_finite(variance) || variance <= 0 || !is_finite(order) ||
        order < 0 || !is_whole_number(order)) {
        return nan;
    }
    double const log_delta = std::log(std::fabs(delta));
    double const log_variance = std::log(variance);
    double total = -std::numeric_limits<double>::infinity();
    for (double k = 0; k <= order; ++k) {
        double const power = 2 * (order - k);
        // delta = 0 leaves only the term without delta.
        if (power > 0 && delta == 0) continue;
        double const term = log_binomial(2 * order, 2 * k) + (power > 0 ? power * log_delta : 0) +
                            k * log_variance + log_double_factorial_odd(k);
        total = gamma::logaddexp(total, term);
    }
    return total;
}

Conditional normal_slab(double prior_mean, double prior_precision, double linear,
                        double quadratic) {
    if (!is_finite(prior_mean) || !is_finite(prior_precision) || prior_precision <= 0 ||
        !valid_likelihood(linear, quadratic)) {
        return invalid();
    }
    // The completed square, p0 m^2 / 2 and its like taken out exactly: a
    // form centred at m adds two terms of size quadratic m^2 / 2 that cancel
    // when the data put T far from m, losing all digits of a marginal of
    // moderate size.
    double const precision = prior_precision + quadratic;
    double const share = prior_precision / precision;
    double const mean = share * prior_mean + linear / precision;
    double const log_marginal = 0.5 * std::log(share) +
                                0.5 * linear * (linear / precision + 2 * share * prior_mean) -
                                0.5 * share * quadratic * prior_mean * prior_mean;
    return {mean, precision, log_marginal};
}

Conditional moment_slab(double location, double tau, double order, double linear,
                        double quadratic) {
    if (!is_finite(location) || !is_finite(tau) || tau <= 0 || !is_finite(order) || order < 1 ||
        !is_whole_number(order) || !valid_likelihood(linear, quadratic)) {
        return invalid();
    }
    Conditional c = normal_slab(location, 1 / tau, linear, quadratic);
    // The slab is N(location, tau) (T - location)^(2k) / (tau^k (2k - 1)!!).
    // The mean's distance from the location directly, not as a difference
    // of two numbers near the location.
    double const delta = (linear - quadratic * location) / c.precision;
    double const weight = log_even_moment(delta, 1 / c.precision, order) -
                          order * std::log(tau) - log_double_factorial_odd(order);
    c.log_marginal += weight;
    if (!std::isfinite(c.log_marginal)) return invalid();
    return c;
}

}  // namespace gaussian_slab
}  // namespace quenmark
