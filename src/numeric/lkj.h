#ifndef QUENMARK_NUMERIC_LKJ_H_
#define QUENMARK_NUMERIC_LKJ_H_

/*
 * DESCRIPTION
 *   Geometry of a K x K correlation matrix given by its K(K-1)/2 canonical
 *   partial correlations (CPCs). Each CPC z is stored as u = (z + 1)/2 in
 *   (0, 1). The u values are ordered row by row of the lower-triangular
 *   Cholesky factor L: for r = 2, ..., K the r - 1 entries c = 1, ..., r - 1.
 *   CPC (r, c) is the partial correlation of variables r and c given
 *   variables 1, ..., c - 1 (Lewandowski, Kurowicka & Joe 2009, Section 2),
 *   and
 *       L[r][c] = z(r, c) * sqrt(prod_{c' < c} (1 - z(r, c')^2)),
 *       L[r][r] = sqrt(prod_{c < r} (1 - z(r, c)^2)),
 *   so every row of L has unit length and L L^T is a correlation matrix.
 *
 * LAYOUT
 *   Factors are K^2 doubles, row-major: entry (r, c), 1-based, at
 *   (r - 1) K + (c - 1). Read column-major (by JAGS or R) the same doubles
 *   are L^T; each caller states which reading it exposes.
 *   Strided u: element t is read at u[t * stride], so one row of a
 *   column-major draws x m matrix is read in place with stride = draws.
 *
 * NOTES
 *   Index arithmetic is unsigned 32-bit; callers bound K so that K^2 fits.
 *   Nothing here raises, prints or keeps state. The plain and strided fills
 *   allocate nothing; the ordered fill and fill_corr_from_u take one K^2
 *   scratch array and valid_position a bit set of ceil(K/32) words (the
 *   ordinary allocator: std::bad_alloc is the only possible exception).
 */

namespace quenmark {
namespace lkj {

/** K(K-1)/2, the number of CPCs of a K x K matrix. */
unsigned int n_cpc(unsigned int K);

/** 0-based u index of CPC (row r, column c), 1 <= c < r. */
unsigned int cpc_index(unsigned int c, unsigned int r);

/** Row-major offset of entry (r, c), both 1-based. */
unsigned int flat_index(unsigned int r, unsigned int c, unsigned int K);

/** Each of the n values finite and strictly inside (0, 1); true for n = 0. */
bool valid_u(double const *u, unsigned int n);
bool valid_u_strided(double const *u, unsigned int n, unsigned int stride);

/** Each of the n values finite and > 0; true for n = 0. */
bool valid_alpha(double const *alpha, unsigned int n);

/** The K values are a permutation of 1, ..., K; true for K = 0. */
bool valid_position(double const *position, unsigned int K);

/**
 * The CPC 2u - 1 of one u, clamped to exactly +1 for u >= 1 or NaN and to
 * exactly -1 for u <= 0.
 */
double cpc_from_u(double u);

/**
 * Writes the factor L of the matrix given by u into dst (K^2 doubles, K >= 1).
 * u at or beyond the ends of (0, 1) gives a CPC of exactly -1 or +1; the rest
 * of that row, its diagonal included, is then 0.
 */
void fill_cholesky_from_u_strided(double *dst, double const *u, unsigned int K,
                                  unsigned int stride);
void fill_cholesky_from_u(double *dst, double const *u, unsigned int K);

/**
 * Writes the factor B of the matrix whose variable i is variable position[i]
 * of the matrix given by u: B B^T [i][j] = C[position[i]][position[j]], B
 * lower triangular with a non-negative diagonal. position must pass
 * valid_position (not re-checked).
 */
void fill_cholesky_from_u_ordered_strided(double *dst, double const *u, unsigned int K,
                                          unsigned int stride, double const *position);
void fill_cholesky_from_u_ordered(double *dst, double const *u, unsigned int K,
                                  double const *position);
/** The same with the caller's scratch of K^2 doubles, for loops over many
 *  draws that should not allocate per draw. */
void fill_cholesky_from_u_ordered_strided(double *dst, double const *u, unsigned int K,
                                          unsigned int stride, double const *position,
                                          double *scratch);

/** Writes L L^T with a diagonal of exactly 1. */
void fill_corr_from_cholesky(double *dst, double const *L, unsigned int K);

/** Writes the correlation matrix given by u (K >= 1). */
void fill_corr_from_u(double *dst, double const *u, unsigned int K);

/**
 * Log density of u under independent Beta(alpha[t], alpha[t]) laws, without
 * the Jacobian of the map to the correlation matrix:
 *   -infinity when some alpha is not finite and > 0, or some u is not
 *   finite and strictly inside (0, 1); 0 for n = 0. alpha is never strided.
 * The _valid_alpha form trusts alpha and skips its test.
 */
double log_density_u(double const *u, double const *alpha, unsigned int n);
double log_density_u_strided(double const *u, double const *alpha, unsigned int n,
                             unsigned int stride);
double log_density_u_strided_valid_alpha(double const *u, double const *alpha, unsigned int n,
                                         unsigned int stride);

}  // namespace lkj
}  // namespace quenmark

#endif
