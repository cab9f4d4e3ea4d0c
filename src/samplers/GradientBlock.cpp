/*
 * Samples a block of nodes by gradient, with a slice method standing by. An update reads the
 * members from the graph as x, maps them to unconstrained z, lets nuts move z while Target
 * supplies density and gradient, then maps back and writes once. A non-empty reason is the switch:
 * from then on slice makes the updates. Reasons are also copied to a map shared by all blocks and
 * chains, which is read and changed only under fallback_mutex.
 */
#include "samplers/GradientBlock.h"

#include "samplers/block_tape.h"
#include "samplers/jags_random_source.h"

#include <graph/StochasticNode.h>
#include <sampler/GraphView.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace jags {
namespace Quenmark {

namespace {

using factor_slice::Coordinate;

// Blocks above this size get a diagonal metric: a dense one costs n^2 a step
// and needs many more states than a short window gives to be estimated.
constexpr std::size_t largest_dense_block = 10;

// The dense limit is inclusive: a block of 10 values gets a dense metric, one of 11 a diagonal
// one.
quenmark::nuts::Settings settings_for(std::size_t length) {
    quenmark::nuts::Settings settings;
    settings.target_acceptance = 0.8;
    settings.dense_metric = length <= largest_dense_block;
    return settings;
}

// The reasons of blocks that fell back, for the declarations report; entries
// live as long as the method that wrote them.
std::mutex fallback_mutex;
std::map<StochasticNode const *, std::string> &fallbacks() {
    static std::map<StochasticNode const *, std::string> reasons;
    return reasons;
}

// dx/dz and d log|dx/dz| / dz of a coordinate's map at z.
void map_derivatives(Coordinate const &c, double z, double *dx_dz, double *dlogj_dz) {
    // With a single bound log|dx/dz| is z itself, so its slope is 1 whichever sign dx/dz has.
    switch (c.kind) {
    case Coordinate::lower_bounded:
        *dx_dz = std::exp(z);
        *dlogj_dz = 1;
        break;
    case Coordinate::upper_bounded:
        *dx_dz = -std::exp(z);
        *dlogj_dz = 1;
        break;
    case Coordinate::interval: {
        // x = lower + width / (1 + e^-z): dx/dz = width s (1 - s).
        double const log_s = -std::log1p(std::exp(-std::fabs(z))) - (z < 0 ? -z : 0.0);
        // Since s / (1 - s) = e^z, log(1 - s) is log s - z. Working in logs keeps both tails
        // accurate: at z = -800 log_s is -800 and log_1ms is 0, with no overflow. At z = 0 both
        // are -log 2, so dx/dz is a quarter of the width and the Jacobian's slope is 0.
        double const log_1ms = log_s - z;
        *dx_dz = std::exp(c.log_width + log_s + log_1ms);
        *dlogj_dz = std::tanh(-z / 2);
        break;
    }
    default:
        *dx_dz = 1;
        *dlogj_dz = 0;
        break;
    }
}

}  // namespace

// The block's log density in z: the tape's in x plus the log Jacobian.
class GradientBlock::Target final : public quenmark::nuts::Target {
public:
    explicit Target(GradientBlock &owner) : owner(owner) {}
    double log_density(double const *z, double *grad) override {
        std::vector<Coordinate> const &coordinates = owner.coordinates;
        std::vector<double> &x = owner.x;
        std::size_t const n = coordinates.size();
        double log_jacobian = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // A z that has no usable x counts as density zero; grad is left unwritten on this
            // path.
            if (!coordinates[k].to_x(z[k], &x[k])) return -std::numeric_limits<double>::infinity();
            log_jacobian += coordinates[k].log_jacobian(z[k]);
        }
        double const lp = owner.tape->log_density(x.data(), owner.grad_x.data());
        // Written as a negated comparison so that NaN leaves here too, not only minus infinity.
        // NaN is returned as it is, not turned into a rejection.
        if (!(lp > -std::numeric_limits<double>::infinity())) return lp;
        for (std::size_t k = 0; k < n; ++k) {
            double dx_dz, dlogj_dz;
            map_derivatives(coordinates[k], z[k], &dx_dz, &dlogj_dz);
            // Chain rule: the tape's gradient is in x, so it is scaled by dx/dz before the
            // Jacobian's own slope is added.
            grad[k] = owner.grad_x[k] * dx_dz + dlogj_dz;
        }
        return lp + log_jacobian;
    }

private:
    GradientBlock &owner;
};

// coordinates is copied from slice, so slice must stay declared before it in the class. Both
// methods then work on the same maps.
GradientBlock::GradientBlock(GraphView *view, unsigned int chain, std::unique_ptr<BlockTape> tape)
    : view(view), chain(chain), tape(std::move(tape)), slice(view, chain),
      coordinates(slice.coordinates()), nuts(view->length(), settings_for(view->length())),
      z(view->length()), x(view->length()), grad_x(view->length()) {}

// The view must still exist here, because its first node is the map key. The chains of a block
// share that key, so the entry is erased only if its text is this method's reason.
GradientBlock::~GradientBlock() {
    if (reason.empty()) return;
    std::lock_guard<std::mutex> lock(fallback_mutex);
    auto const it = fallbacks().find(view->nodes()[0]);
    if (it != fallbacks().end() && it->second == reason) fallbacks().erase(it);
}

void GradientBlock::fall_back(std::string why) {
    reason = std::move(why);
    std::lock_guard<std::mutex> lock(fallback_mutex);
    // emplace keeps an existing entry, so the first chain to fall back decides the reported
    // reason.
    fallbacks().emplace(view->nodes()[0], reason);
}

void GradientBlock::update(RNG *rng) {
    if (!reason.empty()) {
        slice.update(rng);
        return;
    }
    tape->refresh(chain);
    view->getValue(x, chain);
    // z is derived afresh each time, since other samplers may have changed the graph since the
    // last update.
    for (std::size_t k = 0; k < coordinates.size(); ++k) z[k] = coordinates[k].to_z(x[k]);
    Target target(*this);
    JagsRandomSource random(rng);
    quenmark::nuts::Transition const step = nuts.transition(z.data(), target, random);
    // Nothing has been written to the graph yet, so the slice update starts from the state this
    // update found.
    if (std::isnan(step.acceptance)) {
        fall_back("the compiled log density is not finite at a state JAGS accepts");
        slice.update(rng);
        return;
    }
    // Target used x as scratch for the points it evaluated, so x must be rebuilt from the final z
    // before it is written.
    for (std::size_t k = 0; k < coordinates.size(); ++k) coordinates[k].to_x(z[k], &x[k]);
    view->setValue(x, chain);

    // Runs after the write, so the check sees the new state, and once per change of the window
    // count. A failure here keeps the move just made; slice takes over at the next update.
    if (nuts.adapting() && nuts.metric_windows() != checked_windows) {
        checked_windows = nuts.metric_windows();
        std::string why;
        if (!verify_block_tape(*tape, *view, chain, rng, &why)) fall_back(why);
    }
}

// Both are switched off because a NaN acceptance can still hand the block to slice after
// adaptation has ended.
void GradientBlock::adaptOff() {
    nuts.adapt_off();
    slice.adaptOff();
}

bool GradientBlock::checkAdaptation() const {
    return reason.empty() ? nuts.metric_adapted() : slice.checkAdaptation();
}

std::string gradient_block_fallback(StochasticNode const *node) {
    std::lock_guard<std::mutex> lock(fallback_mutex);
    auto const it = fallbacks().find(node);
    return it == fallbacks().end() ? std::string() : it->second;
}

}  // namespace Quenmark
}  // namespace jags
