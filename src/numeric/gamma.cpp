#include "numeric/gamma.h"
#include "numeric/double_classes.h"

#include <cfloat>
#include <cmath>
#include <limits>

// JAGS's copy of R's nmath, in R's argument order. JRmath.h is not included:
// it #defines about 150 lower-case names (gamma, beta, ...) that would clash.
extern "C" {
double jags_pgamma(double x, double shape, double scale, int lower_tail, int log_p);
double jags_qgamma(double p, double shape, double scale, int lower_tail, int log_p);
double jags_dgamma(double x, double shape, double scale, int give_log);
double jags_lgammafn(double x);
double jags_log1pmx(double x);
}

namespace quenmark {
namespace gamma {

namespace {

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// jags_lgammafn prints "value out of range in 'lgamma'" above this and
// returns +inf, which every caller turns into NaN anyway; jags_qgamma prints
// the same for shapes above it.
constexpr double lgamma_overflow = 2.5327372760800758e305;

constexpr Probabilities all_nan = {quiet_nan, quiet_nan, quiet_nan, quiet_nan};



double lgamma_quiet(double x) { return x > lgamma_overflow ? quiet_nan : jags_lgammafn(x); }

// Shapes above lgamma_overflow, which the host cannot take (it prints and
// gives up). There the law is so narrow (sd / mean = a^-1/2 < 1e-152) that
// the leading term of Temme's uniform expansion is exact to the double:
// with d = y / a - 1,
//   log P(a, y) = a log1pmx(d) - log(-d) - log(2 pi a) / 2    (y < a),
//   log Q(a, y) = a log1pmx(d) - log(d) - log(2 pi a) / 2     (y > a),
// whose relative error is O(1 / (a d^2)), below 1e-270 for every double
// y != a, where P = Q = 1/2 to the double. (DLMF 8.12.3-8.12.4; log1pmx(d)
// = log(1 + d) - d keeps its digits for small d.)
constexpr double log_two_pi = 1.8378770664093453;

// log1pmx(d) = log(1 + d) - d at d = y / a - 1. Far below the shape, where
// d rounds to -1, it is taken through log_y instead: log(y / a) + 1 - y / a.
double huge_shape_log1pmx(double a, double log_y, double y) {
    if (y < 0.5 * a) return (log_y - std::log(a)) + (1 - y / a);
    return jags_log1pmx((y - a) / a);
}

// The tails of the leading term above, from d = y / a - 1 and l =
// log1pmx(d). Where a l overflows the tail lies below e^-DBL_MAX and its log
// is -inf, which is its exact double value.
Probabilities huge_shape_from(double a, double d, double l) {
    if (d == 0) return {minus_log_two, minus_log_two, 0.5, 0.5};
    double const log_tail = a * l - std::log(std::fabs(d)) - 0.5 * (log_two_pi + std::log(a));
    if (std::isnan(log_tail) || log_tail > minus_log_two) return all_nan;
    double const log_other = log1mexp(log_tail);
    double const tail = std::exp(log_tail), other = -std::expm1(log_tail);
    if (d < 0) return {log_tail, log_other, tail, other};
    return {log_other, log_tail, other, tail};
}

// The tails above lgamma_overflow, y finite (possibly 0 or subnormal, then
// known through log_y).
Probabilities huge_shape(double a, double log_y, double y) {
    return huge_shape_from(a, (y - a) / a, huge_shape_log1pmx(a, log_y, y));
}

// log(y^a e^-y / Gamma(a)) for a shape above lgamma_overflow, by Stirling's
// series, whose first omitted term 1 / (12 a) is below 1e-306.
double huge_shape_log_prefix(double a, double log_y, double y) {
    return a * huge_shape_log1pmx(a, log_y, y) + 0.5 * (std::log(a) - log_two_pi);
}

// log1pmx(d) at d = ratio - 1 for ratio = y / a: far below the shape through
// log(ratio), where d rounds towards -1.
double ratio_log1pmx(double ratio) {
    if (ratio < 0.5) return std::log(ratio) + (1 - ratio);
    return jags_log1pmx(ratio - 1);
}

// The host's qgamma ends with one Newton step on the log scale and stops up
// to about 1e-11 relative from the answer far in a tail (shape 3.5, log Q =
// -32.07: 1.5e-11), and at large shapes far out by much more (shape 1.6e24,
// log Q = -1.1e17: 5e-4). Newton steps in t = log y on the log of the same tail,
// with slope y g(y) / tail from the log prefix, finish the inversion; a step
// is kept only when it brings the tail closer to its target, so that the
// host's own rounding noise ends the steps.
constexpr int polish_steps = 8;

double one_log_tail(double a, double y, bool lower) {
    if (a > 0.5) return jags_pgamma(y, a, 1.0, lower ? 1 : 0, 1);
    Probabilities const r = tail_probabilities(a, std::log(y), y, quiet_nan);
    return lower ? r.log_lower : r.log_upper;
}

double polished_quantile(double log_p, double a, bool lower, double y) {
    double residual = one_log_tail(a, y, lower) - log_p;
    for (int step = 0; step < polish_steps && residual != 0 && is_finite(residual); ++step) {
        double const log_tail = log_p + residual;
        double const slope = std::exp(log_prefix(a, std::log(y), y, quiet_nan) - log_tail);
        double const dt = (lower ? -residual : residual) / slope;
        if (!(std::fabs(dt) < 0.25)) break;
        double const next = y + y * std::expm1(dt);
        if (!is_normal_positive(next) || next == y) break;
        double const r = one_log_tail(a, next, lower) - log_p;
        if (!(std::fabs(r) < std::fabs(residual))) break;
        y = next;
        residual = r;
    }
    return y;
}

// The quantile above lgamma_overflow, where the host cannot start. The
// smaller tail s is inverted through the leading term above,
//   log s = a log1pmx(d) - log|d| - log(2 pi a) / 2,
// solved by Newton steps in t = log(y / a) = log1p(d) on the quantile's
// side of the shape. Its relative error O(1 / (a d^2)) is below 1 / |log s|.
// Where |log s| <= a 2^-110 the quantile lies within 2^-54 a of the shape,
// that is on a itself to the double, and is returned as a.
// The same inversion serves every shape from 2^120 on: there the omitted
// terms move log y by at most 1 / (a^(1/2) (2 |log s|)^(3/2)) < 2^-60 for
// every |log s| >= 1/2.
constexpr double huge_quantile_shape = 0x1p120;

double huge_shape_log_quantile(double log_p, double a, bool lower_tail, double *y_out) {
    bool const given_smaller = log_p < minus_log_two;
    double const log_s = given_smaller ? log_p : log1mexp(log_p);
    bool const below = (lower_tail == given_smaller);
    double const c = 0.5 * (log_two_pi + std::log(a));
    // a d^2 / 2 ~ -log s, written so that 2 (-log s) cannot overflow.
    double const d0 = std::sqrt(2.0) * std::sqrt(-log_s / a);
    bool converged = !(-log_s > a * 0x1p-110);
    double t = 0;  // log(y / a)
    double y = a;
    if (!converged && below) {
        // Newton in t, in which the tail falls like e^(a t) far down.
        t = d0 < 0.5 ? std::log1p(-d0) : (log_s + c) / a - 1;
        for (int step = 0; step < 200 && !converged; ++step) {
            double const d = std::expm1(t);
            double const l = t < -0.5 ? t - d : jags_log1pmx(d);
            double const g = a * l - std::log(-d) - c - log_s;
            double const slope = -a * d - std::exp(t) / d;
            double next = t - g / slope;
            if (!(next < 0)) next = 0.5 * t;  // never across the shape
            converged = std::fabs(next - t) <= 0x1p-50 * std::fabs(t);
            t = next;
        }
        y = t < -0.5 ? a * std::exp(t) : a + a * std::expm1(t);
    } else if (!converged) {
        // Newton in d, in which the tail falls like e^(-a d) far up; the
        // function is concave, so the steps close in from above.
        double d = d0;
        for (int step = 0; step < 200 && !converged; ++step) {
            double const g = a * jags_log1pmx(d) - std::log(d) - c - log_s;
            double const slope = -a * (d / (1 + d)) - 1 / d;
            double next = d - g / slope;
            if (!(next > 0)) next = 0.5 * d;  // never across the shape
            converged = std::fabs(next - d) <= 0x1p-50 * d;
            d = next;
        }
        t = std::log1p(d);
        y = a + a * d;
    }
    if (!converged || !is_finite(t)) return quiet_nan;
    if (is_normal_positive(y)) {
        if (y_out) *y_out = y;
        return std::log(y);
    }
    return std::log(a) + t;
}

// Upper-tail quantile where the host gives up: its starting value
// overflows for -log_p above about 9.7e89. There y exceeds -log_p, and
// DLMF 8.11.2 gives
//   log Q(a, y) = (a - 1) log y - y - lgamma(a) + log S,
//   S = 1 + (a - 1) / y + (a - 1)(a - 2) / y^2 + ...,
// so y is the fixed point of y = -log_p + (a - 1) log y - lgamma(a) + log S.
// The answer is accepted when |a - 1| + 2 <= 2^-26 y: the map then contracts
// by 2^-26 or more, so that four steps from y = -log_p leave an error far
// below an ulp of y, and the omitted term of S is below 2^-78.
double far_upper_log_quantile(double log_p, double a, double *y_out) {
    double const l = -log_p;
    double const lg = lgamma_quiet(a);
    double y = l;
    for (int step = 0; step < 4; ++step) {
        double const r = (a - 1) / y;
        y = l + ((a - 1) * std::log(y) - lg + std::log1p(r + r * ((a - 2) / y)));
    }
    if (!(is_normal_positive(y) && std::fabs(a - 1) + 2 <= 0x1p-26 * y)) return quiet_nan;
    if (y_out) *y_out = y;
    return std::log(y);
}

// Between log(DBL_MAX) and range_threshold: true when y, bounded below by
// y0 = 2^1024 e^delta, leaves log Q(a, y) and the log prefix below -2^1024
// (the bound is derived in gamma.h), all scaled by 2^-1024. log_y less
// log_two_to_1024_up is exact (Sterbenz); the error is taken off rounding
// down. The factor 1 + 2^-40 and the 2^-1010 cover the rounding of
// log(y0 / a) + 1 and the bound's terms below 2^10.
bool small_enough_for_band(double a, double log_y, double error) {
    double const delta = std::nextafter((log_y - log_two_to_1024_up) - error, -infinity);
    if (!(delta > 0)) return false;
    double const scaled_a = std::ldexp(a, -1024);
    if (!(scaled_a <= 0.5 * std::exp(delta))) return false;  // y >= 2a
    double const growth = (log_y - error) - std::log(a) + 1;  // log(y0 / a) + 1, or above
    return scaled_a * growth * (1 + 0x1p-40) + 0x1p-1010 < std::expm1(delta);
}

// Saturation: log_y beyond the double range with a trusted error bound.
// Above range_threshold y exceeds every finite shape fifteen times over;
// below it the shape must be checked against y.
bool saturates(double a, double log_y, double error) {
    if (!(log_y > log_dbl_max)) return false;
    if (!(is_finite(error) && error >= 0)) return false;
    // A wider bound (log y = power t with a huge power) still decides when
    // log y less the bound lies above range_threshold.
    if (!(error < saturation_error_limit)) {
        return is_finite(log_y) && log_y - error > range_threshold;
    }
    // There y > 15 a for every finite shape, and both the upper tail and
    // the log prefix lie below -0.75 y (whether or not a log_y overflows).
    if (log_y > range_threshold) return is_finite(log_y);
    return small_enough_for_band(a, log_y, error);
}

// Both log tails from the host. The plain tail below 1/2 comes from its
// own log; the other is the complement of the opposite tail.
Probabilities from_pgamma(double a, double y) {
    double const lp = jags_pgamma(y, a, 1.0, 1, 1);
    double const lq = jags_pgamma(y, a, 1.0, 0, 1);
    if (std::isnan(lp) || std::isnan(lq) || lp > 0 || lq > 0 || !is_finite(lp) || !is_finite(lq)) {
        return all_nan;
    }
    double const lower = lp < minus_log_two ? std::exp(lp) : -std::expm1(lq);
    double const upper = lq < minus_log_two ? std::exp(lq) : -std::expm1(lp);
    return {lp, lq, lower, upper};
}

// y below DBL_MIN with a > 1/2: P(a, y) = y^a / Gamma(a + 1) to the
// double's precision.
Probabilities small_argument(double a, double log_y) {
    double const r = log_gamma_ratio(a);
    if (!is_finite(r)) return all_nan;
    double const lp = a * (log_y - r);
    if (std::isnan(lp) || lp > 0) return all_nan;
    return {lp, log1mexp(lp), std::exp(lp), -std::expm1(lp)};
}

// a <= 1/2, y <= 1. The order of the multiplications and divisions of
// each term is fixed, so the result is reproducible to the bit.
Probabilities lower_series(double a, double log_y, double y) {
    double t = -y / (a + 1);
    double s = t;
    for (int n = 1; n < lower_series_terms; ++n) {
        double const k = n;
        t = t * (-y) / (k + 1) * (a + k) / (a + k + 1);
        s += t;
    }
    double const f = a * s;
    double const g = std::fabs(f) < small_value_switch
                         ? (1 - 0.5 * f + f * f / 3 - 0.25 * (f * f * f)) * s
                         : std::log1p(f) / a;
    double const b = log_gamma_ratio(a) - log_y - g;
    if (!(is_finite(b) && b > 0)) return all_nan;
    double const m = a * b;
    double const o = -m;
    // log(1 - e^-m) = log m - m/2 + m^2/24 - ...; log m is split as
    // log a + log B so that a product a B below DBL_MIN cannot underflow.
    double const log_upper = m < small_value_switch
                                 ? std::log(a) + std::log(b) - 0.5 * m + m * m / 24
                                 : log1mexp(o);
    return {o, log_upper, std::exp(o), -std::expm1(o)};
}

// Subnormal shape, 1 < y <= DBL_MAX: Q(a, y) = a E1(y) (1 + O(a log y)),
// the O-term below 1e-305, so Q(a, y) / a is the same for every shape that
// small. It is taken from the host at tiny_reference_shape, where that
// ratio is exact to 1e-268 and the host is on ground it is used on anyway.
constexpr double tiny_reference_shape = 0x1p-900;

Probabilities tiny_shape(double a, double y) {
    double const log_ratio = jags_pgamma(y, tiny_reference_shape, 1.0, 0, 1) -
                             std::log(tiny_reference_shape);
    double const log_upper = log_ratio + std::log(a);
    if (!(log_upper < minus_log_two)) return all_nan;
    return {log1mexp(log_upper), log_upper, -std::expm1(log_upper), std::exp(log_upper)};
}

}  // namespace

double log_gamma_ratio(double x) {
    if (!is_finite(x) || x <= 0) return quiet_nan;
    if (x > 0.5) {
        double const r = lgamma_quiet(1 + x) / x;
        return is_finite(r) ? r : quiet_nan;
    }
    double s = log_gamma_series[log_gamma_series_length - 1];
    for (int k = log_gamma_series_length - 2; k >= 0; --k) s = s * x + log_gamma_series[k];
    return -std::log1p(x) / x + one_minus_euler + x * s;
}

Probabilities tail_probabilities(double a, double log_y, double y, double error) {
    if (log_y == -infinity) return {-infinity, -0.0, 0, 1};
    if (log_y == infinity) return {0, -infinity, 1, -0.0};
    if (saturates(a, log_y, error)) return {0, -infinity, 1, 0};
    double const yy = is_normal_positive(y) ? y : std::exp(log_y);
    if (a > 0.5) {
        if (!is_finite(yy)) return all_nan;
        if (a > lgamma_overflow) return huge_shape(a, log_y, yy);
        if (log_y < log_dbl_min) return small_argument(a, log_y);
        return from_pgamma(a, yy);
    }
    if (log_y <= 0) return lower_series(a, log_y, yy);
    if (!is_finite(yy)) return all_nan;
    if (a >= DBL_MIN) return from_pgamma(a, yy);
    return tiny_shape(a, yy);
}

Probabilities probabilities(double a, double log_y, double y, double error) {
    if (!is_finite(a) || !(a > 0) || std::isnan(log_y)) return all_nan;
    return tail_probabilities(a, log_y, y, error);
}

double log_prefix(double a, double log_y, double y, double error) {
    if (!is_finite(a) || !(a > 0) || !is_finite(log_y)) return quiet_nan;
    if (saturates(a, log_y, error)) return -infinity;
    double const yy = is_normal_positive(y) ? y : std::exp(log_y);
    if (!is_finite(yy)) return quiet_nan;
    double r;
    if (a <= 0.5) {
        r = (log_y - log_gamma_ratio(a)) * a + std::log(a) - yy;
    } else if (a > lgamma_overflow) {
        r = huge_shape_log_prefix(a, log_y, yy);
    } else if (yy >= DBL_MIN) {
        r = jags_dgamma(yy, a, 1.0, 1) + log_y;
    } else {
        r = a * log_y - yy - lgamma_quiet(a);
    }
    // Every term is finite, so -inf is a sum below -DBL_MAX: a density of 0
    // whose log is -inf in double precision, not a failure.
    return is_finite(r) || r == -infinity ? r : quiet_nan;
}

Probabilities huge_shape_probabilities(double a, double ratio) {
    if (!(a >= huge_ratio_shape && is_finite(a)) || !is_normal_positive(ratio)) return all_nan;
    return huge_shape_from(a, ratio - 1, ratio_log1pmx(ratio));
}

double huge_shape_log_prefix_at(double a, double ratio) {
    if (!(a >= huge_ratio_shape && is_finite(a)) || !is_normal_positive(ratio)) return quiet_nan;
    double const r = a * ratio_log1pmx(ratio) + 0.5 * (std::log(a) - log_two_pi);
    return is_finite(r) || r == -infinity ? r : quiet_nan;
}

double log_quantile(double log_p, double a, bool lower_tail, double *y_out, double *ratio_out) {
    if (y_out) *y_out = quiet_nan;
    if (ratio_out) *ratio_out = quiet_nan;
    if (!is_finite(a) || !(a > 0) || std::isnan(log_p) || log_p > 0) return quiet_nan;
    if (log_p == -infinity) return lower_tail ? -infinity : infinity;
    if (log_p == 0) return lower_tail ? infinity : -infinity;
    // Above lgamma_overflow jags_qgamma prints "value out of range in
    // 'lgamma'" (its starting value needs lgamma(a)); the library never
    // prints. From huge_quantile_shape on, the asymptotic inversion is exact
    // to the double, while the host's steps may stop far from the answer
    // (2.6% off at a = 5e299, log p = -1e300).
    if (a >= huge_quantile_shape) return huge_shape_log_quantile(log_p, a, lower_tail, y_out);
    // The host is handed the smaller tail: next to probability 1 a log
    // probability carries the complement's digits (log p = -1e-300 is
    // 1 - 1e-300), which the host, working from p, would lose.
    bool const flip = log_p > minus_log_two;
    double const lp = flip ? log1mexp(log_p) : log_p;
    bool const lower = flip ? !lower_tail : lower_tail;
    // Far in the upper tail the asymptotic form is exact to the double
    // wherever it applies, while the host's Newton steps stop short of it.
    if (!lower && -lp > 0x1p27 * (std::fabs(a - 1) + 2)) {
        double const far = far_upper_log_quantile(lp, a, y_out);
        if (!std::isnan(far)) return far;
    }
    double const q = jags_qgamma(lp, a, 1.0, lower ? 1 : 0, 1);
    if (is_normal_positive(q)) {
        double const y = polished_quantile(lp, a, lower, q);
        if (y_out) *y_out = y;
        return std::log(y);
    }
    // A NaN or infinite q is the host giving up (its starting value
    // overflows), not an answer: the upper tail is then answered from its
    // asymptotic form, the lower tail by the expansion below when it is exact.
    bool const host_gave_up = !is_finite(q);
    if (host_gave_up && !lower) return far_upper_log_quantile(lp, a, y_out);
    if (!host_gave_up && q < 0) return quiet_nan;
    double const lpl = lower ? lp : log1mexp(lp);
    double const r = log_gamma_ratio(a);
    if (is_finite(lpl) && lpl < 0 && is_finite(r)) {
        double const v = lpl / a + r;
        if (v <= quantile_expansion_limit) {
            if (ratio_out) *ratio_out = r;
            return v;
        }
    }
    return quiet_nan;
}

double log_interval_mass(double a, double log_lo, double log_hi, double error_lo,
                         double error_hi) {
    if (std::isnan(log_lo) || std::isnan(log_hi) || log_lo > log_hi) return quiet_nan;
    if (log_lo == log_hi) return -infinity;
    double lpl = quiet_nan, lql = quiet_nan, lpu = quiet_nan, lqu = quiet_nan;
    if (is_finite(a) && a > 0) {
        Probabilities const lo = tail_probabilities(a, log_lo, -1, error_lo);
        Probabilities const hi = tail_probabilities(a, log_hi, -1, error_hi);
        lpl = lo.log_lower;
        lql = lo.log_upper;
        lpu = hi.log_lower;
        lqu = hi.log_upper;
    }
    double const lower_diff = logdiffexp(lpu, lpl);
    double const upper_diff = logdiffexp(lql, lqu);
    double const middle = log1mexp(logaddexp(lpl, lqu));
    double candidates[3];
    if (lpu <= minus_log_two) {
        candidates[0] = lower_diff;
        candidates[1] = upper_diff;
        candidates[2] = quiet_nan;
    } else if (lql <= minus_log_two) {
        candidates[0] = upper_diff;
        candidates[1] = lower_diff;
        candidates[2] = quiet_nan;
    } else {
        candidates[0] = middle;
        candidates[1] = lower_diff;
        candidates[2] = upper_diff;
    }
    for (double const c : candidates) {
        if (is_finite(c)) return c;
    }
    // The upper tail at the lower end, or the lower tail at the upper end,
    // lies below e^-DBL_MAX (saturated, or its log overflowed): the mass is
    // smaller still, and its log is -inf in double precision.
    if (lql == -infinity || lpu == -infinity) return -infinity;
    return quiet_nan;
}

double interval_log_quantile(double log_p, double a, double log_lo, double log_hi,
                             double error_lo, double error_hi) {
    if (std::isnan(log_p) || log_p > 0 || !(log_lo < log_hi)) return quiet_nan;
    if (log_p == -infinity) return log_lo;
    if (log_p == 0) return log_hi;
    double const g = log_interval_mass(a, log_lo, log_hi, error_lo, error_hi);
    if (std::isnan(g) || g == infinity) return quiet_nan;
    double h = quiet_nan, l = quiet_nan;
    if (is_finite(a) && a > 0) {
        h = tail_probabilities(a, log_lo, -1, error_lo).log_lower;
        l = tail_probabilities(a, log_hi, -1, error_hi).log_upper;
    }
    if (g == -infinity) {
        // A mass below the double range (see log_interval_mass). Beyond
        // the saturation point the density falls by e^-y per unit of log y,
        // y > 2^1024, so all the mass lies within e^-709 of log_lo; at the
        // other end the lower tail grows like y^a with a P(hi) below
        // e^-DBL_MAX, so it lies within |log u| / a of log_hi. Either is
        // below an ulp of the bound.
        double const log_q_lo = tail_probabilities(a, log_lo, -1, error_lo).log_upper;
        if (log_q_lo == -infinity) return log_lo;
        double const log_p_hi = tail_probabilities(a, log_hi, -1, error_hi).log_lower;
        if (log_p_hi == -infinity) return log_hi;
        return quiet_nan;
    }
    double const m = logaddexp(h, log_p + g);
    double const o = logaddexp(l, log1mexp(log_p) + g);
    double const r = !std::isnan(m) && (std::isnan(o) || m <= o)
                         ? log_quantile(m, a, true, nullptr, nullptr)
                         : log_quantile(o, a, false, nullptr, nullptr);
    if (log_lo < r && r < log_hi) return r;
    // The exact answer lies in the interval; a computed one on or past a
    // bound is the answer rounded onto that bound.
    if (std::isnan(r)) return quiet_nan;
    return r <= log_lo ? log_lo : log_hi;
}

}  // namespace gamma
}  // namespace quenmark
