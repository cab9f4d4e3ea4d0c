#include "numeric/invgamma.h"

#include "numeric/double_classes.h"
#include "numeric/gamma.h"
#include "numeric/range.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace quenmark {
namespace invgamma {

namespace {

double const nan = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

// y / a = s / (x a) when y = s / x lies beyond the double range and the
// shape is huge: there log Q and the log density are of the size of a (up
// to -1.5e308 at y = 3a), and log y, rounded to about 1e-13, would carry
// that error times a; the ratio keeps the input's precision. NaN when it
// does not apply.
double huge_shape_ratio(double x, double shape, double scale, double log_y, double y) {
    if (is_normal_positive(y) || !(log_y > gamma::log_dbl_max)) return nan;
    if (!(shape >= gamma::huge_ratio_shape)) return nan;
    return gamma::range::scaled_quotient(scale, 1.0, x, shape, 0);
}

}  // namespace

bool valid_parameters(double shape, double scale) {
    return is_finite(shape) && shape > 0 && is_finite(scale) && scale > 0;
}

double mode(double shape, double scale) {
    return valid_parameters(shape, scale) ? scale / (shape + 1) : nan;
}

double log_density(double x, double shape, double scale) {
    if (!valid_parameters(shape, scale)) return -inf;
    if (std::isnan(x)) return nan;
    if (x <= 0 || x == inf) return -inf;
    double y, error;
    double const log_y = gamma::range::log_scale_ratio(x, scale, &y, &error);
    // The density is y^a e^-y / Gamma(a) / x, with y = s / x.
    double const ratio = huge_shape_ratio(x, shape, scale, log_y, y);
    if (!std::isnan(ratio)) return gamma::huge_shape_log_prefix_at(shape, ratio) - std::log(x);
    return gamma::log_prefix(shape, log_y, y, error) - std::log(x);
}

double cdf(double x, double shape, double scale, bool lower_tail, bool log_p) {
    if (!valid_parameters(shape, scale) || std::isnan(x)) return nan;
    bool at_zero_side = x <= 0;
    if (at_zero_side || x == inf) {
        // The lower tail is 0 at x <= 0 and 1 at +Inf.
        bool const is_one = (lower_tail != at_zero_side);
        return is_one ? (log_p ? 0.0 : 1.0) : (log_p ? -inf : 0.0);
    }
    double y, error;
    double const log_y = gamma::range::log_scale_ratio(x, scale, &y, &error);
    if (std::isnan(log_y)) return nan;
    double const ratio = huge_shape_ratio(x, shape, scale, log_y, y);
    gamma::Probabilities const r = std::isnan(ratio)
                                       ? gamma::tail_probabilities(shape, log_y, y, error)
                                       : gamma::huge_shape_probabilities(shape, ratio);
    if (lower_tail) return log_p ? r.log_upper : r.upper;
    return log_p ? r.log_lower : r.lower;
}

double quantile(double p, double shape, double scale, bool lower_tail, bool log_p) {
    if (!valid_parameters(shape, scale) || std::isnan(p)) return nan;
    double log_prob;
    if (log_p) {
        if (p > 0) return nan;
        if (p == -inf) return lower_tail ? 0.0 : inf;
        if (p == 0) return lower_tail ? inf : 0.0;
        log_prob = p;
    } else {
        if (p < 0 || p > 1) return nan;
        if (p == 0) return lower_tail ? 0.0 : inf;
        if (p == 1) return lower_tail ? inf : 0.0;
        log_prob = std::log(p);
    }
    // A lower tail of X is an upper tail of y = s / X.
    double y;
    double const log_y = gamma::log_quantile(log_prob, shape, !lower_tail, &y, nullptr);
    if (is_finite(y)) return scale / y;
    return std::exp(std::log(scale) - log_y);
}

double rng(double u, double shape, double scale) {
    double const clamped = clamp_uniform(u);
    return quantile(clamped, shape, scale, false, false);
}

double log_interval_mass(double shape, double scale, double lo, double hi) {
    if (!valid_parameters(shape, scale) || std::isnan(lo) || std::isnan(hi)) return nan;
    if (hi <= 0 || lo >= hi) return -inf;
    // [lo, hi] in x is [s/hi, s/lo] in y; lo <= 0 maps to log y = +Inf.
    double error_hi, error_lo;
    double const log_y_of_hi = gamma::range::log_scale_ratio(hi, scale, nullptr, &error_hi);
    double const log_y_of_lo = gamma::range::log_scale_ratio(lo, scale, nullptr, &error_lo);
    return gamma::log_interval_mass(shape, log_y_of_hi, log_y_of_lo, error_hi, error_lo);
}

double truncated_quantile(double u, double shape, double scale, double lo, double hi) {
    if (!valid_parameters(shape, scale) || std::isnan(u) || u < 0 || u > 1 || !(lo < hi)) {
        return nan;
    }
    if (u == 0) return lo >= 0 ? lo : 0.0;
    if (u == 1) return hi;
    double error_hi, error_lo;
    double const log_y_of_hi = gamma::range::log_scale_ratio(hi, scale, nullptr, &error_hi);
    double const log_y_of_lo = gamma::range::log_scale_ratio(lo, scale, nullptr, &error_lo);
    // The fraction u measured from lo is the fraction 1 - u measured from
    // the gamma interval's lower end s / hi.
    double const log_y = gamma::interval_log_quantile(std::log1p(-u), shape, log_y_of_hi,
                                                      log_y_of_lo, error_hi, error_lo);
    // A quantile on a bound of the gamma interval is that end itself, not
    // its image through the logarithms.
    if (log_y == log_y_of_hi && is_finite(hi)) return hi;
    if (log_y == log_y_of_lo && lo > 0) return lo;
    double const x = std::exp(std::log(scale) - log_y);
    if (is_finite(x) && x > 0 && lo < x && x < hi) return x;
    if (std::isnan(x)) return nan;
    // The exact quantile lies inside; rounding put it on or past an end, which
    // is then the answer. At 0 and at +Inf the density is 0, so there the
    // nearest double inside the support stands in for the end.
    double const start = std::fmax(lo, 0.0);  // where the support inside [lo, hi] begins
    if (x <= start) return start > 0 ? start : std::numeric_limits<double>::denorm_min();
    return hi == inf ? DBL_MAX : hi;
}

}  // namespace invgamma
}  // namespace quenmark
