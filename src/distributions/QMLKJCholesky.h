#ifndef QUENMARK_QM_LKJ_CHOLESKY_H_
#define QUENMARK_QM_LKJ_CHOLESKY_H_

#include <function/ArrayFunction.h>

namespace jags {
namespace Quenmark {

/**
 * @short Cholesky factor of the correlation matrix given by partial correlations
 *
 * <pre>
 * U[1:K, 1:K] <- qm_lkj_cholesky(u[1:m], K)      # m = K (K - 1) / 2
 * </pre>
 * U is upper triangular with a non-negative diagonal and t(U) %*% U is the
 * correlation matrix whose partial correlations are 2 u - 1 (see dqm_lkj_cpc).
 * Checks that K is a fixed integer >= 2, that u has K (K - 1) / 2 finite
 * elements; u at or beyond 0 or 1 gives a partial correlation of -1 or +1.
 */
class QMLKJCholesky : public ArrayFunction {
public:
    QMLKJCholesky();

    bool isDiscreteValued(std::vector<bool> const &mask) const override;
    bool checkParameterDiscrete(std::vector<bool> const &mask) const override;
    bool checkParameterFixed(std::vector<bool> const &mask) const override;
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
