// The check that a block's tape is the block's graph: its log density against
// JAGS's own full conditional, its gradient against differences.

#include "samplers/block_tape.h"

#include <graph/StochasticNode.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>

#include <cmath>
#include <exception>
#include <limits>
#include <sstream>
#include <vector>

namespace jags {
namespace Quenmark {

namespace {

// Each nearby point costs one tape gradient, one JAGS density and two directional checks of four
// evaluations each.
constexpr unsigned int nearby_points = 3;

// Ten significant digits instead of the stream's default six, so two densities that differ only
// slightly do not print alike.
std::string number(double v) {
    std::ostringstream out;
    out.precision(10);
    out << v;
    return out.str();
}

// One check of one chain. `gradient` is shared state: each tape.log_density call that is given it
// overwrites it, and the comparisons that follow read it as the gradient at the point they are
// passed.
class Checker {
public:
    Checker(BlockTape &tape, GraphView &view, unsigned int chain, RNG *rng)
        : tape(tape), view(view), chain(chain), rng(rng), n(view.length()), start(n), lower(n),
          upper(n), gradient(n), point(n) {
        // The start must be saved before anything moves the chain, because the destructor writes
        // it back.
        view.getValue(start, chain);
        unsigned int offset = 0;
        for (StochasticNode const *node : view.nodes()) {
            // Bounds are laid out like the values: nodes of length 2 and 3 fill slots 0-1 and 2-4.
            node->support(&lower[offset], &upper[offset], node->length(), chain);
            offset += node->length();
        }
    }

    // Runs on every way out of run(), exceptions included, because the JAGS differences leave the
    // chain at a displaced point. The catch keeps an exception from escaping a destructor.
    ~Checker() {
        try {
            view.setValue(start, chain);
        } catch (std::exception const &) {
            // The start was a state JAGS accepted; setting it again cannot fail.
        }
    }

    bool run(std::string *reason) {
        tape.refresh(chain);
        double const tape0 = tape.log_density(start.data(), gradient.data());
        if (!std::isfinite(tape0)) {
            return fail(reason, "the tape's log density at the current state is " + number(tape0));
        }
        std::string why;
        // Has to follow the evaluation at the start directly: it reads the node values left by the
        // tape's last run, and coordinates_agree runs the tape at displaced points.
        if (!tape.matches_node_values(chain, &why)) return fail(reason, why);
        double const jags0 = view.logFullConditional(chain);
        if (!coordinates_agree(start, tape0, reason)) return false;
        if (!direction_agrees(start, jags0, true, reason)) return false;
        for (unsigned int k = 0; k < nearby_points; ++k) {
            move_nearby();
            double const t = tape.log_density(point.data(), gradient.data());
            double j;
            try {
                view.setValue(point, chain);
                j = view.logFullConditional(chain);
            } catch (std::exception const &) {
                continue;  // JAGS refuses the point; nothing to compare.
            }
            // Two infinities of the same sign count as agreement; a NaN from the tape or an
            // infinity on one side only does not.
            if (std::isnan(t) || std::isinf(t) != std::isinf(j) || (std::isinf(j) && t != j)) {
                return fail(reason, "at a point near the current state the tape's log density is " +
                                        number(t) + " and JAGS's " + number(j));
            }
            if (std::isinf(j)) continue;
            // The constant between the densities cancels here. With tape0 = -10 and jags0 = -14, a
            // point with t = -11.5 and j = -15.5 gives a shift of 0. The negated comparison below
            // makes a NaN shift fail too.
            double const shift = (t - j) - (tape0 - jags0);
            if (!(std::fabs(shift) <= 1e-8 * (1 + std::fabs(j) + std::fabs(jags0)))) {
                return fail(reason, "the tape's log density and JAGS's differ by " +
                                        number(tape0 - jags0) + " at the current state and by " +
                                        number(t - j) + " at a point near it");
            }
            // `gradient` still belongs to `point` for both calls, since the differences ask the
            // tape for no gradient.
            if (!direction_agrees(point, t, false, reason)) return false;
            if (!direction_agrees(point, j, true, reason)) return false;
        }
        return true;
    }

private:
    bool fail(std::string *reason, std::string const &why) {
        if (reason) *reason = why;
        return false;
    }

    // Steps well inside the support: near a bound the log density bends like
    // log(x - bound), and differences over a step that is a fair part of the
    // room left would miss its derivative by more than the tolerance.
    double step(std::vector<double> const &x, unsigned int i) const {
        double h = 1e-5 * (1 + std::fabs(x[i]));
        double const room = std::fmin(x[i] - lower[i], upper[i] - x[i]);
        // At x = 0 with distant bounds the step is 1e-5, but 1e-4 away from a bound it shrinks to
        // 2e-6. On a bound it is 0.
        return std::fmin(h, 0.02 * room);
    }

    void move_nearby() {
        for (unsigned int i = 0; i < n; ++i) {
            double spread = 0.05 * (1 + std::fabs(start[i]));
            if (std::isfinite(upper[i] - lower[i])) spread = std::fmin(spread, 0.05 * (upper[i] - lower[i]));
            double const shift = spread * rng->normal();
            double y = start[i] + shift;
            // Halves the displacement until the value is strictly inside. From 0.1 in (0, 1), a
            // shift of -0.15 gives -0.05, and the first halving gives 0.025. If no halving helps,
            // the coordinate stays at its start.
            for (int halving = 0; halving < 30 && !(y > lower[i] && y < upper[i]); ++halving) {
                y = start[i] + shift * std::ldexp(1.0, -halving - 1);
            }
            point[i] = y > lower[i] && y < upper[i] ? y : start[i];
        }
    }

    double tape_at(std::vector<double> const &x) { return tape.log_density(x.data(), nullptr); }

    // Leaves the chain at x, so whoever needs JAGS's density afterwards must set the values first.
    double jags_at(std::vector<double> const &x) {
        view.setValue(x, chain);
        return view.logFullConditional(chain);
    }

    // Richardson's extrapolation of central differences along direction u
    // (scaled per coordinate by the steps): error of order h^4.
    template <class F>
    double difference(F f, std::vector<double> const &x, std::vector<double> const &u) {
        std::vector<double> y(x);
        auto central = [&](double scale) {
            for (unsigned int i = 0; i < n; ++i) y[i] = x[i] + scale * u[i];
            double const up = f(y);
            for (unsigned int i = 0; i < n; ++i) y[i] = x[i] - scale * u[i];
            double const down = f(y);
            return (up - down) / (2 * scale);
        };
        // The weights cancel the h^2 error. For f = x^3 at x = 1 with u = 1, the central
        // differences are 4 and 3.25, and (4 * 3.25 - 4) / 3 = 3 is exact.
        return (4 * central(0.5) - central(1.0)) / 3;
    }

    bool coordinates_agree(std::vector<double> const &x, double value, std::string *reason) {
        std::vector<double> const g(gradient);
        std::vector<double> u(n, 0.0);
        for (unsigned int i = 0; i < n; ++i) {
            double const h = step(x, i);
            // A coordinate on its bound has no room for a two-sided difference and is skipped.
            if (!(h > 0)) continue;
            u[i] = h;
            double const fd = difference([this](std::vector<double> const &y) { return tape_at(y); }, x, u) / h;
            u[i] = 0;
            // Rounding in the density is magnified by the division by h: a value of -1000 with h =
            // 1e-5 allows about 1e-5 of extra error.
            double const roundoff = 1e-13 * (1 + std::fabs(value)) / h;
            if (!(std::fabs(fd - g[i]) <= 1e-5 * (1 + std::fabs(g[i])) + roundoff)) {
                return fail(reason, "the tape's derivative in member value " + std::to_string(i + 1) +
                                        " is " + number(g[i]) + " but its differences give " +
                                        number(fd));
            }
        }
        gradient = g;
        return true;
    }

    // Along one random direction: the tape's gradient against differences of
    // the tape's log density or of JAGS's.
    bool direction_agrees(std::vector<double> const &x, double value, bool by_jags,
                          std::string *reason) {
        std::vector<double> const g(gradient);
        std::vector<double> u(n);
        double predicted = 0, magnitude = 0;
        for (unsigned int i = 0; i < n; ++i) {
            u[i] = step(x, i) * rng->normal();
            predicted += g[i] * u[i];
            // Terms of opposite sign may cancel, so the tolerance follows their absolute sum: 3
            // and -3 predict 0 but allow 6e-5.
            magnitude += std::fabs(g[i] * u[i]);
        }
        double fd;
        if (by_jags) {
            try {
                fd = difference([this](std::vector<double> const &y) { return jags_at(y); }, x, u);
            } catch (std::exception const &) {
                return true;  // JAGS refuses a point this close: nothing to compare.
            }
        } else {
            fd = difference([this](std::vector<double> const &y) { return tape_at(y); }, x, u);
        }
        gradient = g;
        double const roundoff = 1e-13 * (1 + std::fabs(value));
        if (!(std::fabs(fd - predicted) <= 1e-5 * magnitude + roundoff)) {
            return fail(reason, std::string("along a random direction the tape's gradient gives ") +
                                    number(predicted) + " but differences of " +
                                    (by_jags ? "JAGS's" : "the tape's") + " log density give " +
                                    number(fd));
        }
        return true;
    }

    BlockTape &tape;
    GraphView &view;
    unsigned int chain;
    RNG *rng;
    // Must stay declared before the vectors: members are initialised in declaration order, and n
    // sizes them.
    unsigned int n;
    std::vector<double> start, lower, upper, gradient, point;
};

}  // namespace

bool verify_block_tape(BlockTape &tape, GraphView &view, unsigned int chain, RNG *rng,
                       std::string *reason) {
    try {
        // Built inside the try so that by the time the handler runs, the destructor has already
        // put the chain back.
        Checker checker(tape, view, chain, rng);
        return checker.run(reason);
    } catch (std::exception const &e) {
        if (reason) *reason = std::string("JAGS failed while the tape was checked: ") + e.what();
        return false;
    }
}

}  // namespace Quenmark
}  // namespace jags
