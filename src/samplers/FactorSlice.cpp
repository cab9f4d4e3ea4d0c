#include "samplers/FactorSlice.h"

#include "numeric/double_classes.h"

#include <graph/StochasticNode.h>
#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

namespace jags {
namespace Quenmark {

namespace {

using factor_slice::Coordinate;
using quenmark::is_finite;

// The stepped-out interval spans at most this many widths; the budget is
// split at random between the two sides so that the move stays reversible.
constexpr unsigned int step_budget = 10;

char const current_state[] = "the current state";
char const a_proposal[] = "a proposal";

// Raises through JAGS, which names the node; it does not return.
void throw_block_density_error(Node const *node, char const *where, char const *what) {
    throwNodeError(node, std::string("Factor slice sampler: failure to calculate the log density "
                                     "of the block at ") +
                             where + ": " + what);
}

}  // namespace

FactorSlice::FactorSlice(GraphView *view, unsigned int chain)
    : view(view), chain(chain), length(view->length()), axes(view->length()),
      values(length), current(length), z(length), start(length), proposal(length),
      direction(length) {
    std::vector<StochasticNode *> const &nodes = view->nodes();
    for (unsigned int j = 0; j < nodes.size(); ++j) {
        unsigned int const n = nodes[j]->length();
        std::vector<double> lower(n), upper(n);
        nodes[j]->support(lower.data(), upper.data(), n, chain);
        for (unsigned int e = 0; e < n; ++e) {
            coordinates_.push_back(Coordinate::for_support(lower[e], upper[e]));
            node_index.push_back(j);
        }
    }
}

StochasticNode *FactorSlice::node_of(unsigned int k) const { return view->nodes()[node_index[k]]; }

double FactorSlice::block_log_density(char const *where) const {
    char const nan_term[] = "the log density term of this node is NaN";
    double sum = 0;
    for (StochasticNode *node : view->nodes()) {
        double const term = node->logDensity(chain, PDF_FULL);
        if (std::isnan(term)) throw_block_density_error(node, where, nan_term);
        sum += term;
    }
    for (StochasticNode *child : view->stochasticChildren()) {
        double const term = child->logDensity(chain, PDF_LIKELIHOOD);
        if (std::isnan(term)) throw_block_density_error(child, where, nan_term);
        sum += term;
    }
    if (std::isnan(sum)) {
        throw_block_density_error(view->nodes()[0], where,
                                  "the summed log density of the block whose first member is "
                                  "this node is NaN");
    }
    if (sum > DBL_MAX) {
        throw_block_density_error(view->nodes()[0], where,
                                  "the summed log density of the block whose first member is "
                                  "this node is +Inf");
    }
    return sum;
}

double FactorSlice::log_jacobian(std::vector<double> const &at) const {
    double sum = 0;
    for (unsigned int k = 0; k < length; ++k) sum += coordinates_[k].log_jacobian(at[k]);
    return sum;
}

double FactorSlice::axis_log_density(std::vector<double> const &z0, double t) {
    for (unsigned int k = 0; k < length; ++k) proposal[k] = z0[k] + t * direction[k];
    for (unsigned int k = 0; k < length; ++k) {
        // A member the proposal does not move keeps its value exactly: far
        // from a distant bound, x -> z -> x does not come back to x (with
        // lower = -1e308, x = 0.3 returns as about 1e294), and every move
        // along another axis would otherwise be refused.
        if (proposal[k] == z0[k]) {
            values[k] = current[k];
            continue;
        }
        // A point beyond the double range, or one that rounds onto a bound,
        // lies outside the slice; the model never sees it.
        if (!is_finite(proposal[k]) || !coordinates_[k].to_x(proposal[k], &values[k])) {
            return -std::numeric_limits<double>::infinity();
        }
    }
    view->setValue(values, chain);
    return block_log_density(a_proposal) + log_jacobian(proposal);
}

// One stepping-out and shrinkage slice update along axis i. log_density is
// the target at the current state on entry and at the new state on return.
bool FactorSlice::update_axis(unsigned int i, RNG *rng, double &log_density) {
    double const w = axes.widths[i];
    for (unsigned int k = 0; k < length; ++k) direction[k] = axes.basis[k * length + i];

    double const level = log_density - rng->exponential();
    // Positions t are measured along the axis from the current state (t = 0).
    double left = -w * rng->uniform();
    double right = left + w;
    int left_steps = static_cast<int>(std::floor(step_budget * rng->uniform()));
    int right_steps = static_cast<int>(step_budget) - 1 - left_steps;

    while (left_steps > 0 && axis_log_density(z, left) > level) {
        left -= w;
        --left_steps;
    }
    while (right_steps > 0 && axis_log_density(z, right) > level) {
        right += w;
        --right_steps;
    }

    for (;;) {
        // Once the ends are neighbouring doubles no proposal can differ from
        // them, and the current state stays.
        double const middle = left + (right - left) / 2;
        if (!(middle > left && middle < right)) {
            view->setValue(current, chain);
            return false;
        }
        double const t = left + (right - left) * rng->uniform();
        double const proposed = axis_log_density(z, t);
        if (proposed > level) {
            z.swap(proposal);
            current = values;
            log_density = proposed;
            return true;
        }
        if (t < 0) {
            left = t;
        } else {
            right = t;
        }
    }
}

void FactorSlice::update(RNG *rng) {
    view->getValue(current, chain);
    for (unsigned int k = 0; k < length; ++k) {
        Coordinate const &c = coordinates_[k];
        z[k] = c.to_z(current[k]);
        if (!is_finite(z[k]) || !(current[k] > c.lower && current[k] < c.upper)) {
            throwNodeError(node_of(k),
                           "Factor slice sampler: current value lies on a bound of its support");
        }
    }
    start = z;

    // The target at the current state is evaluated once; after that it is the
    // value found at the accepted point, or kept when an axis leaves the state
    // where it was. The model values are identical in both cases, and so is
    // the number a fresh evaluation would give.
    double log_density = block_log_density(current_state) + log_jacobian(z);
    if (!is_finite(log_density)) {
        throwNodeError(view->nodes()[0],
                       "Factor slice sampler: current value of the block has no finite density");
    }
    for (unsigned int i = 0; i < length; ++i) update_axis(i, rng, log_density);

    if (adapting) axes.adapt(start, z);
}

}  // namespace Quenmark
}  // namespace jags
