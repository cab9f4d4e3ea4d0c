#ifndef QUENMARK_DQM_SAMPLER_MARKER_H_
#define QUENMARK_DQM_SAMPLER_MARKER_H_

#include <distribution/ScalarDist.h>

#include <string>

namespace jags {

class StochasticNode;

namespace Quenmark {

/** Model-language names of the two marker distributions. */
extern char const gate_marker_name[];   // "dqm_gate"
extern char const block_marker_name[];  // "dqm_block"

/** True when node is a gate or block marker, which carries no density. */
bool is_sampler_marker(StochasticNode const *node);

/**
 * @short Marker with which a model declares how a node is sampled
 *
 * <pre>
 * zero ~ dqm_gate(theta, active)      # theta is gated by active
 * z[i] ~ dqm_block(beta[i], 1)        # beta[i] belongs to block 1
 * </pre>
 * The marker is observed with the value 0 and is a point mass at 0, so it
 * adds nothing to its target's full conditional: it only marks the graph.
 * Both parameters may be anything; no parameter value is rejected.
 */
class DQMSamplerMarker : public ScalarDist {
public:
    explicit DQMSamplerMarker(std::string const &name);

    bool isSupportFixed(std::vector<bool> const &fixmask) const override;
    bool checkParameterDiscrete(std::vector<bool> const &mask) const override;
    bool isDiscreteValued(std::vector<bool> const &mask) const override;
    double l(std::vector<double const *> const &parameters) const override;
    double u(std::vector<double const *> const &parameters) const override;
    double logDensity(double x, PDFType type,
                      std::vector<double const *> const &parameters,
                      double const *lower, double const *upper) const override;
    double randomSample(std::vector<double const *> const &parameters,
                        double const *lower, double const *upper,
                        RNG *rng) const override;
    double typicalValue(std::vector<double const *> const &parameters,
                        double const *lower, double const *upper) const override;
    bool checkParameterValue(std::vector<double const *> const &parameters) const override;
};

}  // namespace Quenmark
}  // namespace jags

#endif
