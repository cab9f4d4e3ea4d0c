#ifndef QUENMARK_NUMERIC_TAPE_MNORM_CHOL_H_
#define QUENMARK_NUMERIC_TAPE_MNORM_CHOL_H_

/*
 * The multivariate normal law with covariance L L^T (L lower triangular, a
 * positive diagonal) as a block's compiled graph evaluates it: the log
 * density of N rows with its partial derivatives in the rows, the mean and
 * L, in O(N K^2) and without allocating.
 *
 * For rows that are data and a mean shared by every row, the rows enter only
 * through their mean m and centred scatter S = sum_i (x_i - m)(x_i - m)^T:
 *   sum_i |L^{-1}(x_i - mu)|^2 = |L^{-1} C|_F^2 + N |L^{-1}(m - mu)|^2
 * for any C with C C^T = S, so an evaluation costs O(K^3) whatever N.
 *
 * LAYOUT
 *   L is K x K column-major (L[i, j] at i + j K, as JAGS holds it), the
 *   rows row by row (row n, element k at n K + k), and so the partials.
 *
 * Invalid L (an entry not finite, a non-zero above the diagonal, a diagonal
 * not positive) or a row not finite gives -infinity, the partials then
 * unspecified.
 */

#include <vector>

namespace quenmark {
namespace tape {

/**
 * Sum of the rows' log densities. mu: K values shared by every row, or one
 * row of K per row. dx and dmu may be null (dmu has the layout of mu);
 * dL (K^2) may be null. scratch: 2 K doubles.
 */
double mnorm_chol_rows(unsigned int K, unsigned long N, double const *x, double const *mu,
                       bool shared_mean, double const *L, double *dx, double *dmu, double *dL,
                       double *scratch);

/** The rows of a data matrix reduced to what the shared-mean density reads. */
struct MNormSummary {
    unsigned int K = 0;
    double N = 0;
    std::vector<double> mean;     // K
    std::vector<double> columns;  // C, column by column: K values each
    unsigned int n_columns = 0;
};

/**
 * From N rows of K, column-major as JAGS holds an N x K matrix (x[n + k N]).
 * C is the Cholesky factor of S where S is positive definite, else the
 * centred rows themselves. false when some value is not finite.
 */
bool summarise_rows(double const *x, unsigned long N, unsigned int K, MNormSummary &summary);

/** The same sum as mnorm_chol_rows over the summarised rows. scratch: 2 K doubles. */
double mnorm_chol_summary(MNormSummary const &summary, double const *mu, double const *L,
                          double *dmu, double *dL, double *scratch);

}  // namespace tape
}  // namespace quenmark

#endif
