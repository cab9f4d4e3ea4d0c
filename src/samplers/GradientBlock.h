#ifndef QUENMARK_GRADIENT_BLOCK_H_
#define QUENMARK_GRADIENT_BLOCK_H_

#include "numeric/nuts.h"
#include "samplers/FactorSlice.h"
#include "samplers/factor_slice_geometry.h"

#include <sampler/MutableSampleMethod.h>

#include <memory>
#include <string>
#include <vector>

namespace jags {

class GraphView;
class StochasticNode;

namespace Quenmark {

class BlockTape;

/*
 * Update method of "Quenmark::GradientBlock" for one chain: one No-U-Turn
 * transition of the whole block in the factor slice's unconstrained
 * coordinates, under the log density and exact gradient of the block's
 * compiled tape plus the log Jacobian of the map, then one write of the
 * block back to JAGS.
 *
 * Whenever the adaptation changes the metric, the tape is checked again
 * against JAGS's own log density; on a disagreement, or when the tape finds
 * no finite density at a state JAGS accepts, the method hands the block to a
 * factor slice method it holds for good, and records why (see
 * gradient_block_fallback).
 */
class GradientBlock : public MutableSampleMethod {
public:
    GradientBlock(GraphView *view, unsigned int chain, std::unique_ptr<BlockTape> tape);
    ~GradientBlock() override;

    void update(RNG *rng) override;
    bool isAdaptive() const override { return true; }
    void adaptOff() override;
    bool checkAdaptation() const override;

    /** Why the method handed its block to the factor slice; empty while it
     *  has not. */
    std::string const &fallback_reason() const { return reason; }
    quenmark::nuts::Sampler const &sampler() const { return nuts; }

private:
    class Target;
    void fall_back(std::string why);

    GraphView *view;
    unsigned int chain;
    std::unique_ptr<BlockTape> tape;
    FactorSlice slice;
    std::vector<factor_slice::Coordinate> coordinates;
    quenmark::nuts::Sampler nuts;
    std::string reason;
    unsigned int checked_windows = 0;
    std::vector<double> z, x, grad_x;
};

/** Why the gradient block whose first member is node handed its block to the
 *  factor slice during this run (the first chain's reason to do so), or an
 *  empty string. */
std::string gradient_block_fallback(StochasticNode const *node);

}  // namespace Quenmark
}  // namespace jags

#endif
