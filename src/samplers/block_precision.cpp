/*
 * Draws a gamma precision exactly from its conditional given its normal children.
 * make_block_precision wraps the node in a GraphView and passes assemble_sampler a callback that
 * builds the method for a given chain. Each update starts from the prior's shape and rate, adds
 * one contribution per child, checks the totals, and writes the draw back through the view.
 */
#include "samplers/block_precision.h"

#include "samplers/node_values.h"
#include "samplers/sampler_assembly.h"

#include <graph/StochasticNode.h>
#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>
#include <sampler/MutableSampleMethod.h>

#include <cmath>

extern "C" {
double jags_rgamma(double shape, double scale, jags::RNG *rng);
}

namespace jags {
namespace Quenmark {

namespace {

char const sampler_name[] = "Quenmark::BlockPrecision";


class BlockPrecisionMethod : public MutableSampleMethod {
public:
    BlockPrecisionMethod(GraphView *view, std::vector<StochasticNode *> const &children,
                         unsigned int chain)
        : view(view), children(children.begin(), children.end()), chain(chain) {}

    void update(RNG *rng) override {
        StochasticNode const *node = view->nodes()[0];
        // The current value serves only to divide tau out of each child's precision below.
        double const tau = node->value(chain)[0];
        double shape = scalar_parameter(node, 0, chain);
        double rate = scalar_parameter(node, 1, chain);
        for (StochasticNode const *child : children) {
            // With tau = 2, a child of precision 6 has c = 3, and a residual of 2 adds 0.5 * 3 * 4
            // = 6 to the rate.
            double const r = child->value(chain)[0] - scalar_parameter(child, 0, chain);
            // The child's precision is c tau: c = precision / tau.
            rate += 0.5 * scalar_parameter(child, 1, chain) / tau * r * r;
            shape += 0.5;
        }
        // The negated comparisons also catch NaN, which a plain tau <= 0 would let through.
        if (!(tau > 0) || !std::isfinite(shape) || !std::isfinite(rate) || !(shape > 0) ||
            !(rate > 0)) {
            throwNodeError(node, "Block precision sampler: cannot read the gamma conditional");
        }
        // jags_rgamma takes a scale, hence the reciprocal of the rate.
        double const draw = jags_rgamma(shape, 1 / rate, rng);
        if (!(draw > 0) || !std::isfinite(draw)) {
            throwNodeError(node, "Block precision sampler: the gamma draw is not positive");
        }
        view->setValue(&draw, 1, chain);
    }
    bool isAdaptive() const override { return false; }
    void adaptOff() override {}
    bool checkAdaptation() const override { return true; }

private:
    GraphView *view;
    std::vector<StochasticNode const *> children;
    unsigned int chain;
};

}  // namespace

std::unique_ptr<Sampler> make_block_precision(StochasticNode *node,
                                              std::vector<StochasticNode *> const &children,
                                              Graph const &graph) {
    auto make_method = [&children](GraphView *view, unsigned int chain) {
        // The constructor copies the child pointers, so a method does not depend on the caller's
        // vector.
        return std::unique_ptr<BlockPrecisionMethod>(new BlockPrecisionMethod(view, children, chain));
    };
    return assemble_sampler(
        std::unique_ptr<GraphView>(new GraphView(std::vector<StochasticNode *>{node}, graph, true)),
        sampler_name, make_method, InitialValues::unchecked);
}

}  // namespace Quenmark
}  // namespace jags
