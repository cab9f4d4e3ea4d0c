#ifndef QUENMARK_QM_LKJ_CORR_H_
#define QUENMARK_QM_LKJ_CORR_H_

#include <function/ArrayFunction.h>

namespace jags {
namespace Quenmark {

/**
 * @short Correlation matrix given by partial correlations
 *
 * <pre>
 * C[1:K, 1:K] <- qm_lkj_corr(u[1:m], K)      # m = K (K - 1) / 2
 * </pre>
 * C is symmetric with an exact unit diagonal. Checks as qm_lkj_cholesky.
 */
class QMLKJCorr : public ArrayFunction {
public:
    QMLKJCorr();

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
