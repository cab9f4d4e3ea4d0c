#ifndef QUENMARK_SCALAR_PRIOR_H_
#define QUENMARK_SCALAR_PRIOR_H_

#include <distribution/ScalarDist.h>

#include <array>
#include <string>
#include <vector>

namespace jags {
namespace Quenmark {

/**
 * @short Truncation and normalisation shared by the scalar priors
 *
 * A prior node may carry JAGS bounds, x ~ dqm_moment(0, 1, 2) T(lo, hi).
 * This class holds, once for all three priors, how bounds are read, how the
 * truncated density is normalised (log density less the log mass of the
 * interval, both from the numeric core in log space, so that intervals far
 * in a tail keep their precision), how truncated draws invert the truncated
 * law from one uniform, and the three fixed error messages. A subclass only
 * names its parameters and supplies its numeric functions. Like every
 * subclass it holds no data.
 */
class ScalarPrior : public ScalarDist {
public:
    ScalarPrior(std::string const &name, unsigned int npar, Support support);

    bool isDiscreteValued(std::vector<bool> const &mask) const override;
    bool canBound() const override;
    double logDensity(double x, PDFType type, std::vector<double const *> const &parameters,
                      double const *lower, double const *upper) const override;
    double randomSample(std::vector<double const *> const &parameters, double const *lower,
                        double const *upper, RNG *rng) const override;
    double typicalValue(std::vector<double const *> const &parameters, double const *lower,
                        double const *upper) const override;

protected:
    using Parameters = std::vector<double const *>;

    /** Lower end of the interval when the node has no lower bound. */
    virtual double default_lower() const = 0;
    /** Points inside the bounds where the prior has no density (x <= 0, x = location). */
    virtual bool excluded(double x, Parameters const &parameters) const = 0;
    virtual double log_mass(Parameters const &parameters, double lo, double hi) const = 0;
    virtual double log_density(double x, Parameters const &parameters) const = 0;
    /** The point below which the fraction u of the mass of [lo, hi] lies. */
    virtual double truncated_draw(double u, Parameters const &parameters, double lo,
                                  double hi) const = 0;
    /** One draw without bounds, taking its own uniforms from rng. */
    virtual double untruncated_draw(Parameters const &parameters, RNG *rng) const = 0;
    /**
     * The prior's modes (NaN where there is none), the preferred starting
     * points of a chain without initial values: a sampler can move from a
     * mode, whereas the median of a vague prior may lie where a unit step
     * is lost in rounding.
     */
    virtual std::array<double, 2> modes(Parameters const &parameters) const = 0;
    /**
     * Fraction of the mass below the starting value when no mode lies
     * within the bounds. The moment priors must not use 1/2: the median of
     * an untruncated nonlocal prior is its location, where its density is 0.
     */
    virtual double typical_fraction() const = 0;

private:
    double checked_log_mass(Parameters const &parameters, double lo, double hi) const;
    bool admissible(double x, Parameters const &parameters, double lo, double hi) const;
};

}  // namespace Quenmark
}  // namespace jags

#endif
