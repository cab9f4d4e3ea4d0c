#ifndef QUENMARK_NUMERIC_GAMMA_H_
#define QUENMARK_NUMERIC_GAMMA_H_

// The standard gamma distribution Gamma(a, 1) in log space.
//
// Every prior of the library reduces to Gamma(a, 1) of a transformed
// variable y (inverse gamma: y = scale / x; moment prior: y = (x - m)^2 /
// (2 tau) with shape order + 1/2; inverse moment prior: y = (tau / (x -
// m)^2)^order with shape df / (2 order)). The functions below evaluate its
// tails, density prefix, quantiles, interval masses and interval quantiles,
// all driven by log y rather than y, so that y may lie far outside the
// double range. They allocate nothing, keep no state, never print, and
// report every failure as the default quiet NaN.
//
// Notation: P(a, y) is the regularised lower incomplete gamma function,
// Q(a, y) = 1 - P(a, y). "Finite" means |v| <= DBL_MAX (NaN is not finite).
//
// Common arguments:
//   a       shape; every public entry requires a finite and > 0
//   log_y   natural log of y; any double, +-infinity included
//   y       y itself when the caller has it as a normal positive double
//           (DBL_MIN <= y <= DBL_MAX); any other value (conventionally -1)
//           means "not available", and exp(log_y) is used
//   error   an absolute upper bound on the error of log_y, supplied by
//           gamma::range only when log_y lies beyond range_threshold; NaN
//           when unknown
//
// The host library is JAGS's copy of R's nmath (libjrmath).

#include "numeric/log_space.h"

namespace quenmark {
namespace gamma {

// 1028 ln 2 = 712.55530161562385..., rounded up to the next double
// (0x1.6447141f9342ap+9). Above it y exceeds 2^1028 and cannot be held as a
// double; a log argument there is trusted only with an error bound.
inline constexpr double range_threshold = 0x1.6447141f9342ap+9;  // 712.5553016156239

// Largest trusted error of log_y with which a tail may saturate to exactly
// 0 or 1. Beyond range_threshold, an error below 1/4 still leaves
// y > e^-0.25 2^1028 > 15 DBL_MAX, so y exceeds any finite shape fifteen
// times over and Q(a, y) lies far below the smallest subnormal.
inline constexpr double saturation_error_limit = 0.25;

// log(DBL_MAX) as the nearest double, which is also 1024 times the double
// nearest ln 2 and lies just below 1024 ln 2: above it exp(log_y) overflows
// and y is only known through log_y. Error bounds are issued from here on.
inline constexpr double log_dbl_max = 0x1.62e42fefa39efp+9;  // 709.782712893384

// 1024 ln 2 = 709.78271289338399..., rounded up to the next double: log_y
// less this and less its error bound is a lower bound of log(y / 2^1024).
inline constexpr double log_two_to_1024_up = 0x1.62e42fefa39f0p+9;  // 709.7827128933841

// log(DBL_MIN) = -1022 ln 2 as the nearest double: below it y underflows to
// a subnormal or zero and is only known through log_y.
inline constexpr double log_dbl_min = -0x1.6232bdd7abcd2p+9;  // -708.3964185322641

// -1075 ln 2 = -745.13321910194122..., rounded toward zero: a log density
// below it is exp()-ed to zero in double precision.
inline constexpr double log_density_underflow = -0x1.74910d52d3051p+9;  // -745.1332191019411

// 2^-26: below it the truncated expansions of log1p and log1mexp used by
// the series branch are exact to double precision (the first omitted
// term is below 2^-104 relative).
inline constexpr double small_value_switch = 0x1p-26;

// The small-quantile expansion log y = log p / a + log_gamma_ratio(a) is
// accepted only down here: at log y <= -36 (y < 2.4e-16) the next term of
// P(a, y) = y^a / Gamma(a + 1) (1 - a y / (a + 1) + ...) is below the
// double's resolution.
inline constexpr double quantile_expansion_limit = -36.0;

// 1 - Euler's gamma = 0.42278433509846713939..., the linear coefficient of
// log Gamma(2 + x) (so the constant term of log Gamma(2 + x) / x).
inline constexpr double one_minus_euler = 0x1.b0ee6072093cep-2;  // 0.42278433509846713

// c_k = (-1)^k (zeta(k) - 1) / k for k = 2..32, each the double nearest its
// exact value: log Gamma(2 + x) = (1 - gamma) x + sum_k c_k x^k, |x| < 2
// (Abramowitz & Stegun 6.1.33, shifted by one). Index 0 holds c_2.
inline constexpr int log_gamma_series_length = 31;
inline constexpr double log_gamma_series[log_gamma_series_length] = {
    0x1.4a34cc4a60fa6p-2,  -0x1.13e001a557607p-4, 0x1.51322ac7d8483p-6,
    -0x1.e404fc218f5f2p-8, 0x1.7add6eadb6c30p-9,  -0x1.38ac5c2bf8e08p-10,
    0x1.0b36af86396e9p-11, -0x1.d3fd4c76d2fc8p-13, 0x1.a127b0f17d65ap-14,
    -0x1.78de5bd7c81efp-15, 0x1.580dcee66eb02p-16, -0x1.3cbc963ce2243p-17,
    0x1.2597a39f34aacp-18, -0x1.11b2eb7679541p-19, 0x1.0064cdeb22f0fp-20,
    -0x1.e2600d93cfd2fp-22, 0x1.c76bbb3f07a4dp-23, -0x1.af5a6cbbf8a97p-24,
    0x1.99b93c2070b0fp-25, -0x1.862c734df3eacp-26, 0x1.7469daccfadcdp-27,
    -0x1.6434a8447aeadp-28, 0x1.555a877ffd2c3p-29, -0x1.47b1679258d0ep-30,
    0x1.3b15d2b2fc10cp-31, -0x1.2f69a9fabe3e0p-32, 0x1.24932a337434cp-33,
    -0x1.1a7c26ec2523cp-34, 0x1.11116e693ed98p-35, -0x1.08424cbc543d8p-36,
    0x1.000026e3f644fp-37};

// Number of terms of the fixed-length series for P(a, y), a <= 1/2, y <= 1.
// Term m is bounded by 1 / (m! (a + m)); at m = 64 that is below 1e-90, so
// no convergence test is needed and the cost is fixed.
inline constexpr int lower_series_terms = 64;

// Lower and upper tail of Gamma(a, 1) at one y, in log space and plain.
// A member that could not be evaluated holds NaN.
struct Probabilities {
    double log_lower;  // log P(a, y)
    double log_upper;  // log Q(a, y)
    double lower;      // P(a, y)
    double upper;      // Q(a, y)
};

// log_gamma_ratio(x) = lgamma(1 + x) / x = log Gamma(x + 1) / x.
//
// Domain: finite x > 0.
//
//   x                       result
//   NaN, +-inf, x <= 0      NaN
//   x -> 0                  -Euler's gamma (-0.5772...)
//   x > 2.5327372760800758e305   NaN (lgamma(1 + x) overflows)
//
// Method:
//   x > 1/2: jags_lgammafn(1 + x) / x; NaN unless finite.
//   0 < x <= 1/2: -log1p(x) / x + (1 - gamma) + x S, where S is the
//     31-coefficient Taylor polynomial sum_{k=2}^{32} c_k x^(k-2) evaluated
//     by Horner's rule from c_32 down. lgamma(1 + x) itself would lose all
//     relative accuracy for small x (it is about -0.577 x, and the division
//     by x would amplify the absolute error of lgamma near 1); the series
//     keeps it at full precision down to the smallest subnormal.
//     At x = 1/2 the neglected tail is c_33 x^31 < 3e-22 relative.
//
// Accuracy: within 3 ulps on both branches (measured against mpmath). At
// the two neighbours of x = 1/2 the branches' results are 6 ulps apart, of
// which 2.2 is the function's own change between the two arguments.
double log_gamma_ratio(double x);

// tail_probabilities(a, log_y, y, error): the lower and upper tails of
// Gamma(a, 1) at y = exp(log_y), without argument checks (a must be finite
// and > 0; `probabilities` is the checked entry).
//
// The first applicable rule decides:
//   log_y = -inf            {-inf, -0, 0, 1}
//   log_y = +inf            {0, -inf, 1, -0}
//   saturation: log_y > range_threshold, 0 <= error < 0.25, or a finite
//   error >= 0.25 with log_y - error > range_threshold
//                           {0, -inf, 1, 0} (y > 15 a for every finite a,
//                           whether or not a log_y overflows)
//   saturation below the threshold: log(DBL_MAX) < log_y <= range_threshold,
//   0 <= error < 0.25, and a shape small enough for y (see below)
//                           {0, -inf, 1, 0}
//   a > 1/2, log_y < log(DBL_MIN)
//                           small-argument expansion:
//                           log P = a (log_y - log_gamma_ratio(a)), from
//                           P(a, y) ~ y^a / Gamma(a + 1) (relative error
//                           a y / (a + 1) < 1e-308)
//   a > 1/2, y finite       jags_pgamma for both log tails
//   a <= 1/2, log_y <= 0    64-term series (below)
//   a <= 1/2, y finite, a >= DBL_MIN
//                           jags_pgamma for both log tails
//   a < DBL_MIN (subnormal), 1 < y <= DBL_MAX
//                           tiny-shape rule: Q(a, y) = a E1(y) to far below
//                           an ulp, so log Q = log(a) + log Q(a0, y) -
//                           log(a0) with a0 = 2^-900 (jags_pgamma), and
//                           log P = log1mexp(log Q)
//   otherwise (y not finite beyond the threshold without a trusted bound,
//   or a pgamma result that is NaN, positive or infinite)
//                           all four NaN
//
// Series (a <= 1/2, y <= 1): P(a, y) = y^a / Gamma(a + 1) (1 + a S) with
// S = sum_{m=1}^{64} (-y)^m / (m! (a + m)), terms generated by
// t_0 = -y / (a + 1), t_n = t_(n-1) (-y) / (n + 1) (a + n) / (a + n + 1).
// With f = a S, g = log1p(f) / a (or its cubic expansion times S when
// |f| < 2^-26, where log1p(f) / a would lose the small a), and
// B = log_gamma_ratio(a) - log_y - g, log P = -a B. log Q is log1mexp(-a B),
// or log(a) + log(B) - m / 2 + m^2 / 24 with m = a B when m < 2^-26 (Q is
// then tiny and 1 - e^-m would round; a = 1e-300 stays exact). R's
// pgamma loses relative accuracy of Q here for small a.
//
// Saturation below the threshold: there y may be as small as 2^1024 e^-error,
// which a shape near DBL_MAX need not exceed, so the shape is checked
// against y. With delta = log_y - error - 1024 ln 2 (rounded down),
// y >= y0 = 2^1024 e^delta. For y >= 2a, Gamma(a, y) <= y^(a-1) e^-y
// y / (y - a + 1) and Binet's lgamma(a) > (a - 1/2) log a - a + log(2 pi) / 2
// give
//   log Q(a, y) < a (log(y / a) + 1) + c - y,   |c| < 2^10,
// and the log prefix a log y - y - lgamma(a) obeys the same bound (for
// a <= 1 both are below 714 - y). The right side falls as y grows, so both
// lie below -2^1024, where a double's log is -inf, once
// a (log(y0 / a) + 1) + 2^10 < y0 - 2^1024 = 2^1024 expm1(delta); the test
// is made scaled by 2^-1024 with room for its own rounding. The bound is
// within a few times log y of the exact log Q, so a shape that fails it has
// a tail that is not 0 to the double, or one that log_y's error leaves
// undecided: NaN.
//
// Plain tails: the one below 1/2 is exp of its own log; the other is the
// complement -expm1 of the opposite log, so that neither suffers
// cancellation.
//
// Accuracy: the jags_pgamma branches inherit R's pgamma (Maechler 2005; a
// few ulps on ordinary arguments); the series branch and the expansions
// are within a few ulps except where B itself cancels (log_y near
// log_gamma_ratio(a) - g, i.e. P near 1 with very small a).
Probabilities tail_probabilities(double a, double log_y, double y, double error);

// probabilities(a, log_y, y, error): tail_probabilities behind the checks
// a finite and > 0, log_y not NaN; otherwise all four members NaN.
Probabilities probabilities(double a, double log_y, double y, double error);

// log_prefix(a, log_y, y, error) = log(y^a e^-y / Gamma(a)) = a log y - y -
// lgamma(a): log y plus the log density of Gamma(a, 1) at y (the prefix
// of the incomplete gamma functions and the Jacobian-weighted density of
// the priors).
//
// Domain: finite a > 0, finite log_y.
//
//   a, log_y                result
//   a not finite or <= 0    NaN
//   log_y not finite        NaN
//   log_y > range_threshold, 0 <= error < 0.25
//                           -inf (the density saturates to 0)
//   log(DBL_MAX) < log_y <= range_threshold, 0 <= error < 0.25, shape small
//   enough (as for tail_probabilities)
//                           -inf
//   exp(log_y) overflows without such a bound
//                           NaN
//   result below -DBL_MAX   -inf (a density of 0 whose log overflows)
//   result NaN or +inf      NaN
//
// Method: a <= 1/2: (log_y - log_gamma_ratio(a)) a + log(a) - y, since
// lgamma(a) = a log_gamma_ratio(a) - log(a) keeps full accuracy for tiny a
// where lgamma(a) ~ -log(a). a > 1/2: jags_dgamma(y, a, 1, log) + log_y
// (R's saddle-point dpois_raw, accurate for large a); when y underflows
// (e < DBL_MIN) a log_y - e - jags_lgammafn(a) instead.
//
// Accuracy: a few ulps relative to the magnitude of the largest term.
double log_prefix(double a, double log_y, double y, double error);

// Shapes from which the tails and the log prefix are taken from the leading
// term of Temme's uniform expansion and Stirling's series alone (relative
// error O(1 / (a d^2)) and O(1 / a), d = y / a - 1): 2^120.
inline constexpr double huge_ratio_shape = 0x1p120;

// huge_shape_probabilities(a, ratio) and huge_shape_log_prefix_at(a, ratio):
// the tails and log(y^a e^-y / Gamma(a)) of a shape a >= 2^120 at y = a
// ratio, for y beyond the double range whose ratio to the shape the caller
// forms directly (a normal double). Through log y, whose rounding is of
// order 1e-13 there, log Q would carry that error times a; from the ratio it
// keeps the precision of the ratio. NaN for a below 2^120 or not finite, or
// a ratio that is not a normal double; the log prefix is -inf where it lies
// below -DBL_MAX.
Probabilities huge_shape_probabilities(double a, double ratio);
double huge_shape_log_prefix_at(double a, double ratio);

// log_quantile(log_p, a, lower_tail, y_out, ratio_out): log of the Gamma(a,
// 1) quantile of probability e^log_p, lower tail when lower_tail is true,
// upper tail otherwise.
//
// Domain: finite a > 0, log_p <= 0.
//
// Optional outputs (may be null; set to NaN on entry): *y_out receives the
// quantile itself when it is a normal double; *ratio_out receives
// log_gamma_ratio(a) when the small-quantile expansion produced the result
// (a caller can then continue the expansion analytically).
//
//   log_p, a                result
//   a not finite or <= 0    NaN
//   log_p NaN or > 0        NaN
//   log_p = -inf            -inf (lower tail), +inf (upper tail)
//   log_p = 0               +inf (lower tail), -inf (upper tail)
//   a >= 2^120              the asymptotic inversion below (the host's
//                           qgamma prints an lgamma overflow warning above
//                           2.5327372760800758e305 and stops short of the
//                           answer below it)
//   quantile negative       NaN
//   quantile NaN or infinite (the host gave up; it does for |log_p| above
//   about 9.7e89)           upper tail: the asymptotic form below, NaN
//                           unless |a - 1| + 2 <= 2^-26 y; lower tail: the
//                           expansion below when it is exact, else NaN
//
// Method: the smaller tail is handed to the host (log_p above -ln 2 is
// replaced by log1mexp(log_p) and the other tail), so that a probability
// next to 1 keeps its complement's digits; an upper tail with -log_p above
// 2^27 (|a - 1| + 2) goes to the asymptotic form below first.
// q = jags_qgamma(log_p, a, 1, lower_tail, log). When q is a normal
// double the result is log(q). When q underflows (0 or subnormal), or the
// host gives up on a lower tail, the lower-tail probability lpl (log_p, or
// log1mexp(log_p) for the upper tail) is inverted through
// P(a, y) ~ y^a / Gamma(a + 1): v = lpl / a + log_gamma_ratio(a), accepted
// when v <= -36 (where the expansion is exact to double precision);
// otherwise NaN. When the host gives up on an upper tail, y solves
// y = -log_p + (a - 1) log y - lgamma(a) + log(1 + (a - 1) / y +
// (a - 1)(a - 2) / y^2) (DLMF 8.11.2), by four fixed-point steps from
// y = -log_p; *y_out receives y.
//
// The host's q is then refined by up to eight Newton steps in log y on the
// log of the same tail (each kept only when it brings the tail closer to
// log_p): the host's own final step stops up to about 1e-11 relative from
// the answer far in a tail, and further at large shapes.
//
// Accuracy: a few ulps of q where the host's log tail is accurate; the
// expansion is within a few ulps.
double log_quantile(double log_p, double a, bool lower_tail, double *y_out, double *ratio_out);

// log_interval_mass(a, log_lo, log_hi, error_lo, error_hi) =
// log(P(a, e^log_hi) - P(a, e^log_lo)), the log probability of the interval
// (e^log_lo, e^log_hi]. error_lo and error_hi are the error bounds of the two
// log arguments (see tail_probabilities).
//
//   arguments               result
//   log_lo or log_hi NaN    NaN
//   log_lo > log_hi         NaN
//   log_lo = log_hi         -inf
//   a not finite or <= 0    NaN
//   no candidate finite, and log Q(lo) or log P(hi) is -inf (the
//   interval lies wholly where a tail is below e^-DBL_MAX)
//                           -inf
//   no candidate finite otherwise  NaN
//
// Method: three candidates from the tails at both ends, lower_diff =
// logdiffexp(log P(hi), log P(lo)), upper_diff = logdiffexp(log Q(lo),
// log Q(hi)), middle = log1mexp(logaddexp(log P(lo), log Q(hi))); the first
// finite one in an order that avoids cancellation:
//   log P(hi) <= -ln 2 (interval in the lower half):  lower_diff, upper_diff
//   log Q(lo) <= -ln 2 (interval in the upper half):  upper_diff, lower_diff
//   otherwise (interval contains the median):         middle, lower_diff, upper_diff
//
// Accuracy: a few ulps of the result on top of the tails' own errors, as
// long as the two tails differ by more than a few ulps.
double log_interval_mass(double a, double log_lo, double log_hi, double error_lo,
                         double error_hi);

// interval_log_quantile(log_p, a, log_lo, log_hi, error_lo, error_hi): the
// log y inside (log_lo, log_hi) below which the fraction e^log_p of the
// interval's mass lies (the quantile of Gamma(a, 1) truncated to the
// interval, on the log scale).
//
//   arguments               result
//   log_p NaN or > 0        NaN
//   not log_lo < log_hi     NaN
//   log_p = -inf            log_lo exactly
//   log_p = 0               log_hi exactly
//   interval mass NaN       NaN
//   interval mass -inf      log_lo when log Q(lo) is -inf (the mass sits
//                           within e^-709 of it), log_hi when log P(hi) is
//                           -inf, else NaN
//   result on or outside a bound  that bound (the exact answer lies inside;
//                           rounding put it there)
//
// Method: with g the interval's log mass, the target's lower tail is
// m = logaddexp(log P(lo), log_p + g) and its upper tail
// o = logaddexp(log Q(hi), log1mexp(log_p) + g); the smaller of the two
// (ties to the lower tail; a NaN one loses) is inverted by log_quantile,
// so that the probability handed to qgamma never sits next to 1.
//
// Accuracy: that of log_quantile at the chosen tail.
double interval_log_quantile(double log_p, double a, double log_lo, double log_hi,
                             double error_lo, double error_hi);

}  // namespace gamma
}  // namespace quenmark

#endif
