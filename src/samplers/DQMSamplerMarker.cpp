/*
 * Defines a two-parameter distribution that is a point mass at zero whatever its parameters are,
 * so an observed zero adds nothing to a log density. Such a node only ties its parents together in
 * the graph, and samplers recognise it by its distribution's name.
 */
#include "samplers/DQMSamplerMarker.h"

#include <distribution/Distribution.h>
#include <graph/StochasticNode.h>
#include <util/nainf.h>

namespace jags {
namespace Quenmark {

char const gate_marker_name[] = "dqm_gate";
char const block_marker_name[] = "dqm_block";

// Both names must match the ones the distributions are constructed with, or the nodes would be
// treated as ordinary children.
bool is_sampler_marker(StochasticNode const *node) {
    std::string const &name = node->distribution()->name();
    return name == gate_marker_name || name == block_marker_name;
}

DQMSamplerMarker::DQMSamplerMarker(std::string const &name)
    : ScalarDist(name, 2, DIST_SPECIAL) {}

bool DQMSamplerMarker::isSupportFixed(std::vector<bool> const &) const { return true; }

bool DQMSamplerMarker::checkParameterDiscrete(std::vector<bool> const &) const { return true; }

bool DQMSamplerMarker::isDiscreteValued(std::vector<bool> const &) const { return true; }

// The lower and upper limits are both 0, in line with the fixed support declared above.
double DQMSamplerMarker::l(std::vector<double const *> const &) const { return 0; }

double DQMSamplerMarker::u(std::vector<double const *> const &) const { return 0; }

double DQMSamplerMarker::logDensity(double x, PDFType, std::vector<double const *> const &,
                                    double const *, double const *) const {
    // Compares equal for -0 as well; NaN fails the comparison.
    return x == 0 ? 0 : JAGS_NEGINF;
}

double DQMSamplerMarker::randomSample(std::vector<double const *> const &, double const *,
                                      double const *, RNG *) const {
    return 0;
}

double DQMSamplerMarker::typicalValue(std::vector<double const *> const &, double const *,
                                      double const *) const {
    return 0;
}

// Any parameter value is accepted, since none of them enters the density.
bool DQMSamplerMarker::checkParameterValue(std::vector<double const *> const &) const {
    return true;
}

}  // namespace Quenmark
}  // namespace jags
