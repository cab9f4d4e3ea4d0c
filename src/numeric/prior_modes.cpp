/*
 * Closed-form peak positions of three prior densities: each function screens its parameters with
 * the predicates below, and the two nonlocal ones then split their formula so that intermediates
 * stay in range.
 */
#include "numeric/prior_modes.h"

#include "numeric/double_classes.h"

#include <cmath>
#include <limits>

namespace quenmark {
namespace prior_modes {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool positive_finite(double x) { return is_finite(x) && x > 0; }

bool valid_order(double order) { return is_finite(order) && order >= 1 && is_whole_number(order); }

}  // namespace

double invgamma_mode(double shape, double scale) {
    if (!positive_finite(shape) || !positive_finite(scale)) return nan;
    return scale / (shape + 1);
}

double moment_mode_distance(double tau, double order) {
    if (!positive_finite(tau) || !valid_order(order)) return nan;
    // Two square roots: 2 k tau itself may overflow.
    return std::sqrt(2 * order) * std::sqrt(tau);
}

double invmoment_mode_distance(double tau, double order, double df) {
    if (!positive_finite(tau) || !valid_order(order) || !positive_finite(df)) return nan;
    // In logs the power 1 / (2 order) becomes a division; order 1 and df 1 give a log ratio of 0
    // and so sqrt(tau).
    double const log_ratio = std::log(2 * order) - std::log1p(df);
    return std::sqrt(tau) * std::exp(log_ratio / (2 * order));
}

}  // namespace prior_modes
}  // namespace quenmark
