#ifndef QUENMARK_DQM_LKJ_CPC_H_
#define QUENMARK_DQM_LKJ_CPC_H_

#include <distribution/VectorDist.h>

namespace jags {
namespace Quenmark {

/**
 * @short LKJ correlation prior on canonical partial correlations
 *
 * <pre>
 * u[1:m] ~ dqm_lkj_cpc(alpha[1:m])
 * p(u) = prod_t u[t]^(alpha[t] - 1) (1 - u[t])^(alpha[t] - 1) / B(alpha[t], alpha[t])
 * </pre>
 * Each u[t] in (0, 1) stands for the partial correlation 2 u[t] - 1; the
 * functions qm_lkj_cholesky, qm_lkj_cholesky_ordered and qm_lkj_corr turn u
 * into a K x K factor or correlation matrix (m = K (K - 1) / 2). For the LKJ
 * law with parameter eta on that matrix, give the partial correlation of row
 * r, column c the shape alpha = eta - 1 + (K - c + 1) / 2.
 * Checks that alpha has at least one element and that every alpha > 0.
 */
class DQMLKJCPC : public VectorDist {
public:
    DQMLKJCPC();

    bool isSupportFixed(std::vector<bool> const &fixmask) const override;
    bool checkParameterDiscrete(std::vector<bool> const &mask) const override;
    bool isDiscreteValued(std::vector<bool> const &mask) const override;
    double logDensity(double const *x, unsigned int length, PDFType type,
                      std::vector<double const *> const &parameters,
                      std::vector<unsigned int> const &lengths, double const *lbound,
                      double const *ubound) const override;
    void randomSample(double *x, unsigned int length, std::vector<double const *> const &parameters,
                      std::vector<unsigned int> const &lengths, double const *lbound,
                      double const *ubound, RNG *rng) const override;
    void typicalValue(double *x, unsigned int length, std::vector<double const *> const &parameters,
                      std::vector<unsigned int> const &lengths, double const *lbound,
                      double const *ubound) const override;
    void support(double *lower, double *upper, unsigned int length,
                 std::vector<double const *> const &parameters,
                 std::vector<unsigned int> const &lengths) const override;
    bool checkParameterLength(std::vector<unsigned int> const &lengths) const override;
    bool checkParameterValue(std::vector<double const *> const &parameters,
                             std::vector<unsigned int> const &lengths) const override;
    unsigned int length(std::vector<unsigned int> const &lengths) const override;
};

}  // namespace Quenmark
}  // namespace jags

#endif
