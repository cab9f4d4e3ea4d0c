#include "samplers/GatedSlice.h"

#include "numeric/double_classes.h"

#include <graph/DeterministicNode.h>
#include <graph/StochasticNode.h>
#include <module/ModuleError.h>
#include <sampler/GraphView.h>
#include <sampler/Slicer.h>

#include <cfloat>
#include <cmath>
#include <memory>

namespace jags {
namespace Quenmark {

namespace {

using quenmark::is_finite;

// The stock real-valued slicer's settings: the width adapts during the
// adaptive phase, so only the stepping-out limit bounds the cost per update.
constexpr double initial_width = 1.0;
constexpr unsigned int max_steps_out = 10;


/*
 * Update method for one chain of a gated node. The view is shared by the
 * methods of all chains; each method touches only its own chain's values.
 */
class GatedSlice : public Slicer {
public:
    GatedSlice(GraphView *view, unsigned int chain, Node const *activity)
        : Slicer(initial_width, max_steps_out), view(view), chain(chain), activity(activity) {}

    void update(RNG *rng) override {
        if (adapting) updated_while_adapting = true;
        // NaN is not 0: an undefined activity keeps the gate open, where the
        // full conditional, not an assumption about the model, decides.
        if (activity->value(chain)[0] != 0) {
            update_open(rng);
        } else {
            update_closed(rng);
        }
    }

    void adaptOff() override {
        adapting = false;
        Slicer::adaptOff();
    }

    // The slice width needs no minimum number of steps to be usable, so
    // adaptation is complete as soon as one adaptive update has been made.
    bool checkAdaptation() const override { return updated_while_adapting; }

    double value() const override { return target()->value(chain)[0]; }

    void setValue(double x) override { view->setValue(&x, 1, chain); }

    void getLimits(double *lower, double *upper) const override {
        target()->support(lower, upper, 1, chain);
    }

    double logDensity() const override { return view->logFullConditional(chain); }

private:
    StochasticNode *target() const { return view->nodes()[0]; }

    void update_open(RNG *rng) {
        if (updateStep(rng)) return;
        switch (state()) {
        case SLICER_POSINF:
            throwNodeError(target(), "Slicer stuck at value with infinite density");
            break;
        case SLICER_NEGINF:
            throwNodeError(target(), "Current value is inconsistent with data");
            break;
        default:
            break;
        }
    }

    // While the gate is closed the model is supposed not to see the node, so
    // its full conditional is its prior and an exact prior draw replaces the
    // slice update. Adaptation is when we check that supposition: a model
    // that still uses the node would otherwise be sampled from a wrong law
    // without any sign of it.
    void update_closed(RNG *rng) {
        StochasticNode *node = target();
        double const saved = node->value(chain)[0];
        double const before = adapting ? likelihood() : 0;

        node->randomSample(rng, chain);
        double const draw = node->value(chain)[0];
        view->setValue(&draw, 1, chain);
        // A draw the rest of the model cannot represent is not kept: the node
        // stays where it was for this iteration.
        if (!is_finite(draw) || !deterministic_children_finite()) {
            view->setValue(&saved, 1, chain);
        }

        if (!adapting) return;
        double const after = likelihood();
        bool const unchanged = before == after || (std::isnan(before) && std::isnan(after));
        if (!unchanged) {
            throwNodeError(node, "gated node changes the likelihood while its gate is closed");
        }
    }

    double likelihood() const {
        double sum = 0;
        for (StochasticNode const *child : view->stochasticChildren()) {
            sum += child->logDensity(chain, PDF_LIKELIHOOD);
        }
        return sum;
    }

    bool deterministic_children_finite() const {
        for (DeterministicNode const *child : view->deterministicChildren()) {
            double const *values = child->value(chain);
            for (unsigned int i = 0; i < child->length(); ++i) {
                if (!is_finite(values[i])) return false;
            }
        }
        return true;
    }

    GraphView *view;
    unsigned int chain;
    Node const *activity;
    bool adapting = true;
    bool updated_while_adapting = false;
};

}  // namespace

std::unique_ptr<MutableSampleMethod> make_gated_slice_method(GraphView *view, unsigned int chain,
                                                             Node const *activity) {
    return std::unique_ptr<MutableSampleMethod>(new GatedSlice(view, chain, activity));
}

}  // namespace Quenmark
}  // namespace jags
