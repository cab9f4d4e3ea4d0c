#ifndef QUENMARK_NUMERIC_SELECTION_LINEAR_ALGEBRA_H_
#define QUENMARK_NUMERIC_SELECTION_LINEAR_ALGEBRA_H_

#include <vector>

/*
 * Gated regression coefficients with normal slabs, all integrated out.
 *
 *     y ~ N(intercept + X_A beta_A, Lambda^-1),  beta_j ~ N(m_j, 1 / d_j),
 *
 * where A is the set of active coefficients. With the residual
 * r = y - intercept, the data enter through the Gram matrix G = X' Lambda X
 * (p x p) and the score h = X' Lambda r (p). Given A, the coefficients have
 * the posterior precision P_A = G_AA + D_A and P_A mean = b_A, with
 * b_A = h_A + D_A m_A, and the marginal likelihood of A is, up to a constant
 * that does not depend on A,
 *
 *     f(A) = sum_{j in A} (log d_j - d_j m_j^2) / 2 - log|L| + |L^-1 b_A|^2 / 2,
 *
 * L the Cholesky factor of P_A. Matrices are dense, row-major, p x p.
 * Invalid input (a slab precision that is not positive and finite, P_A not
 * positive definite) gives NaN.
 */
namespace quenmark {
namespace selection {

/** The statistics of one update; the caller owns the arrays. */
struct Problem {
    unsigned int p = 0;
    double const *gram = nullptr;            // G, p x p
    double const *score = nullptr;           // h, p
    double const *slab_mean = nullptr;       // m, p
    double const *slab_precision = nullptr;  // d, p
};

/** f(A) by a fresh factorisation of P_A. */
double log_marginal(Problem const &problem, std::vector<unsigned int> const &active);

/**
 * The Cholesky factor of one active set, with what the single-coefficient
 * changes need: f(A u {j}) by appending j to the factor (O(k^2)) and
 * f(A \ {j}) from the diagonal of P_A^-1 and the posterior mean (O(1)).
 */
class ActiveSetFactor {
public:
    /** Factors P_A; false (and every answer NaN) when it is not positive
     *  definite or the input is invalid. */
    bool factor(Problem const &problem, std::vector<unsigned int> const &active);

    std::vector<unsigned int> const &active() const { return active_; }
    double log_marginal() const { return log_marginal_; }
    /** f(A u {j}) for j not in A. */
    double log_marginal_with(unsigned int j) const;
    /** f(A \ {j}) for j in A. */
    double log_marginal_without(unsigned int j) const;
    /** A draw of beta_A from its posterior given k standard normal draws, in
     *  the order of active(); false when the factorisation failed. */
    bool draw(std::vector<double> const &normals, std::vector<double> &out) const;

private:
    double term_of(unsigned int j) const;

    Problem problem_;
    std::vector<unsigned int> active_;
    std::vector<double> chol_;       // k x k lower triangle, row-major
    std::vector<double> z_;          // L^-1 b_A
    std::vector<double> mean_;       // P_A^-1 b_A
    std::vector<double> inverse_diagonal_;
    std::vector<int> position_;      // index of j in active_, or -1
    double log_marginal_ = 0;
    bool ok_ = false;
};

}  // namespace selection
}  // namespace quenmark

#endif
