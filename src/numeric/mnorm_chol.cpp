#include "numeric/mnorm_chol.h"

#include <cmath>
#include <limits>

#include "numeric/double_classes.h"

namespace quenmark {
namespace mnorm_chol {

namespace {
constexpr double log_2pi = 1.8378770664093454835606594728112;
}  // namespace

bool lower_triangular(double const *L, unsigned int K) {
    for (unsigned int j = 1; j < K; ++j) {
        for (unsigned int i = 0; i < j; ++i) {
            if (L[i + static_cast<unsigned long>(j) * K] != 0) return false;
        }
    }
    return true;
}

bool all_finite(double const *x, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) {
        if (!is_finite(x[i])) return false;
    }
    return true;
}

bool valid_factor(double const *L, unsigned int K) {
    if (K == 0) return false;
    unsigned long const K2 = static_cast<unsigned long>(K) * K;
    if (!all_finite(L, K2) || !lower_triangular(L, K)) return false;
    for (unsigned int k = 0; k < K; ++k) {
        if (!(L[k + static_cast<unsigned long>(k) * K] > 0)) return false;
    }
    return true;
}

double log_density(double const *x, unsigned long N, unsigned int K, double const *mu,
                   bool shared_mean, double const *L, double *scratch) {
    double *z = scratch;
    for (unsigned int k = 0; k < K; ++k) {
        double const *xk = x + k * N;
        double *zk = z + k * N;
        if (shared_mean) {
            double const m = mu[k];
            for (unsigned long i = 0; i < N; ++i) zk[i] = xk[i] - m;
        } else {
            double const *mk = mu + k * N;
            for (unsigned long i = 0; i < N; ++i) zk[i] = xk[i] - mk[i];
        }
    }
    // Forward substitution for all rows at once: column j of z is final once
    // divided by L[j, j], and is then taken out of every later column. Each
    // inner loop runs down one contiguous column.
    double squares = 0;
    double log_diagonal = 0;
    for (unsigned int j = 0; j < K; ++j) {
        double const *Lj = L + static_cast<unsigned long>(j) * K;
        double *zj = z + j * N;
        double const d = Lj[j];
        log_diagonal += std::log(d);
        for (unsigned long i = 0; i < N; ++i) {
            zj[i] /= d;
            squares += zj[i] * zj[i];
        }
        for (unsigned int k = j + 1; k < K; ++k) {
            double const l = Lj[k];
            if (l == 0) continue;
            double *zk = z + k * N;
            for (unsigned long i = 0; i < N; ++i) zk[i] -= l * zj[i];
        }
    }
    // A value that is not finite reaches squares as NaN or infinity.
    if (!is_finite(squares)) return -std::numeric_limits<double>::infinity();
    double const n = static_cast<double>(N);
    return -0.5 * n * K * log_2pi - n * log_diagonal - 0.5 * squares;
}

void draw(double *x, unsigned long N, unsigned int K, double const *mu, bool shared_mean,
          double const *L, double const *normals) {
    for (unsigned long i = 0; i < N; ++i) {
        double const *zi = normals + i * K;
        for (unsigned int k = 0; k < K; ++k) {
            double s = shared_mean ? mu[k] : mu[i + k * N];
            for (unsigned int j = 0; j <= k; ++j) s += L[k + static_cast<unsigned long>(j) * K] * zi[j];
            x[i + k * N] = s;
        }
    }
}

}  // namespace mnorm_chol
}  // namespace quenmark
