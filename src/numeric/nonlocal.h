#ifndef QUENMARK_NUMERIC_NONLOCAL_H_
#define QUENMARK_NUMERIC_NONLOCAL_H_

/*
 * DESCRIPTION
 *   Two nonlocal priors, symmetric about a location m and zero at m itself.
 *   Moment prior, tau > 0, integer order k >= 1:
 *       f(x) = |x - m|^(2k) exp(-(x - m)^2 / (2 tau))
 *              / (tau^k (2k - 1)!! sqrt(2 pi tau)).
 *   Inverse moment prior, tau > 0, integer order k >= 1, df > 0:
 *       f(x) = k tau^(df/2) / Gamma(df / (2k)) |x - m|^(-df-1)
 *              exp(-(tau / (x - m)^2)^k).
 *
 * NOTES
 *   On each side of m, half of the mass is a standard gamma law of
 *       moment:          y = (x - m)^2 / (2 tau),    shape k + 1/2,
 *                        y grows away from m;
 *       inverse moment:  y = (tau / (x - m)^2)^k,    shape df / (2k),
 *                        y shrinks away from m,
 *   so T = P(|X - m| > |x - m|) is Q(a, y) for the moment prior and P(a, y)
 *   for the inverse moment prior. Every function works with log y (from
 *   nonlocal_log_argument, with an error bound beyond the double range) and
 *   the gamma engine. A part of an interval that is narrow (its log density
 *   changes little across it, or its ends' distances from m differ by less
 *   than 2^-10) is measured by quadrature of the density of log y, with a
 *   width formed from the ends' distances, since there the two tails agree
 *   to the digits their difference would need; its truncated quantiles are
 *   offsets from an end, and may be that end. Each pair of public functions is one shared
 *   implementation with a flag `inverse`; the moment prior ignores df.
 *   Nothing here raises or prints: invalid parameters give NaN (the log
 *   densities give -Inf).
 */

namespace quenmark {
namespace nonlocal {

/** location finite; tau finite and > 0; order finite, >= 1 and whole. */
bool valid_common_parameters(double location, double tau, double order);

/** The common parameters, and df finite and > 0. */
bool valid_invmoment_parameters(double location, double tau, double order, double df);

/** log f(x); -Inf at x = location and at infinite x, NaN at x = NaN. */
double moment_log_density(double x, double location, double tau, double order);
double invmoment_log_density(double x, double location, double tau, double order, double df);

/** P(X <= x), or P(X > x) without lower_tail; the log with log_p. */
double moment_cdf(double x, double location, double tau, double order, bool lower_tail,
                  bool log_p);
double invmoment_cdf(double x, double location, double tau, double order, double df,
                     bool lower_tail, bool log_p);

/**
 * The quantile of p (a log probability with log_p). The probability 1/2
 * (exactly, or exactly -0.6931471805599453 on the log scale) is the
 * location; a quantile closer to the location than half its ulp is the
 * location itself, the double nearest the exact answer.
 * A linear-scale p within 2^-10 of 1/2 is inverted through the exact
 * p - 1/2, so that the distance keeps its relative precision.
 */
double moment_quantile(double p, double location, double tau, double order, bool lower_tail,
                       bool log_p);
double invmoment_quantile(double p, double location, double tau, double order, double df,
                          bool lower_tail, bool log_p);

/**
 * A variate from two uniforms: u_side < 0.5 puts it below the location,
 * u_size (clamped into [DBL_MIN, 1 - 2^-52]) sets its distance. A variate
 * closer to the location than half its ulp is the nearest double on its
 * side, never the location, where the density is 0.
 */
double moment_rng(double u_side, double u_size, double location, double tau, double order);
double invmoment_rng(double u_side, double u_size, double location, double tau, double order,
                     double df);

/**
 * log P(lo <= X <= hi) of the moment (inverse = false) or inverse moment
 * prior. When pieces_out is given it receives the log masses of the parts
 * of [lo, hi] left and right of the location ({NaN, NaN} when the call
 * fails before computing them), ready for truncated_quantile.
 */
double log_interval_mass(double lo, double hi, double location, double tau, double order,
                         double df, bool inverse, double *pieces_out);

/**
 * The x in (lo, hi) below which the fraction u of the mass of [lo, hi]
 * lies. u = 0 gives lo and u = 1 gives hi. pieces, when given, are the two
 * log masses log_interval_mass wrote for the same arguments. u = 0.5 on an
 * interval centred exactly on the location gives the location. A quantile
 * that rounds onto or past an end of the part of [lo, hi] on its side of
 * the location is that end; where the end is the location or infinite (no
 * density) it is the nearest double inside.
 */
double truncated_quantile(double u, double lo, double hi, double location, double tau,
                          double order, double df, bool inverse, double const *pieces);

}  // namespace nonlocal
}  // namespace quenmark

#endif
