#ifndef QUENMARK_NUMERIC_NARROW_INTERVAL_H_
#define QUENMARK_NUMERIC_NARROW_INTERVAL_H_

/*
 * DESCRIPTION
 *   The mass of Gamma(a, 1) between two arguments, and the point inside
 *   that splits it, by quadrature of the density of t = log y,
 *       f(t) = exp(a t - e^t) / Gamma(a),
 *   for intervals on which the difference of the two tails has lost its
 *   digits (the tails agree to many places, or round to the same double).
 *
 * NOTES
 *   The interval is given by the logs and values of its ends and by its
 *   width in t, which the caller forms with its own digits: a width far
 *   below an ulp of t itself is the usual case. Relative to a point t_A
 *   with y_A = e^t_A (the end where the density is largest, or the mode
 *   y = a when it lies inside) the log density is
 *       phi(s) = (a - y_A) s - y_A (e^s - 1 - s),
 *   concave, with no cancellation between its terms. The interval is cut
 *   into panels, from t_A outward, on each of which phi changes by at most
 *   1 (h max|phi'| <= 1) and y (e^(2h) - 1 - 2h) <= 2 at its upper end. On
 *   such a panel, scaled to [0, 1], |e^phi| grows by at most e^4 on the
 *   disc of radius 2 around each point, so by Cauchy's estimate the
 *   12-point Gauss-Legendre rule has a relative error below
 *       (12!)^4 / (25 (24!)^2) e^5 / 2^24 < 5e-20.
 *   Panels stop where the tangent bound e^phi / |phi'| on the rest falls
 *   below 2^-64 of the mass found; at most 600 are made, beyond which the
 *   functions answer NaN and the caller keeps the tail difference.
 */

namespace quenmark {
namespace gamma {

// An interval of t = log y: both ends with y as a double (finite; 0 or
// subnormal allowed, and y_hi may be +inf), and the width t_hi - t_lo > 0.
struct LogInterval {
    double log_y_lo, y_lo;
    double log_y_hi, y_hi;
    double width;
};

// True when the log density of t changes by at most 1 across the interval
// and its curvature is small there: a single panel of the quadrature.
bool narrow_on_law_scale(double a, LogInterval const &interval);

// log(P(a, y_hi) - P(a, y_lo)) by the quadrature; NaN when it does not
// apply (a not finite and > 0, y_lo not finite, too many panels).
double quadrature_log_mass(double a, LogInterval const &interval);

// The point below which the fraction e^log_w of the interval's mass lies,
// as an offset in t from the nearer end (from_upper: from the upper end).
// offset is NaN when the quadrature does not apply or the point lies where
// the panels stopped.
struct IntervalPoint {
    bool from_upper;
    double offset;
};
IntervalPoint quadrature_point(double log_w, double a, LogInterval const &interval);

}  // namespace gamma
}  // namespace quenmark

#endif
