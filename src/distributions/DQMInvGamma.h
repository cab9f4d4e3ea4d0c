#ifndef QUENMARK_DQM_INV_GAMMA_H_
#define QUENMARK_DQM_INV_GAMMA_H_

#include "distributions/ScalarPrior.h"

namespace jags {
namespace Quenmark {

/**
 * @short Inverse gamma prior
 *
 * <pre>
 * x ~ dqm_invgamma(shape, scale)            # optionally T(lo, hi)
 * f(x | shape, scale) = scale^shape / Gamma(shape) x^(-shape-1) exp(-scale/x),  x > 0
 * </pre>
 * Checks that shape > 0 and scale > 0, both finite. Without a lower bound
 * a truncated node is normalised over [0, hi]. Exact far into both tails,
 * including values whose scale / x lies outside the double range.
 */
class DQMInvGamma : public ScalarPrior {
public:
    DQMInvGamma();

    bool checkParameterDiscrete(std::vector<bool> const &mask) const override;
    bool checkParameterValue(std::vector<double const *> const &parameters) const override;

protected:
    double default_lower() const override;
    bool excluded(double x, Parameters const &parameters) const override;
    double log_mass(Parameters const &parameters, double lo, double hi) const override;
    double log_density(double x, Parameters const &parameters) const override;
    double truncated_draw(double u, Parameters const &parameters, double lo,
                          double hi) const override;
    double untruncated_draw(Parameters const &parameters, RNG *rng) const override;
    std::array<double, 2> modes(Parameters const &parameters) const override;
    double typical_fraction() const override;
};

}  // namespace Quenmark
}  // namespace jags

#endif
