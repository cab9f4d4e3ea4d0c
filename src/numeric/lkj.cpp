#include "numeric/lkj.h"
#include "numeric/double_classes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

extern "C" {
double jags_dbeta(double x, double a, double b, int give_log);
}

namespace quenmark {
namespace lkj {

namespace {

bool inside_unit_interval(double x) { return is_finite(x) && x > 0 && x < 1; }

double &at(double *m, unsigned int r, unsigned int c, unsigned int K) {
    return m[flat_index(r, c, K)];
}

}  // namespace

unsigned int n_cpc(unsigned int K) { return K * (K - 1) / 2; }

unsigned int cpc_index(unsigned int c, unsigned int r) { return c + (r - 1) * (r - 2) / 2 - 1; }

unsigned int flat_index(unsigned int r, unsigned int c, unsigned int K) {
    return (r - 1) * K + c - 1;
}

bool valid_u_strided(double const *u, unsigned int n, unsigned int stride) {
    for (unsigned int t = 0; t < n; ++t) {
        if (!inside_unit_interval(u[t * stride])) return false;
    }
    return true;
}

bool valid_u(double const *u, unsigned int n) { return valid_u_strided(u, n, 1); }

bool valid_alpha(double const *alpha, unsigned int n) {
    for (unsigned int t = 0; t < n; ++t) {
        if (!(is_finite(alpha[t]) && alpha[t] > 0)) return false;
    }
    return true;
}

bool valid_position(double const *position, unsigned int K) {
    if (K == 0) return true;
    std::vector<std::uint32_t> seen((K + 31) / 32, 0);
    for (unsigned int i = 0; i < K; ++i) {
        double const p = position[i];
        if (!is_finite(p) || p < 1 || p > K || !is_whole_number(p)) return false;
        unsigned int const bit = static_cast<unsigned int>(p) - 1;
        std::uint32_t const mask = std::uint32_t{1} << (bit % 32);
        if (seen[bit / 32] & mask) return false;
        seen[bit / 32] |= mask;
    }
    return true;
}

double cpc_from_u(double x) {
    if (!(x < 1)) return 1;
    if (x > 0) return (x + x) - 1;
    return -1;
}

void fill_cholesky_from_u_strided(double *dst, double const *u, unsigned int K,
                                  unsigned int stride) {
    std::fill(dst, dst + K * K, 0.0);
    at(dst, 1, 1, K) = 1;
    for (unsigned int r = 2; r <= K; ++r) {
        double e = 1;  // length of the row still unassigned
        for (unsigned int c = 1; c < r; ++c) {
            double const x = u[cpc_index(c, r) * stride];
            if (!(x < 1)) {
                at(dst, r, c, K) = e;
                e *= 0.0;
            } else if (x > 0) {
                at(dst, r, c, K) = ((x + x) - 1) * e;
                // sqrt(1 - z^2) for z = 2x - 1, written as 2 sqrt(x) sqrt(1 - x):
                // 1 - z^2 cancels badly when |z| is near 1, while 1 - x is
                // exact for x in [1/2, 1) and sqrt(x) loses nothing near 0.
                e *= (std::sqrt(x) + std::sqrt(x)) * std::sqrt(1 - x);
            } else {
                at(dst, r, c, K) = -e;
                e *= 0.0;
            }
        }
        at(dst, r, r, K) = e;
    }
}

void fill_cholesky_from_u(double *dst, double const *u, unsigned int K) {
    fill_cholesky_from_u_strided(dst, u, K, 1);
}

void fill_cholesky_from_u_ordered_strided(double *dst, double const *u, unsigned int K,
                                          unsigned int stride, double const *position) {
    std::unique_ptr<double[]> scratch(new double[K * K]);
    fill_cholesky_from_u_ordered_strided(dst, u, K, stride, position, scratch.get());
}

void fill_cholesky_from_u_ordered_strided(double *dst, double const *u, unsigned int K,
                                          unsigned int stride, double const *position,
                                          double *scratch) {
    fill_cholesky_from_u_strided(scratch, u, K, stride);

    // A = P L: row i of A is row position[i] of L, so A A^T is the matrix
    // with its variables reordered, but A is no longer triangular.
    for (unsigned int i = 1; i <= K; ++i) {
        unsigned int const p = static_cast<unsigned int>(position[i - 1]);
        std::copy(&at(scratch, p, 1, K), &at(scratch, p, 1, K) + K, &at(dst, i, 1, K));
    }

    // Right-multiplying by plane rotations keeps A A^T. Row r is cleared right
    // of its diagonal; rows above r already hold zeros in columns r and c, so
    // only rows r + 1, ..., K change. Scaling by s keeps hypot's arguments
    // at most 1 in magnitude.
    for (unsigned int r = 1; r <= K; ++r) {
        for (unsigned int c = K; c > r; --c) {
            double const b = at(dst, r, c, K);
            if (b == 0) continue;
            double const a = at(dst, r, r, K);
            double const s = std::max(std::fabs(b), std::fabs(a));
            double const h = std::hypot(a / s, b / s);
            double const cs = (a / s) / h;
            double const sn = (b / s) / h;
            for (unsigned int t = r + 1; t <= K; ++t) {
                double const x = at(dst, t, r, K);
                double const y = at(dst, t, c, K);
                at(dst, t, r, K) = cs * x + sn * y;
                at(dst, t, c, K) = y * cs - x * sn;
            }
            at(dst, r, r, K) = s * h;
            at(dst, r, c, K) = 0;
        }
        // Negating a whole column keeps A A^T and makes the diagonal
        // non-negative, as a Cholesky factor's is.
        if (at(dst, r, r, K) < 0) {
            for (unsigned int t = r; t <= K; ++t) at(dst, t, r, K) = -at(dst, t, r, K);
        }
    }
}

void fill_cholesky_from_u_ordered(double *dst, double const *u, unsigned int K,
                                  double const *position) {
    fill_cholesky_from_u_ordered_strided(dst, u, K, 1, position);
}

void fill_corr_from_cholesky(double *dst, double const *L, unsigned int K) {
    for (unsigned int j = 0; j < K; ++j) {
        // The rows of L have unit length only up to rounding; a correlation
        // matrix must have an exact unit diagonal.
        dst[j * K + j] = 1;
        for (unsigned int k = 0; k < j; ++k) {
            double s = 0;
            for (unsigned int l = 0; l <= k; ++l) s += L[k * K + l] * L[j * K + l];
            dst[j * K + k] = s;
            dst[k * K + j] = s;
        }
    }
}

void fill_corr_from_u(double *dst, double const *u, unsigned int K) {
    std::unique_ptr<double[]> scratch(new double[K * K]());
    fill_cholesky_from_u(scratch.get(), u, K);
    fill_corr_from_cholesky(dst, scratch.get(), K);
}

double log_density_u_strided_valid_alpha(double const *u, double const *alpha, unsigned int n,
                                         unsigned int stride) {
    if (n == 0) return 0;
    if (!valid_u_strided(u, n, stride)) return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (unsigned int t = 0; t < n; ++t) sum += jags_dbeta(u[t * stride], alpha[t], alpha[t], 1);
    return sum;
}

double log_density_u_strided(double const *u, double const *alpha, unsigned int n,
                             unsigned int stride) {
    if (!valid_alpha(alpha, n)) return -std::numeric_limits<double>::infinity();
    return log_density_u_strided_valid_alpha(u, alpha, n, stride);
}

double log_density_u(double const *u, double const *alpha, unsigned int n) {
    return log_density_u_strided(u, alpha, n, 1);
}

}  // namespace lkj
}  // namespace quenmark
