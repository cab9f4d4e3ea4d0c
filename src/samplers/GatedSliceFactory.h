#ifndef QUENMARK_GATED_SLICE_FACTORY_H_
#define QUENMARK_GATED_SLICE_FACTORY_H_

#include <sampler/SamplerFactory.h>

#include <list>
#include <string>
#include <vector>

namespace jags {
namespace Quenmark {

/**
 * @short Factory of the gated slice sampler "Quenmark::GatedSlice"
 *
 * <pre>
 * zero ~ dqm_gate(theta, active)   # zero is data, equal to 0
 * </pre>
 * Takes every continuous scalar node with a valid gate and gives it one
 * sampler with one update method per chain (see GatedSlice.h). While active
 * is not 0 the node gets a stepping-out slice update on its full
 * conditional; while it is 0 the model must ignore the node, which is then
 * redrawn from its prior. During adaptation each closed-gate redraw verifies
 * that the likelihood is unchanged.
 */
class GatedSliceFactory : public SamplerFactory {
public:
    std::vector<Sampler *> makeSamplers(std::list<StochasticNode *> const &nodes,
                                        Graph const &graph) const override;
    std::string name() const override;
};

/** The one factory object, built on first use and destroyed at exit; the
 *  module registers it but never deletes it. */
GatedSliceFactory *gated_slice_factory();

}  // namespace Quenmark
}  // namespace jags

#endif
