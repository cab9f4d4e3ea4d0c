#ifndef QUENMARK_FACTOR_SLICE_H_
#define QUENMARK_FACTOR_SLICE_H_

#include "samplers/factor_slice_geometry.h"

#include <sampler/MutableSampleMethod.h>

#include <vector>

namespace jags {

class GraphView;
class StochasticNode;

namespace Quenmark {

/*
 * Update method of the factor slice sampler for one chain: one slice update
 * along each of the block's axes in turn, in unconstrained coordinates, under
 * the block's joint full conditional times the Jacobian of the map. During
 * adaptation every update feeds the axes, which from time to time turn to the
 * principal directions of the states seen so far.
 *
 * The view may hold several scalar nodes (a declared block) or one vector
 * node (an LKJ node); either way each element is one coordinate.
 */
class FactorSlice : public MutableSampleMethod {
public:
    /** Reads the support of every element of the view's nodes in this chain. */
    FactorSlice(GraphView *view, unsigned int chain);

    void update(RNG *rng) override;
    bool isAdaptive() const override { return true; }
    void adaptOff() override { adapting = false; }
    bool checkAdaptation() const override { return axes.updates != 0; }

    std::vector<factor_slice::Coordinate> const &coordinates() const { return coordinates_; }
    factor_slice::Axes const &learned_axes() const { return axes; }
    /** The node that holds coordinate k. */
    StochasticNode *node_of(unsigned int k) const;

private:
    double block_log_density(char const *where) const;
    double axis_log_density(std::vector<double> const &z0, double t);
    double log_jacobian(std::vector<double> const &z) const;
    bool update_axis(unsigned int i, RNG *rng, double &log_density);

    GraphView *view;
    unsigned int chain;
    unsigned int length;
    bool adapting = true;
    std::vector<factor_slice::Coordinate> coordinates_;
    std::vector<unsigned int> node_index;  // coordinate k belongs to view node node_index[k]
    factor_slice::Axes axes;
    // Scratch, sized once: an update allocates nothing.
    std::vector<double> values;     // model values of the point last evaluated
    std::vector<double> current;    // model values of the current state
    std::vector<double> z;          // current state in z
    std::vector<double> start;      // state at the start of the update
    std::vector<double> proposal;   // z of the point last evaluated
    std::vector<double> direction;  // the axis being updated
};

}  // namespace Quenmark
}  // namespace jags

#endif
