#ifndef QUENMARK_NUMERIC_PRIOR_MODES_H_
#define QUENMARK_NUMERIC_PRIOR_MODES_H_

/*
 * Where the priors' densities peak: the points from which a chain without
 * initial values starts. A median serves badly there: for the vague inverse
 * gamma priors on a variance it lies near 1e28 or beyond, where a slice of
 * unit width cannot move, and a nonlocal prior's median is its location,
 * where the density is 0.
 *
 * Every function returns NaN for invalid parameters, and a result that
 * does not fit in a double is 0 or infinite, for the caller to refuse.
 */
namespace quenmark {
namespace prior_modes {

/** The mode b / (a + 1) of the inverse gamma law with shape a and scale b. */
double invgamma_mode(double shape, double scale);

/** |x - location| at the two modes of the moment prior: sqrt(2 k tau). */
double moment_mode_distance(double tau, double order);

/** |x - location| at the two modes of the inverse moment prior:
 *  sqrt(tau) (2k / (df + 1))^(1 / (2k)). */
double invmoment_mode_distance(double tau, double order, double df);

}  // namespace prior_modes
}  // namespace quenmark

#endif
