#ifndef QUENMARK_NUMERIC_INVGAMMA_H_
#define QUENMARK_NUMERIC_INVGAMMA_H_

/*
 * DESCRIPTION
 *   The inverse gamma distribution with shape a > 0 and scale s > 0,
 *       f(x) = s^a / Gamma(a) x^(-a-1) exp(-s/x),   x > 0.
 *   X is inverse gamma exactly when y = s / X is standard gamma Gamma(a, 1),
 *   so every function maps x to log y and asks the gamma engine. Because y
 *   falls as x grows, the tails swap:
 *       P(X <= x) = Q(a, s/x),   [lo, hi] in x  <->  [s/hi, s/lo] in y.
 *
 * NOTES
 *   log y comes from log_scale_ratio, which keeps s/x meaningful when it
 *   overflows or underflows a double (x = 1e-300 with s = 1e300, say) and
 *   attaches an error bound to a log beyond the double range, so that the
 *   gamma engine may saturate a tail to exactly 0 or 1.
 *   Nothing here raises or prints. Invalid parameters give NaN, except
 *   log_density, which gives -Inf; callers test finiteness.
 */

namespace quenmark {
namespace invgamma {

/** shape and scale both finite and > 0. */
bool valid_parameters(double shape, double scale);

/** scale / (shape + 1); NaN for invalid parameters. */
double mode(double shape, double scale);

/**
 * log f(x). Invalid parameters: -Inf (tested before x); x NaN: NaN;
 * x <= 0 or x = +Inf: -Inf.
 */
double log_density(double x, double shape, double scale);

/**
 * P(X <= x) when lower_tail, else P(X > x); its log when log_p.
 * x <= 0: lower 0, upper 1; x = +Inf: lower 1, upper 0.
 */
double cdf(double x, double shape, double scale, bool lower_tail, bool log_p);

/**
 * The x whose lower (or upper) tail probability is p, p a log probability
 * when log_p. The probability 0 of the lower tail is x = 0, that of the
 * upper tail x = +Inf; probability 1 the other way round.
 */
double quantile(double p, double shape, double scale, bool lower_tail, bool log_p);

/**
 * A variate from one uniform u: the upper-tail quantile of u clamped into
 * [DBL_MIN, 1 - 2^-52] (NaN counts as 0), so that u = 0 and u = 1 still
 * give finite draws.
 */
double rng(double u, double shape, double scale);

/** log P(lo <= X <= hi); -Inf for hi <= 0 or lo >= hi. */
double log_interval_mass(double shape, double scale, double lo, double hi);

/**
 * The x in (lo, hi) below which the fraction u of the mass of [lo, hi]
 * lies. u = 0 gives max(lo, 0), u = 1 gives hi. A result that rounds onto
 * or past lo or hi is that end; where the end is 0 or +Inf (no density)
 * it is the nearest double inside the support, the smallest subnormal or
 * DBL_MAX.
 */
double truncated_quantile(double u, double shape, double scale, double lo, double hi);

}  // namespace invgamma
}  // namespace quenmark

#endif
