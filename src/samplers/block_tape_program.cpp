/*
 * Evaluates a flat list of steps forward to sum a log density, then walks it backward to
 * accumulate the gradient. Each forward step reads its operands from value slots, stores its
 * result in its own slot and leaves its partials beside its operands. The backward sweep
 * multiplies those partials by the adjoints, so it is only meaningful after a forward pass that
 * reached the end. Steps must be listed with operands computed before they are used.
 */
#include "samplers/block_tape_program.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace jags {
namespace Quenmark {

namespace {

using quenmark::tape::Family;

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

double sigmoid(double x) {
    // Each branch keeps the exponential at or below 1. At x = 800 the other form would be inf /
    // inf, a NaN.
    if (x >= 0) return 1 / (1 + std::exp(-x));
    double const e = std::exp(x);
    return e / (1 + e);
}

// One step: writes its value and its partials; returns the value.
double evaluate(TapeStep const &s, std::uint32_t const *in, double const *v, double *d) {
    double const a = v[in[0]];
    switch (s.op) {
    case TapeOp::sum: {
        double total = 0;
        for (std::uint32_t k = 0; k < s.count; ++k) {
            total += v[in[k]];
            d[k] = s.scale;
        }
        return s.scale * total;
    }
    case TapeOp::subtract:
        d[0] = 1;
        d[1] = -1;
        return a - v[in[1]];
    case TapeOp::product: {
        double total = 1;
        for (std::uint32_t k = 0; k < s.count; ++k) {
            // Multiplying the other factors, rather than dividing the total by this one, survives
            // zeros: operands 0, 3, 5 give partials 15, 0, 0.
            double others = 1;
            for (std::uint32_t i = 0; i < s.count; ++i) {
                if (i != k) others *= v[in[i]];
            }
            d[k] = others;
            total *= v[in[k]];
        }
        return total;
    }
    case TapeOp::divide: {
        double const b = v[in[1]];
        double const r = a / b;
        d[0] = 1 / b;
        d[1] = -r / b;
        return r;
    }
    case TapeOp::negate: d[0] = -1; return -a;
    case TapeOp::exp: {
        double const r = std::exp(a);
        d[0] = r;
        return r;
    }
    case TapeOp::log: d[0] = 1 / a; return std::log(a);
    case TapeOp::ilogit: {
        double const r = sigmoid(a);
        // sigmoid(-a) replaces 1 - r, which would round to 0 at a = 40 although the true factor is
        // about 4e-18.
        d[0] = r * sigmoid(-a);
        return r;
    }
    case TapeOp::logit: d[0] = 1 / (a * (1 - a)); return std::log(a) - std::log1p(-a);
    case TapeOp::pow: {
        double const b = v[in[1]];
        double const r = std::pow(a, b);
        // The test for b = 0 avoids 0 * inf, a NaN, when a is 0 as well.
        d[0] = b == 0 ? 0 : b * std::pow(a, b - 1);
        d[1] = a > 0 ? r * std::log(a) : (a == 0 ? 0 : NAN);
        return r;
    }
    case TapeOp::sqrt: {
        double const r = std::sqrt(a);
        d[0] = 0.5 / r;
        return r;
    }
    case TapeOp::abs: d[0] = a > 0 ? 1 : (a < 0 ? -1 : 0); return std::fabs(a);
    case TapeOp::phi:
        d[0] = std::exp(-0.5 * a * a) * 0.39894228040143267794;
        // erfc keeps small lower-tail probabilities that 1 + erf would round away.
        return 0.5 * std::erfc(-a * 0.70710678118654752440);
    case TapeOp::icloglog: {
        double const e = std::exp(a);
        d[0] = e * std::exp(-e);
        // For very negative a, 1 - exp(-e) would round to 0, while expm1 keeps the small value.
        return -std::expm1(-e);
    }
    case TapeOp::dot: {
        std::uint32_t const n = s.count / 2;
        double total = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            total += v[in[k]] * v[in[n + k]];
            d[k] = v[in[n + k]];
            d[n + k] = v[in[k]];
        }
        return total;
    }
    case TapeOp::select: {
        bool const first = a != 0;
        d[0] = 0;
        d[1] = first ? 1 : 0;
        d[2] = first ? 0 : 1;
        return first ? v[in[1]] : v[in[2]];
    }
    case TapeOp::density: {
        unsigned int const npar = s.parameters;
        double par[quenmark::tape::max_parameters];
        for (unsigned int j = 0; j < npar; ++j) par[j] = v[in[1 + j]];
        double const *lower = s.lower ? &v[in[1 + npar]] : nullptr;
        // The upper bound's position depends on whether a lower one precedes it: with two
        // parameters it is operand 3 alone, or 4 after a lower bound.
        double const *upper = s.upper ? &v[in[1 + npar + (s.lower ? 1 : 0)]] : nullptr;
        if ((lower && a < *lower) || (upper && a > *upper)) return minus_infinity;
        double r = quenmark::tape::log_density(s.family, a, par, d);
        if (s.normalise && r > minus_infinity) {
            double dm[quenmark::tape::max_parameters];
            r -= quenmark::tape::log_mass(s.family, lower, upper, par, dm);
            // The mass depends on the parameters but not on x, so d[0] is left as it is.
            for (unsigned int j = 0; j < npar; ++j) d[1 + j] -= dm[j];
        }
        return r;
    }
    }
    return NAN;
}

// Gathers the operands, whose slots lie anywhere, into the term's arrays and
// scatters the partials back in operand order.
double evaluate_mnorm(MNormTerm &t, std::uint32_t const *in, double const *v, double *d) {
    // Operands come as rows, mean, L. With N = 5, K = 2 and a shared mean that is 10, 2 and 4
    // slots, so L starts at operand 12; summarised rows take none.
    unsigned long const nx = t.summarised ? 0 : t.N * t.K;
    unsigned long const nmu = t.shared_mean ? t.K : t.N * t.K;
    unsigned long const nL = static_cast<unsigned long>(t.K) * t.K;
    for (unsigned long i = 0; i < nx; ++i) t.x[i] = v[in[i]];
    for (unsigned long i = 0; i < nmu; ++i) t.mu[i] = v[in[nx + i]];
    for (unsigned long i = 0; i < nL; ++i) t.L[i] = v[in[nx + nmu + i]];
    double const r =
        t.summarised
            ? quenmark::tape::mnorm_chol_summary(t.summary, t.mu.data(), t.L.data(), t.dmu.data(),
                                                 t.dL.data(), t.scratch.data())
            : quenmark::tape::mnorm_chol_rows(t.K, t.N, t.x.data(), t.mu.data(), t.shared_mean,
                                              t.L.data(), t.dx.data(), t.dmu.data(), t.dL.data(),
                                              t.scratch.data());
    // No partials are copied for -inf or NaN, because run() stops there and never sweeps back.
    if (!(r > minus_infinity)) return r;
    std::copy(t.dx.begin(), t.dx.begin() + nx, d);
    std::copy(t.dmu.begin(), t.dmu.begin() + nmu, d + nx);
    std::copy(t.dL.begin(), t.dL.begin() + nL, d + nx + nmu);
    return r;
}

}  // namespace

bool is_log_density_step(TapeOp op) { return op == TapeOp::density || op == TapeOp::mnorm_chol; }

// When this returns -inf or NaN, the adjoints still hold an earlier call's numbers and must not be
// used.
double TapeProgram::run(bool gradient) {
    double *v = values.data();
    double total = 0;
    for (TapeStep const &s : steps) {
        double const r = s.op == TapeOp::mnorm_chol
                             ? evaluate_mnorm(mnorm[s.term], &operands[s.first], v, &partials[s.first])
                             : evaluate(s, &operands[s.first], v, &partials[s.first]);
        v[s.out] = r;
        if (is_log_density_step(s.op)) {
            total += r;
            // Past -inf or NaN nothing can change the answer.
            if (!(total > minus_infinity)) return total;
        }
    }
    if (!gradient) return total;
    std::fill(adjoints.begin(), adjoints.end(), 0.0);
    double *a = adjoints.data();
    for (TapeStep const &s : steps) {
        // The result is the plain sum of these slots, so its derivative in each is 1.
        if (is_log_density_step(s.op)) a[s.out] = 1;
    }
    // In reverse order, every step that uses a slot has added its share before the step that
    // produced the slot is reached.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        double const g = a[it->out];
        // Besides saving work, this keeps a zero adjoint from meeting an infinite partial, such as
        // that of sqrt at 0, and becoming NaN.
        if (g == 0) continue;
        // Bounds of a density take no derivative: they never move with the block.
        std::uint32_t const n = it->op == TapeOp::density ? 1 + it->parameters : it->count;
        std::uint32_t const *in = &operands[it->first];
        double const *d = &partials[it->first];
        // Adds rather than assigns, as a slot may be used repeatedly: the product of x with itself
        // at x = 3 collects 3 + 3 = 6.
        for (std::uint32_t k = 0; k < n; ++k) a[in[k]] += g * d[k];
    }
    return total;
}

}  // namespace Quenmark
}  // namespace jags
