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
    // v * 0 is 0 for every finite v and NaN otherwise, so one sum answers
    // for all values, in a loop without branches; is_finite on each value
    // costs a tenth of a large node's log density.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    unsigned long i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += x[i] * 0.0;
        s1 += x[i + 1] * 0.0;
        s2 += x[i + 2] * 0.0;
        s3 += x[i + 3] * 0.0;
    }
    for (; i < n; ++i) s0 += x[i] * 0.0;
    return (s0 + s1) + (s2 + s3) == 0;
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

namespace {

// Sum of squares in four running sums: a single one would chain every
// addition to the last.
double sum_of_squares(double const *z, unsigned long n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    unsigned long i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += z[i] * z[i];
        s1 += z[i + 1] * z[i + 1];
        s2 += z[i + 2] * z[i + 2];
        s3 += z[i + 3] * z[i + 3];
    }
    for (; i < n; ++i) s0 += z[i] * z[i];
    return (s0 + s1) + (s2 + s3);
}

// The two loops of the substitution, written four values at a time so
// that the compiler packs them into vector instructions at -O2.
void scale(double *__restrict z, double factor, unsigned long n) {
    unsigned long i = 0;
    for (; i + 4 <= n; i += 4) {
        z[i] *= factor;
        z[i + 1] *= factor;
        z[i + 2] *= factor;
        z[i + 3] *= factor;
    }
    for (; i < n; ++i) z[i] *= factor;
}

void subtract_multiple(double *__restrict zk, double l, double const *__restrict zj,
                       unsigned long n) {
    unsigned long i = 0;
    for (; i + 4 <= n; i += 4) {
        zk[i] -= l * zj[i];
        zk[i + 1] -= l * zj[i + 1];
        zk[i + 2] -= l * zj[i + 2];
        zk[i + 3] -= l * zj[i + 3];
    }
    for (; i < n; ++i) zk[i] -= l * zj[i];
}

}  // namespace

double log_density(double const *x, unsigned long N, unsigned int K, double const *mu,
                   bool shared_mean, double const *L, double *scratch) {
    double *__restrict z = scratch;
    for (unsigned int k = 0; k < K; ++k) {
        double const *__restrict xk = x + k * N;
        double *__restrict zk = z + k * N;
        if (shared_mean) {
            double const m = mu[k];
            for (unsigned long i = 0; i < N; ++i) zk[i] = xk[i] - m;
        } else {
            double const *__restrict mk = mu + k * N;
            for (unsigned long i = 0; i < N; ++i) zk[i] = xk[i] - mk[i];
        }
    }
    // Forward substitution for all rows at once: column j of z is final once
    // scaled by 1 / L[j, j], and is then taken out of every later column.
    // Each inner loop runs down contiguous columns that do not overlap.
    double squares = 0;
    double log_diagonal = 0;
    for (unsigned int j = 0; j < K; ++j) {
        double const *Lj = L + static_cast<unsigned long>(j) * K;
        double *__restrict zj = z + j * N;
        double const d = Lj[j];
        log_diagonal += std::log(d);
        double const inverse = 1 / d;
        scale(zj, inverse, N);
        squares += sum_of_squares(zj, N);
        for (unsigned int k = j + 1; k < K; ++k) {
            double const l = Lj[k];
            if (l == 0) continue;
            subtract_multiple(z + k * N, l, zj, N);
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
