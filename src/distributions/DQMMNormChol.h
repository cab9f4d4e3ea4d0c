#ifndef QUENMARK_DQM_MNORM_CHOL_H_
#define QUENMARK_DQM_MNORM_CHOL_H_

#include <distribution/ArrayDist.h>

namespace jags {
namespace Quenmark {

/**
 * @short Multivariate normal given the lower Cholesky factor of its covariance
 *
 * <pre>
 * x[1:K] ~ dqm_mnorm_chol(mu[1:K], L[1:K, 1:K])
 * Y[1:N, 1:K] ~ dqm_mnorm_chol(M[1:N, 1:K], L[1:K, 1:K])   # independent rows
 * p(x) = (2 pi)^(-K/2) / prod_k L[k, k] * exp(-|z|^2 / 2),  L z = x - mu
 * </pre>
 * The covariance is L %*% t(L). The log density takes one forward
 * substitution per row and no inverse or eigen-decomposition.
 * Dimensions that disagree are refused when the model is compiled, with a
 * message that says which. L must be lower triangular (exact zeros above
 * the diagonal) with a positive diagonal, and every value of mu and L finite;
 * JAGS reports values that fail as "Invalid parent values".
 */
class DQMMNormChol : public ArrayDist {
public:
    DQMMNormChol();

    bool isSupportFixed(std::vector<bool> const &fixmask) const override;
    bool checkParameterDiscrete(std::vector<bool> const &mask) const override;
    bool isDiscreteValued(std::vector<bool> const &mask) const override;
    double logDensity(double const *x, unsigned int length, PDFType type,
                      std::vector<double const *> const &parameters,
                      std::vector<std::vector<unsigned int>> const &dims, double const *lbound,
                      double const *ubound) const override;
    void randomSample(double *x, unsigned int length, std::vector<double const *> const &parameters,
                      std::vector<std::vector<unsigned int>> const &dims, double const *lbound,
                      double const *ubound, RNG *rng) const override;
    void typicalValue(double *x, unsigned int length, std::vector<double const *> const &parameters,
                      std::vector<std::vector<unsigned int>> const &dims, double const *lbound,
                      double const *ubound) const override;
    bool checkParameterDim(std::vector<std::vector<unsigned int>> const &dims) const override;
    bool checkParameterValue(std::vector<double const *> const &parameters,
                             std::vector<std::vector<unsigned int>> const &dims) const override;
    std::vector<unsigned int> dim(std::vector<std::vector<unsigned int>> const &dims) const override;
    void support(double *lower, double *upper, unsigned int length,
                 std::vector<double const *> const &parameters,
                 std::vector<std::vector<unsigned int>> const &dims) const override;
};

}  // namespace Quenmark
}  // namespace jags

#endif
