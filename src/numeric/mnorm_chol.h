#ifndef QUENMARK_NUMERIC_MNORM_CHOL_H_
#define QUENMARK_NUMERIC_MNORM_CHOL_H_

/*
 * DESCRIPTION
 *   The multivariate normal law of K-vectors with mean mu and covariance
 *   L L^T, for a lower-triangular L with a positive diagonal, evaluated and
 *   drawn through L itself: a log density takes one forward substitution per
 *   row, O(K^2), and no inverse, determinant or eigen-decomposition.
 *
 * LAYOUT
 *   Column-major throughout, as JAGS and R both hold arrays: L[i, j] at
 *   i + j K, and the N rows of an N x K matrix x with x[i, k] at i + k N.
 *   A mean is either shared by every row (K values) or one per row (an
 *   N x K matrix laid out as x).
 *
 * NOTES
 *   Nothing here raises, prints or keeps state, and nothing allocates: the
 *   log density takes the caller's scratch of N K doubles.
 */

namespace quenmark {
namespace mnorm_chol {

/**
 * L (K x K) has only finite entries, exact zeros above the diagonal and a
 * positive diagonal. K = 0 is false.
 */
bool valid_factor(double const *L, unsigned int K);

/** Every entry above the diagonal of L is exactly 0. */
bool lower_triangular(double const *L, unsigned int K);

/** Each of the n values is finite. */
bool all_finite(double const *x, unsigned long n);

/**
 * Sum over the N rows of x of the log density of the row under the normal
 * law of mean mu (shared, or row i of an N x K mu) and covariance L L^T:
 *   -N K log(2 pi) / 2 - N sum_k log L[k, k] - sum_i |z_i|^2 / 2,
 * with L z_i = x_i - mu_i solved by forward substitution for all rows at
 * once, column by column. Trusts L and mu (valid_factor, all_finite);
 * -infinity when some x is not finite. scratch: N K doubles.
 */
double log_density(double const *x, unsigned long N, unsigned int K, double const *mu,
                   bool shared_mean, double const *L, double *scratch);

/**
 * Writes N draws into x (N x K): row i is mu_i + L z_i, with z_i the K
 * standard normal values normals[i K], ..., normals[i K + K - 1] (row by
 * row, so that a caller may draw them in that order).
 */
void draw(double *x, unsigned long N, unsigned int K, double const *mu, bool shared_mean,
          double const *L, double const *normals);

}  // namespace mnorm_chol
}  // namespace quenmark

#endif
