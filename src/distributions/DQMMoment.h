#ifndef QUENMARK_DQM_MOMENT_H_
#define QUENMARK_DQM_MOMENT_H_

#include "distributions/ScalarPrior.h"

namespace jags {
namespace Quenmark {

/**
 * @short Nonlocal moment prior
 *
 * <pre>
 * x ~ dqm_moment(location, tau, order)       # optionally T(lo, hi)
 * f(x) = |x - location|^(2 order) exp(-(x - location)^2 / (2 tau))
 *        / (tau^order (2 order - 1)!! sqrt(2 pi tau))
 * </pre>
 * Checks that location is finite, tau > 0 finite, and order a whole number
 * >= 1 (order must be discrete-valued in the model). The density is 0 at
 * the location, which is therefore never a value of the node.
 */
class DQMMoment : public ScalarPrior {
public:
    DQMMoment();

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
