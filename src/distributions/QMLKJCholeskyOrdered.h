#ifndef QUENMARK_QM_LKJ_CHOLESKY_ORDERED_H_
#define QUENMARK_QM_LKJ_CHOLESKY_ORDERED_H_

#include <function/ArrayFunction.h>

namespace jags {
namespace Quenmark {

/**
 * @short Cholesky factor of the reordered correlation matrix
 *
 * <pre>
 * U[1:K, 1:K] <- qm_lkj_cholesky_ordered(u[1:m], K, position[1:K])
 * </pre>
 * With C the correlation matrix given by u, U is upper triangular with a
 * non-negative diagonal and (t(U) %*% U)[i, j] = C[position[i], position[j]].
 * Checks as qm_lkj_cholesky, and that position is a fixed permutation of
 * 1, ..., K.
 */
class QMLKJCholeskyOrdered : public ArrayFunction {
public:
    QMLKJCholeskyOrdered();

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
