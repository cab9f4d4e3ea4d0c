#ifndef QUENMARK_QM_LKJ_COV_CHOLESKY_H_
#define QUENMARK_QM_LKJ_COV_CHOLESKY_H_

#include <function/ArrayFunction.h>

namespace jags {
namespace Quenmark {

/**
 * @short Lower Cholesky factor of a covariance matrix from partial correlations and scales
 *
 * <pre>
 * L[1:K, 1:K] <- qm_lkj_cov_cholesky(u[1:m], sigma[1:K])   # m = K (K - 1) / 2
 * </pre>
 * L = diag(sigma) %*% C, with C the lower Cholesky factor of the correlation
 * matrix whose partial correlations are 2 u - 1 (see dqm_lkj_cpc), so that
 * L %*% t(L) is the covariance with scales sigma; in JAGS's own indexing
 * L[i, j] = 0 for j > i, ready for dqm_mnorm_chol. Checks that sigma has
 * K >= 2 elements and u K (K - 1) / 2, all finite; u at or beyond 0 or 1
 * gives a partial correlation of -1 or +1, and a sigma <= 0 a diagonal that
 * dqm_mnorm_chol refuses.
 */
class QMLKJCovCholesky : public ArrayFunction {
public:
    QMLKJCovCholesky();

    bool isDiscreteValued(std::vector<bool> const &mask) const override;
    void evaluate(double *value, std::vector<double const *> const &args,
                  std::vector<std::vector<unsigned int>> const &dims) const override;
    bool checkParameterDim(std::vector<std::vector<unsigned int>> const &dims) const override;
    bool checkParameterValue(std::vector<double const *> const &args,
                             std::vector<std::vector<unsigned int>> const &dims) const override;
    std::vector<unsigned int> dim(std::vector<std::vector<unsigned int>> const &dims,
                                  std::vector<double const *> const &args) const override;
};

}  // namespace Quenmark
}  // namespace jags

#endif
