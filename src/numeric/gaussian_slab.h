#ifndef QUENMARK_NUMERIC_GAUSSIAN_SLAB_H_
#define QUENMARK_NUMERIC_GAUSSIAN_SLAB_H_

/*
 * A gated coefficient T with a normal likelihood: given everything else, the
 * log likelihood of T's children is quadratic in T,
 *     l(T) = l(0) + linear T - quadratic T^2 / 2,    quadratic >= 0.
 * Integrating T out against its slab gives the marginal that decides the
 * activity, and what is left is T's conditional law. The slab is a normal
 * law or a moment prior (normal times (T - location)^(2k), normalised).
 *
 * Every log marginal below is log of the integral of slab(T) exp(l(T) - l(0)),
 * so that the caller adds l(0), which JAGS's own densities give exactly.
 * Invalid input gives NaN.
 */
namespace quenmark {
namespace gaussian_slab {

/** The conditional law of T, normal (times (T - location)^(2k) for a moment
 *  slab), and the log marginal. */
struct Conditional {
    double mean;        // of the normal factor
    double precision;   // of the normal factor
    double log_marginal;
};

/** Slab N(prior_mean, 1 / prior_precision). */
Conditional normal_slab(double prior_mean, double prior_precision, double linear,
                        double quadratic);

/** Slab dqm_moment(location, tau, order): the normal factor is the
 *  conditional law of T before the weight (T - location)^(2 order). */
Conditional moment_slab(double location, double tau, double order, double linear,
                        double quadratic);

/** log of the binomial coefficient C(n, k), for whole 0 <= k <= n. */
double log_binomial(double n, double k);

/** log E[X^(2 order)] for X ~ N(delta, variance), from the binomial
 *  expansion, all of whose terms are positive. */
double log_even_moment(double delta, double variance, double order);

}  // namespace gaussian_slab
}  // namespace quenmark

#endif
