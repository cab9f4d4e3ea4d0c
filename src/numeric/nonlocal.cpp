#include "numeric/nonlocal.h"

#include "numeric/double_classes.h"
#include "numeric/gamma.h"
#include "numeric/narrow_interval.h"
#include "numeric/range.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace quenmark {
namespace nonlocal {

namespace {

double const nan = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

// Each side of the location holds half the mass, so log T - ln 2 is the log
// of one outer tail, and a probability below 1/2 (a log probability below
// -ln 2) lies on the lower side.
double const ln2 = gamma::log_two;


// Linear-scale probabilities closer than this to 1/2 take their quantile
// from the exact p - 1/2. Farther out the rounding of log p + ln 2 costs at
// most 1e-14 relative in the quantile, and those results are kept as they
// were.
double const near_median = 0x1p-10;

// sqrt(2), for the moment prior's distance sqrt(2 tau y).
double const sqrt2 = 1.4142135623730951;

// Limits of 0.5 log(tau) within which an overflowed first term -lt / df of
// the small-quantile distance decides the result alone: the other two terms
// are then bounded, so the distance is infinite rather than undefined.
double const min_half_log_tau = -372.2200359606906;
double const max_half_log_tau = 354.891356446692;

// Pieces of a truncated quantile at most this wide in log y are placed by
// quadrature.
double const narrow_log_width = 0.0625;


bool valid(double location, double tau, double order, double df, bool inverse) {
    return inverse ? valid_invmoment_parameters(location, tau, order, df)
                   : valid_common_parameters(location, tau, order);
}

// Gamma shape of the transformed variable on one side.
double shape(double order, double df, bool inverse) {
    return inverse ? df / order * 0.5 : order + 0.5;
}

// What becomes of a value whose distance from the location is lost in
// rounding (location -+ distance == location).
enum class OnLocation {
    refuse,    // NaN: the callers settle it themselves (truncated quantiles)
    location,  // a quantile: the location is then the double nearest the answer
    step_off,  // a draw: the nearest double on its side, where the density is not 0
};

double step_from(double location, double distance, bool below,
                 OnLocation on_location = OnLocation::refuse) {
    double const x = below ? location - distance : location + distance;
    if (x != location) return x;
    switch (on_location) {
        case OnLocation::location:
            return location;
        case OnLocation::step_off:
            return std::nextafter(location, below ? -inf : inf);
        case OnLocation::refuse:
            break;
    }
    return nan;
}

// y^(1 / (2 order)). The exponent 0.5 / order is rounded; its remainder
// (1 - 2 order e) / (2 order), exact through fma, is applied apart, since
// the rounding of e alone costs |log y| 2^-53 / order relative (5e-15 at
// order 3, y = 1e244).
double root_of_order(double y, double order) {
    double const e = 0.5 / order;
    double const h = std::pow(y, e);
    double const remainder = std::fma(-e, 2 * order, 1.0) / (2 * order);
    return remainder == 0 ? h : h * std::exp(std::log(y) * remainder);
}

// e^w sqrt(tau) (e^w sqrt(2 tau) for the moment prior): the distance from
// the log of its ratio to the scale, kept apart from log(tau), whose
// rounding would cost |log tau| 2^-53 relative; through the logs where the
// product leaves the double range.
double scaled_distance(double w, double tau, bool inverse) {
    double const root_tau = inverse ? std::sqrt(tau) : std::sqrt(tau) * sqrt2;
    double const d = root_tau * std::exp(w);
    if (is_normal_positive(d) && is_normal_positive(root_tau)) return d;
    return std::exp(w + (inverse ? 0.5 * std::log(tau) : 0.5 * (std::log(tau) + ln2)));
}

// x from the log of its gamma variable; y is the gamma value itself when the
// caller has it as a normal double, which gives the distance more directly.
double from_log_argument(double lq, double location, double tau, double order, bool inverse,
                         bool below, double y, OnLocation on_location = OnLocation::refuse) {
    if (std::isnan(lq)) return nan;
    double distance = inverse ? scaled_distance(-0.5 * (lq / order), tau, true)
                              : scaled_distance(0.5 * lq, tau, false);
    if (is_normal_positive(y)) {
        if (inverse) {
            double const h = root_of_order(y, order);
            if (is_normal_positive(h)) distance = std::sqrt(tau) / h;
        } else {
            double const h = std::sqrt(y) * sqrt2;
            if (is_normal_positive(h)) distance = std::sqrt(tau) * h;
        }
    }
    return step_from(location, distance, below, on_location);
}

// Inverse moment x when the gamma quantile came from the small-quantile
// expansion log y = lt / a + ratio; then
//     log distance = -lt / df - 0.5 ratio / order + 0.5 log(tau),
// which stays finite where y itself underflows.
double from_small_quantile(double lt, double ratio, double location, double tau, double order,
                           double df, bool below, OnLocation on_location = OnLocation::refuse) {
    double const t1 = -lt / df;
    double const t2 = -(ratio / order) * 0.5;
    double const t3 = 0.5 * std::log(tau);
    if (t1 == inf && is_finite(lt) && lt < 0 && df > 0 && ratio <= 0 && is_finite(t2) &&
        t2 >= 0 && t3 >= min_half_log_tau) {
        if (t3 > max_half_log_tau) return nan;
        return below ? -inf : inf;
    }
    double const s = t1 + t3 + t2;
    if (!is_finite(s)) return nan;
    double const w = t1 + t2;
    double const distance = is_finite(w) ? scaled_distance(w, tau, true) : std::exp(s);
    return step_from(location, distance, below, on_location);
}

// The quantile at a linear-scale p within near_median of 1/2, from the
// exact inner mass inner = |2p - 1| = 1 - T, that is the gamma tail on the
// location's side of y: P(a, y) for the moment prior, Q(a, y) for the
// inverse moment prior. The route through log T = log p + ln 2 would carry
// the rounding of that sum, about 1e-16 absolute, into 1 - T as a relative
// error of 3e-17 / |p - 1/2|.
double near_median_quantile(double inner, double location, double tau, double order, double df,
                            bool below, bool inverse) {
    double const log_inner = std::log(inner);
    double y, ratio;
    if (!inverse) {
        double const lq = gamma::log_quantile(log_inner, order + 0.5, true, &y, &ratio);
        return from_log_argument(lq, location, tau, order, false, below, y,
                                 OnLocation::location);
    }
    double const lq = gamma::log_quantile(log_inner, df / order * 0.5, false, &y, &ratio);
    if (is_finite(ratio)) {
        return from_small_quantile(gamma::log1mexp(log_inner), ratio, location, tau, order, df,
                                   below, OnLocation::location);
    }
    return from_log_argument(lq, location, tau, order, true, below, y, OnLocation::location);
}

// log y of one end of a one-sided piece. The location is y = 0 for the
// moment prior and y = +Inf for the inverse moment prior, with no error.
double end_log_argument(double e, double location, double tau, double order, bool inverse,
                        double *error) {
    *error = nan;
    if (e == location) return inverse ? inf : -inf;
    return gamma::range::nonlocal_log_argument(e, location, tau, order, inverse, nullptr, error);
}

// A piece [b1, b2] on one side of the location with two finite ends other
// than the location, as an interval of log y for the quadrature of the
// gamma engine. Its width in log y is formed from the ends' distances d to
// the location, 2 c log(1 + (b2 - b1) / d_near) (c = 1 for the moment
// prior, the order for the inverse moment prior), so that it keeps its
// digits where the two logs round to the same double.
struct PieceGeometry {
    gamma::LogInterval interval;
    double e_lo, d_lo;  // the end with the smaller y, and its distance
    double e_hi, d_hi;
    double side;        // +1 right of the location, -1 left of it
    double c;
    double log_width;   // log of the width in log y, which may underflow
    double log_relative_width;  // log of log(d_far / d_near)
};

// True when the log density of t changes by less than 2^-60 across the
// piece: then the mass is the density at an end times the width, and the
// quantile is linear in x (the density of x, f(t) 2 c / d, changes by no
// more, d changing by the factor e^(width / 2c)).
bool flat_piece(double a, PieceGeometry const &g) {
    // |a - y| <= 2 max(a, y), and y is largest at the upper end.
    double const log_slope = std::fmax(std::log(a), g.interval.log_y_hi) + ln2;
    double const log_tiny = -41.58883083359672;  // log 2^-60
    return g.log_width + log_slope < log_tiny && g.log_relative_width < log_tiny;
}

// True when the piece is narrow in x on the scale of its distance from the
// location: the logs of y at its ends then carry rounding errors (c ulps of
// log(tau / d^2) for the inverse moment prior) that a difference of tails
// or an x rebuilt from log y cannot shed, while offsets from an end keep
// their digits.
bool narrow_in_distance(PieceGeometry const &g) {
    return g.log_relative_width < -6.931471805599453;  // log 2^-10
}

bool piece_geometry(double b1, double b2, double location, double tau, double order,
                    bool inverse, PieceGeometry *g) {
    if (!is_finite(b1) || !is_finite(b2) || !(b1 < b2) || b1 == location || b2 == location ||
        (b1 < location) != (b2 < location)) {
        return false;
    }
    bool const right = b1 > location;
    double const near = right ? b1 : b2, far = right ? b2 : b1;
    double const width_x = b2 - b1;
    if (!is_finite(width_x)) return false;
    double const d_near = std::fabs(near - location), d_far = std::fabs(far - location);
    // The relative width, and its log without forming it: it may lie below
    // the double range. Below 2^-50 log1p(ratio) is ratio to the double.
    double const log_ratio =
        is_finite(d_near) ? std::log(width_x) - std::log(d_near)
                          : std::log(width_x) - gamma::log_abs_diff(near, location);
    double const ratio = is_finite(d_near) ? width_x / d_near : std::exp(log_ratio);
    g->c = inverse ? order : 1;
    g->log_relative_width = ratio < 0x1p-50 ? log_ratio : std::log(std::log1p(ratio));
    g->log_width = std::log(2 * g->c) + g->log_relative_width;
    double const width = 2 * g->c * std::log1p(ratio);
    if (!is_finite(width) || !is_finite(g->log_width)) return false;
    double y_near = nan, y_far = nan;
    double const t_near =
        gamma::range::nonlocal_log_argument(near, location, tau, order, inverse, &y_near, nullptr);
    double const t_far =
        gamma::range::nonlocal_log_argument(far, location, tau, order, inverse, &y_far, nullptr);
    if (std::isnan(t_near) || std::isnan(t_far)) return false;
    if (std::isnan(y_near)) y_near = std::exp(t_near);
    if (std::isnan(y_far)) y_far = std::exp(t_far);
    // y grows away from the location for the moment prior, toward it for
    // the inverse moment prior.
    if (inverse) {
        g->interval = {t_far, y_far, t_near, y_near, width};
        g->e_lo = far, g->d_lo = d_far, g->e_hi = near, g->d_hi = d_near;
    } else {
        g->interval = {t_near, y_near, t_far, y_far, width};
        g->e_lo = near, g->d_lo = d_near, g->e_hi = far, g->d_hi = d_far;
    }
    g->side = right ? 1 : -1;
    return true;
}

// The x at a point of the piece given as an offset in log y from one end.
double x_at_offset(PieceGeometry const &g, gamma::IntervalPoint const &point, double location,
                   bool inverse) {
    double const e = point.from_upper ? g.e_hi : g.e_lo;
    double const d = point.from_upper ? g.d_hi : g.d_lo;
    // Up in log y the distance grows for the moment prior and shrinks for
    // the inverse moment prior; down the other way.
    bool const grows = point.from_upper == inverse;
    double const change = std::expm1((grows ? 0.5 : -0.5) * (point.offset / g.c));
    double const step = is_finite(d) ? d * change
                                     : std::copysign(std::exp(gamma::log_abs_diff(e, location) +
                                                              std::log(std::fabs(change))),
                                                     change);
    return e + g.side * step;
}

// log mass of [b1, b2], b1 < b2, on one side of the location (an end may be
// the location itself). Where the interval is narrow on the scale of the law
// (its log density changes by at most 1 across it), or the difference of
// the two tails has no finite value, its mass is the quadrature of the
// density: there the tails agree to the digits that their difference needs.
double side_log_mass(double b1, double b2, double location, double tau, double order,
                     double df, bool inverse) {
    double error1, error2;
    double const l1 = end_log_argument(b1, location, tau, order, inverse, &error1);
    double const l2 = end_log_argument(b2, location, tau, order, inverse, &error2);
    if (std::isnan(l1) || std::isnan(l2)) return nan;
    double const a = shape(order, df, inverse);
    double const mass = l1 <= l2 ? gamma::log_interval_mass(a, l1, l2, error1, error2)
                                 : gamma::log_interval_mass(a, l2, l1, error2, error1);
    PieceGeometry g;
    if (piece_geometry(b1, b2, location, tau, order, inverse, &g) &&
        (!is_finite(mass) || gamma::narrow_on_law_scale(a, g.interval) || flat_piece(a, g) ||
         narrow_in_distance(g))) {
        gamma::LogInterval const &iv = g.interval;
        if (flat_piece(a, g)) {
            double const f = gamma::log_prefix(a, iv.log_y_lo, iv.y_lo, nan);
            if (!std::isnan(f)) return f + g.log_width - ln2;
        }
        double const q = gamma::quadrature_log_mass(a, iv);
        if (!std::isnan(q)) return q - ln2;
    }
    return mass - ln2;
}

// A truncated quantile whose exact value lies inside its piece but that
// rounding put on or past an end (x NaN: the distance from the location was
// lost): the answer is that end. The density is 0 at the location and at an
// infinite end, so there the nearest double inside stands in for it.
double onto_piece_end(double x, double piece_lo, double piece_hi, double location, bool below) {
    double const end = std::isnan(x) ? location : x <= piece_lo ? piece_lo : piece_hi;
    if (end == location) {
        double const inside = std::nextafter(location, below ? -inf : inf);
        return std::fmin(std::fmax(inside, piece_lo), piece_hi);
    }
    if (!is_finite(end)) return end > 0 ? DBL_MAX : -DBL_MAX;
    return end;
}

// Error of the rounded sum s = a + b (Knuth's two-sum): 0 exactly when the
// sum is exact.
double two_sum_error(double a, double b, double s) {
    double const bb = s - a;
    return (a - (s - bb)) + (b - bb);
}

// True when location is exactly the midpoint of [lo, hi]: then the median
// of the truncated law is the location by symmetry, while the general route
// would have to resolve a quantile at distance 0.
bool centred_on(double lo, double hi, double location) {
    if (lo == -inf && hi == inf) return true;
    if (!is_finite(lo) || !is_finite(hi)) return false;
    double const half_lo = 0.5 * lo;
    double const half_hi = 0.5 * hi;
    if (half_lo * 2 == lo && half_hi * 2 == hi) {
        double const s = half_lo + half_hi;
        return two_sum_error(half_lo, half_hi, s) == 0 && s == location;
    }
    // Halving lost a bit of a subnormal end; the ends are then small enough
    // for their sum to be compared with 2 location.
    double const s = lo + hi;
    return two_sum_error(lo, hi, s) == 0 && s == 2 * location;
}

// y / a = (x - m)^2 / (2 tau a) for the moment prior when y lies beyond the
// double range and the shape is huge (an order of 2^120 or more), where the
// rounding of log y would cost a relative 1e-13 of answers as large as a.
// NaN when it does not apply.
double huge_order_ratio(double x, double location, double tau, double a, double log_y,
                        double y, bool inverse) {
    if (inverse || is_normal_positive(y) || !(log_y > gamma::log_dbl_max)) return nan;
    if (!(a >= gamma::huge_ratio_shape)) return nan;
    double const d = std::fabs(x - location);
    if (is_finite(d)) return gamma::range::scaled_quotient(d, d, tau, a, -1);
    double const half = std::fabs(0.5 * x - 0.5 * location);
    return gamma::range::scaled_quotient(half, half, tau, a, 1);
}

double nonlocal_log_density(double x, double location, double tau, double order, double df,
                            bool inverse) {
    if (!valid(location, tau, order, df, inverse)) return -inf;
    if (std::isnan(x)) return nan;
    if (!is_finite(x) || x == location) return -inf;
    double y = nan, error = nan;
    double const log_y =
        gamma::range::nonlocal_log_argument(x, location, tau, order, inverse, &y, &error);
    // Half of the gamma density of y times |dy/dx| is y g(y) / |x - m| for
    // the moment prior and k y g(y) / |x - m| for the inverse moment prior.
    double const a = shape(order, df, inverse);
    double const ratio = huge_order_ratio(x, location, tau, a, log_y, y, inverse);
    double const prefix = std::isnan(ratio) ? gamma::log_prefix(a, log_y, y, error)
                                            : gamma::huge_shape_log_prefix_at(a, ratio);
    if (inverse) return prefix + std::log(order) - gamma::log_abs_diff(x, location);
    return prefix - gamma::log_abs_diff(x, location);
}

double nonlocal_cdf(double x, double location, double tau, double order, double df,
                    bool lower_tail, bool log_p, bool inverse) {
    if (!valid(location, tau, order, df, inverse) || std::isnan(x)) return nan;
    if (!is_finite(x)) {
        bool const is_zero = (lower_tail == (x < 0));
        return is_zero ? (log_p ? -inf : 0.0) : (log_p ? 0.0 : 1.0);
    }
    if (x == location) return log_p ? -ln2 : 0.5;
    double const a = shape(order, df, inverse);
    double y = nan, error = nan;
    double const log_y =
        gamma::range::nonlocal_log_argument(x, location, tau, order, inverse, &y, &error);
    // T = P(|X - m| > |x - m|).
    double outside = nan, log_outside = nan;
    if (is_finite(a) && a > 0 && !std::isnan(log_y)) {
        double const ratio = huge_order_ratio(x, location, tau, a, log_y, y, inverse);
        gamma::Probabilities const r = std::isnan(ratio)
                                           ? gamma::tail_probabilities(a, log_y, y, error)
                                           : gamma::huge_shape_probabilities(a, ratio);
        outside = inverse ? r.lower : r.upper;
        log_outside = inverse ? r.log_lower : r.log_upper;
    }
    bool const outer = (lower_tail == (x < location));
    if (outer) return log_p ? log_outside - ln2 : 0.5 * outside;
    return log_p ? gamma::log1mexp(log_outside - ln2) : 1 - 0.5 * outside;
}

double nonlocal_quantile(double p, double location, double tau, double order, double df,
                         bool lower_tail, bool log_p, bool inverse) {
    if (!valid(location, tau, order, df, inverse) || std::isnan(p)) return nan;
    bool below;
    double log_smaller_tail;
    if (log_p) {
        if (p > 0) return nan;
        if (p == -inf) return lower_tail ? -inf : inf;
        if (p == 0) return lower_tail ? inf : -inf;
        if (p == -ln2) return location;
        below = (lower_tail == (p < -ln2));
        log_smaller_tail = p < -ln2 ? p : gamma::log1mexp(p);
    } else {
        if (p < 0 || p > 1) return nan;
        if (p == 0) return lower_tail ? -inf : inf;
        if (p == 1) return lower_tail ? inf : -inf;
        if (p == 0.5) return location;
        below = (lower_tail == (p < 0.5));
        double const gap = std::fabs(p - 0.5);  // exact for p in [1/4, 3/4]
        if (gap < near_median) {
            return near_median_quantile(2 * gap, location, tau, order, df, below, inverse);
        }
        log_smaller_tail = p < 0.5 ? std::log(p) : std::log1p(-p);
    }
    double const lt = log_smaller_tail + ln2;  // log T, twice the smaller tail
    double y, ratio;
    if (!inverse) {
        double const lq = gamma::log_quantile(lt, order + 0.5, false, &y, &ratio);
        return from_log_argument(lq, location, tau, order, false, below, y, OnLocation::location);
    }
    double const lq = gamma::log_quantile(lt, df / order * 0.5, true, &y, &ratio);
    if (is_finite(ratio)) {
        return from_small_quantile(lt, ratio, location, tau, order, df, below,
                                   OnLocation::location);
    }
    return from_log_argument(lq, location, tau, order, true, below, y, OnLocation::location);
}

}  // namespace

bool valid_common_parameters(double location, double tau, double order) {
    return is_finite(location) && is_finite(tau) && tau > 0 && is_finite(order) && order >= 1 &&
           is_whole_number(order);
}

bool valid_invmoment_parameters(double location, double tau, double order, double df) {
    return valid_common_parameters(location, tau, order) && is_finite(df) && df > 0;
}

double moment_log_density(double x, double location, double tau, double order) {
    return nonlocal_log_density(x, location, tau, order, 0, false);
}

double invmoment_log_density(double x, double location, double tau, double order, double df) {
    return nonlocal_log_density(x, location, tau, order, df, true);
}

double moment_cdf(double x, double location, double tau, double order, bool lower_tail,
                  bool log_p) {
    return nonlocal_cdf(x, location, tau, order, 0, lower_tail, log_p, false);
}

double invmoment_cdf(double x, double location, double tau, double order, double df,
                     bool lower_tail, bool log_p) {
    return nonlocal_cdf(x, location, tau, order, df, lower_tail, log_p, true);
}

double moment_quantile(double p, double location, double tau, double order, bool lower_tail,
                       bool log_p) {
    return nonlocal_quantile(p, location, tau, order, 0, lower_tail, log_p, false);
}

double invmoment_quantile(double p, double location, double tau, double order, double df,
                          bool lower_tail, bool log_p) {
    return nonlocal_quantile(p, location, tau, order, df, lower_tail, log_p, true);
}

double moment_rng(double u_side, double u_size, double location, double tau, double order) {
    // Parameters that d, p and q refuse give no draw either.
    if (!valid(location, tau, order, nan, false)) return nan;
    double y;
    double const lq =
        gamma::log_quantile(std::log(clamp_uniform(u_size)), order + 0.5, true, &y, nullptr);
    return from_log_argument(lq, location, tau, order, false, u_side < 0.5, y,
                             OnLocation::step_off);
}

double invmoment_rng(double u_side, double u_size, double location, double tau, double order,
                     double df) {
    if (!valid(location, tau, order, df, true)) return nan;
    double const g = std::log(clamp_uniform(u_size));
    double y, ratio;
    double const lq = gamma::log_quantile(g, df / order * 0.5, true, &y, &ratio);
    if (is_finite(ratio)) {
        return from_small_quantile(g, ratio, location, tau, order, df, u_side < 0.5,
                                   OnLocation::step_off);
    }
    return from_log_argument(lq, location, tau, order, true, u_side < 0.5, y,
                             OnLocation::step_off);
}

double log_interval_mass(double lo, double hi, double location, double tau, double order,
                         double df, bool inverse, double *pieces_out) {
    if (pieces_out) pieces_out[0] = pieces_out[1] = nan;
    if (std::isnan(lo) || std::isnan(hi) || !valid(location, tau, order, df, inverse)) return nan;
    if (lo >= hi) return -inf;
    double const left_end = std::fmin(location, hi);
    double const right_start = std::fmax(lo, location);
    double const left = lo < left_end
                            ? side_log_mass(lo, left_end, location, tau, order, df, inverse)
                            : -inf;
    double const right = hi > right_start
                             ? side_log_mass(right_start, hi, location, tau, order, df, inverse)
                             : -inf;
    if (pieces_out) {
        pieces_out[0] = left;
        pieces_out[1] = right;
    }
    return gamma::logaddexp(left, right);
}

double truncated_quantile(double u, double lo, double hi, double location, double tau,
                          double order, double df, bool inverse, double const *pieces) {
    if (!valid(location, tau, order, df, inverse)) return nan;
    if (!(0 <= u && u <= 1 && lo < hi)) return nan;
    if (u == 0) return lo;
    if (u == 1) return hi;

    double left, right;
    if (pieces) {
        left = pieces[0];
        right = pieces[1];
    } else {
        double computed[2];
        log_interval_mass(lo, hi, location, tau, order, df, inverse, computed);
        left = computed[0];
        right = computed[1];
    }
    double const total = gamma::logaddexp(left, right);
    if (std::isnan(total) || total == inf) return nan;
    if (total == -inf) {
        // A mass below the double range: on one side of the location the
        // interval is its own piece, and the gamma quantile decides within
        // it. Two such pieces cannot be weighed against each other.
        if (hi <= location) {
            left = 0;
        } else if (lo >= location) {
            right = 0;
        } else {
            return nan;
        }
    } else {
        left -= total;  // log shares of the two pieces
        right -= total;
    }

    if (u == 0.5 && lo < location && location < hi && centred_on(lo, hi, location)) {
        return location;
    }

    // Choose the piece, and the log fraction w within it from its lower end.
    double const log_u = u == 0.5 ? -ln2 : std::log(u);
    bool below;
    double w, piece_lo, piece_hi;
    if (left > log_u) {
        below = true;
        w = log_u - left;
        piece_lo = lo;
        piece_hi = std::fmin(location, hi);
    } else {
        below = false;
        if (left == -inf) {
            w = log_u - right;
        } else if (std::isnan(left)) {
            w = nan;
        } else if (left != log_u) {
            w = log_u + gamma::log1mexp(left - log_u) - right;
        } else {
            w = -inf;
        }
        piece_lo = std::fmax(location, lo);
        piece_hi = hi;
    }
    if (piece_lo == location && piece_hi == location) return nan;

    double error_lo, error_hi;
    double const l_lo = end_log_argument(piece_lo, location, tau, order, inverse, &error_lo);
    double const l_hi = end_log_argument(piece_hi, location, tau, order, inverse, &error_hi);
    // Where y runs against x (left of the location for the moment prior,
    // right of it for the inverse moment prior) the fraction is taken from
    // the other end.
    double const w_from_piece_lo = w;
    if (inverse != below) w = gamma::log1mexp(w);
    double const a = shape(order, df, inverse);
    // A piece narrow in log y: the quantile is placed by the quadrature of
    // the density, as an offset from one end, since x rebuilt from log y
    // carries an error of |log y| ulps, more than such a piece holds.
    PieceGeometry g;
    if (piece_geometry(piece_lo, piece_hi, location, tau, order, inverse, &g)) {
        if (flat_piece(a, g)) {
            double const x = piece_lo + std::exp(w_from_piece_lo) * (piece_hi - piece_lo);
            return std::fmin(std::fmax(x, piece_lo), piece_hi);
        }
        if (!is_finite(g.interval.y_lo)) {
            // y beyond the double range at both ends: from the lower end the
            // density falls by e^-y per unit of log y, so the point lies
            // within |log(1 - u)| / y of it in log y, and within
            // d |log(1 - u)| / (2 c y) of it in x. Where that is below half
            // an ulp of the end, the end is the answer.
            double const log_reach = std::log(g.d_lo) + std::log1p(std::fabs(gamma::log1mexp(w))) -
                                     g.interval.log_y_lo - std::log(2 * g.c);
            double const e = g.e_lo;
            double const half_ulp = 0.5 * (std::nextafter(std::fabs(e), inf) - std::fabs(e));
            if (log_reach < std::log(half_ulp)) return e;
        }
        if (g.interval.width <= narrow_log_width || gamma::narrow_on_law_scale(a, g.interval) ||
            narrow_in_distance(g)) {
            gamma::IntervalPoint const point = gamma::quadrature_point(w, a, g.interval);
            if (is_finite(point.offset)) {
                double const x = x_at_offset(g, point, location, inverse);
                if (!std::isnan(x)) return std::fmin(std::fmax(x, piece_lo), piece_hi);
            }
        }
    }
    double const lq = l_lo <= l_hi
                          ? gamma::interval_log_quantile(w, a, l_lo, l_hi, error_lo, error_hi)
                          : gamma::interval_log_quantile(w, a, l_hi, l_lo, error_hi, error_lo);
    // A quantile on a bound of the gamma interval is that end of the piece
    // itself, not its image through the logarithms.
    if (lq == l_lo && is_finite(piece_lo) && piece_lo != location) return piece_lo;
    if (lq == l_hi && is_finite(piece_hi) && piece_hi != location) return piece_hi;
    double const x = from_log_argument(lq, location, tau, order, inverse, below, -1);
    if (is_finite(x) && lo < x && x < hi) return x;
    if (std::isnan(lq)) return nan;
    return onto_piece_end(x, piece_lo, piece_hi, location, below);
}

}  // namespace nonlocal
}  // namespace quenmark
