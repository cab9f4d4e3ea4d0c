#include "samplers/factor_slice_geometry.h"

#include "numeric/double_classes.h"
#include "numeric/log_space.h"

#include <cmath>
#include <limits>

namespace jags {
namespace Quenmark {
namespace factor_slice {

namespace {

using quenmark::is_finite;

using quenmark::gamma::log_two;
// ln(DBL_MAX): beyond it exp(z) overflows, so the maps switch to forms that
// never form exp(|z|) on its own.
constexpr double log_largest = 709.782712893384;

// The covariance is sampled every update but re-decomposed only now and then:
// a first basis after 100 updates, then a fresh one every 50.
constexpr std::uint32_t first_refresh = 100;
constexpr std::uint32_t refresh_every = 50;
constexpr int max_sweeps = 100;
// Off-diagonal mass this small next to the diagonal is rounding noise.
constexpr double converged_ratio = 1e-30;
constexpr double widths_per_sd = 2.5;

}  // namespace

double log_difference(double a, double b) {
    double const difference = a - b;
    if (is_finite(difference)) return std::log(difference);
    return std::log(a / 2 - b / 2) + log_two;
}

Coordinate Coordinate::for_support(double lower, double upper) {
    bool const has_lower = is_finite(lower);
    bool const has_upper = is_finite(upper);
    Coordinate c{unbounded, lower, upper, 0.0};
    if (has_lower && has_upper) {
        c.kind = interval;
        c.log_width = log_difference(upper, lower);
    } else if (has_lower) {
        c.kind = lower_bounded;
    } else if (has_upper) {
        c.kind = upper_bounded;
    }
    return c;
}

bool Coordinate::to_x(double z, double *x) const {
    switch (kind) {
    case lower_bounded:
        // Halved so that a bound near -DBL_MAX plus a huge exp(z) stays finite.
        *x = z <= log_largest ? lower + std::exp(z) : 2 * (lower / 2 + std::exp(z - log_two));
        break;
    case upper_bounded:
        *x = z <= log_largest ? upper - std::exp(z) : 2 * (upper / 2 - std::exp(z - log_two));
        break;
    case interval:
        // Measured from the nearer bound, so that the far tails keep their
        // digits instead of rounding onto the bound early.
        if (std::fabs(z) <= log_largest) {
            double const width = upper - lower;
            *x = z >= 0 ? upper - width / (std::exp(z) + 1) : lower + width / (std::exp(-z) + 1);
        } else {
            *x = z >= 0 ? upper - std::exp(log_width - z - std::log1p(std::exp(-z)))
                        : lower + std::exp(log_width + z - std::log1p(std::exp(z)));
        }
        break;
    default:
        *x = z;
        break;
    }
    return is_finite(*x) && lower < *x && *x < upper;
}

double Coordinate::to_z(double x) const {
    switch (kind) {
    case lower_bounded:
        return log_difference(x, lower);
    case upper_bounded:
        return log_difference(upper, x);
    case interval:
        return log_difference(x, lower) - log_difference(upper, x);
    default:
        return x;
    }
}

double Coordinate::log_jacobian(double z) const {
    switch (kind) {
    case lower_bounded:
    case upper_bounded:
        return z;
    case interval: {
        // The logistic derivative e^z / (1 + e^z)^2 is symmetric in z; the
        // form in -|z| never overflows.
        double const h = -std::fabs(z);
        return h - 2 * std::log1p(std::exp(h)) + log_width;
    }
    default:
        return 0;
    }
}

Axes::Axes(std::size_t n)
    : dimension(n), mean(n, 0.0), covariance(n * n, 0.0), basis(n * n, 0.0), widths(n, 1.0) {
    for (std::size_t i = 0; i < n; ++i) basis[i * n + i] = 1.0;
}

void Axes::adapt(std::vector<double> const &first, std::vector<double> const &second) {
    std::size_t const n = dimension;
    if (!started) {
        mean = first;
        started = true;
    }
    ++updates;
    // A Robbins-Monro step that shrinks slowly enough for the estimates to
    // forget the burn-in, fast enough for them to settle.
    double const gamma = std::pow(updates + 1.0, -0.7);
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = second[i] - mean[i];
        mean[i] = mean[i] + gamma * d[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double const old = covariance[i * n + j];
            double const c = old + gamma * ((1 - gamma) * d[i] * d[j] - old);
            covariance[i * n + j] = c;
            covariance[j * n + i] = c;
        }
    }
    if (updates >= first_refresh && (updates - first_refresh) % refresh_every == 0) refresh();
}

void Axes::refresh() {
    std::size_t const n = dimension;
    std::vector<double> a = covariance;
    std::vector<double> v(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0;

    // Cyclic Jacobi: each rotation zeroes one off-diagonal pair; a few sweeps
    // suffice for the small, symmetric matrices of a block.
    for (int sweep = 0; n > 1 && sweep < max_sweeps; ++sweep) {
        double off = 0, diag = 0;
        for (std::size_t p = 0; p < n; ++p) {
            diag += a[p * n + p] * a[p * n + p];
            for (std::size_t q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
        }
        if (!(off > converged_ratio * diag)) break;
        for (std::size_t p = 0; p + 1 < n; ++p) {
            for (std::size_t q = p + 1; q < n; ++q) {
                double const apq = a[p * n + q];
                if (apq == 0) continue;
                double const theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
                double const sign = theta >= 0 ? 1.0 : -1.0;
                double const t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                double const c = 1 / std::sqrt(t * t + 1);
                double const sn = t * c;
                for (std::size_t r = 0; r < n; ++r) {
                    double const rp = a[r * n + p], rq = a[r * n + q];
                    a[r * n + p] = c * rp - sn * rq;
                    a[r * n + q] = sn * rp + c * rq;
                }
                for (std::size_t r = 0; r < n; ++r) {
                    double const pr = a[p * n + r], qr = a[q * n + r];
                    a[p * n + r] = c * pr - sn * qr;
                    a[q * n + r] = sn * pr + c * qr;
                }
                for (std::size_t r = 0; r < n; ++r) {
                    double const rp = v[r * n + p], rq = v[r * n + q];
                    v[r * n + p] = c * rp - sn * rq;
                    v[r * n + q] = sn * rp + c * rq;
                }
            }
        }
    }

    // A direction without spread (a frozen coordinate, or too few distinct
    // states) would give a zero width; keep the axes that still work.
    for (std::size_t k = 0; k < n; ++k) {
        double const eigenvalue = a[k * n + k];
        if (!(eigenvalue > 0) || !is_finite(eigenvalue)) return;
    }
    basis = v;
    for (std::size_t k = 0; k < n; ++k) widths[k] = widths_per_sd * std::sqrt(a[k * n + k]);
}

}  // namespace factor_slice
}  // namespace Quenmark
}  // namespace jags
