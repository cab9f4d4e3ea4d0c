#ifndef QUENMARK_NUMERIC_SELECTION_LINEAR_ALGEBRA_H_
#define QUENMARK_NUMERIC_SELECTION_LINEAR_ALGEBRA_H_

#include <cstddef>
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

/**
 * Whether each precision is one multiple of its base value (to 1e-13
 * relative), that multiple in scale: a Gram matrix of the base precisions
 * then serves, rescaled, as a shared noise precision moves. False for
 * lengths that differ or are 0.
 */
bool common_multiple(std::vector<double> const &precision, std::vector<double> const &base,
                     double &scale);

/** G = X' diag(w) X of p columns of length n, column j at
 *  design + j * stride; gram becomes p x p. */
void weighted_gram(double const *design, std::size_t stride, std::size_t p, std::size_t n,
                   double const *w, std::vector<double> &gram);

/** f(A) by a fresh factorisation of P_A. */
double log_marginal(Problem const &problem, std::vector<unsigned int> const &active);

/**
 * One active set with what single-coefficient changes need: the inverse
 * M = P_A^-1 and the posterior mean. f(A u {j}) and the change to
 * A u {j} take O(k^2) (a bordered inverse), f(A \ {j}) O(1) and the change
 * to A \ {j} O(k^2) (a Schur complement). The inverse is carried from set
 * to set; factor() starts afresh, and draw() factors P_A afresh, so a draw
 * never rests on the carried inverse.
 */
class ActiveSetFactor {
public:
    /** Starts from P_A; false (and every answer NaN) when it is not
     *  positive definite or the input is invalid. */
    bool factor(Problem const &problem, std::vector<unsigned int> const &active);

    /** The active set, in the order of its changes. */
    std::vector<unsigned int> const &active() const { return active_; }
    double log_marginal() const { return log_marginal_; }
    /** f(A u {j}) for j not in A. */
    double log_marginal_with(unsigned int j) const;
    /** f(A \ {j}) for j in A. */
    double log_marginal_without(unsigned int j) const;
    /** A becomes A u {j} (j not in A) or A \ {j} (j in A); false, with the
     *  set left as it was, when the update loses positive definiteness. */
    bool add(unsigned int j);
    bool remove(unsigned int j);
    /** A draw of beta_A from its posterior given k standard normal draws, in
     *  the order of active(); false when P_A cannot be factored. */
    bool draw(std::vector<double> const &normals, std::vector<double> &out) const;

private:
    double term_of(unsigned int j) const;
    bool valid_input() const;
    // u = M c and c' u, c' mean, with c = G_{A j}.
    void border(unsigned int j, std::vector<double> &u, double &cu, double &c_mean) const;
    bool cholesky(std::vector<double> &chol, double &log_det_half) const;

    Problem problem_;
    std::vector<unsigned int> active_;
    std::vector<double> inverse_;  // k x k, row-major
    std::vector<double> mean_;     // P_A^-1 b_A
    std::vector<int> position_;    // index of j in active_, or -1
    double log_marginal_ = 0;
    bool ok_ = false;
};

}  // namespace selection
}  // namespace quenmark

#endif
