#ifndef QUENMARK_DQM_INV_MOMENT_H_
#define QUENMARK_DQM_INV_MOMENT_H_

#include "distributions/ScalarPrior.h"

namespace jags {
namespace Quenmark {

/**
 * @short Nonlocal inverse moment prior
 *
 * <pre>
 * x ~ dqm_invmoment(location, tau, order, df)   # optionally T(lo, hi)
 * f(x) = order tau^(df/2) / Gamma(df / (2 order)) |x - location|^(-df-1)
 *        exp(-(tau / (x - location)^2)^order)
 * </pre>
 * Checks that location is finite, tau > 0 and df > 0 finite, and order a
 * whole number >= 1 (order must be discrete-valued in the model). The
 * density vanishes at the location, which is never a value of the node.
 */
class DQMInvMoment : public ScalarPrior {
public:
    DQMInvMoment();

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
