/*
 * Evaluates the multivariate normal log density and its partials by triangular solves with L,
 * without forming the covariance or its inverse. Both density functions check L first, sum squared
 * norms and dL contributions through one shared solve, and add the log determinant last. One walks
 * every row; the other reads a summary built beforehand, solving for the columns of C and once for
 * the mean. Each solve overwrites the scratch halves z and w.
 */
#include "numeric/tape_mnorm_chol.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenmark {
namespace tape {

namespace {

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
constexpr double half_log_two_pi = 0.91893853320467274178;

// Row i, column j sits at i + j * K, so i < j is above the diagonal. The solves divide by the
// diagonal and its log is taken, hence strictly positive.
bool valid_factor(double const *L, unsigned int K) {
    for (unsigned int j = 0; j < K; ++j) {
        for (unsigned int i = 0; i < K; ++i) {
            double const v = L[i + j * K];
            if (!std::isfinite(v)) return false;
            if (i < j && v != 0) return false;
            if (i == j && !(v > 0)) return false;
        }
    }
    return true;
}

// z = L^{-1} r and w = L^{-T} z; returns |z|^2 and adds weight * w z^T to the
// lower triangle of G (when not null): the derivative of -|z|^2 / 2 in L is
// w z^T, in r it is -w.
double solve_and_accumulate(unsigned int K, double const *L, double const *r, double weight,
                            double *z, double *w, double *G) {
    double q = 0;
    for (unsigned int i = 0; i < K; ++i) {
        // r may be the same array as z, as it is for the residuals: r[i] is read before z[i] is
        // written and not needed again.
        double s = r[i];
        for (unsigned int j = 0; j < i; ++j) s -= L[i + j * K] * z[j];
        z[i] = s / L[i + i * K];
        q += z[i] * z[i];
    }
    if (!w) return q;
    for (unsigned int i = K; i-- > 0;) {
        double s = z[i];
        for (unsigned int j = i + 1; j < K; ++j) s -= L[j + i * K] * w[j];
        w[i] = s / L[i + i * K];
    }
    if (G) {
        for (unsigned int j = 0; j < K; ++j) {
            // weight scales G alone, not w or the returned norm. With K = 1, L = 2, r = 6 and
            // weight 1: z = 3, w = 1.5, the norm is 9 and G gains 4.5, which is r^2 / L^3.
            double const zj = weight * z[j];
            for (unsigned int i = j; i < K; ++i) G[i + j * K] += w[i] * zj;
        }
    }
    return q;
}

// The terms in L that do not depend on the rows: -N sum log L[k, k], with its
// derivative on the diagonal of dL.
double log_determinant_term(unsigned int K, double N, double const *L, double *dL) {
    double total = 0;
    for (unsigned int k = 0; k < K; ++k) {
        double const d = L[k + k * K];
        total += std::log(d);
        if (dL) dL[k + k * K] -= N / d;
    }
    // Half the log determinant of L L^T is the sum of log L[k, k], so the sum takes no factor 1/2.
    return -N * (total + K * half_log_two_pi);
}

}  // namespace

double mnorm_chol_rows(unsigned int K, unsigned long N, double const *x, double const *mu,
                       bool shared_mean, double const *L, double *dx, double *dmu, double *dL,
                       double *scratch) {
    if (!valid_factor(L, K)) return minus_infinity;
    // dL and dmu are added to row by row and so must start at zero; dx is assigned.
    if (dL) std::fill(dL, dL + static_cast<unsigned long>(K) * K, 0.0);
    if (dmu) std::fill(dmu, dmu + (shared_mean ? K : N * K), 0.0);
    bool const gradient = dx || dmu || dL;
    double *z = scratch;
    double *w = gradient ? scratch + K : nullptr;
    double q = 0;
    for (unsigned long n = 0; n < N; ++n) {
        double const *row = x + n * K;
        double const *m = shared_mean ? mu : mu + n * K;
        // The residual goes to w first; the solve reads it before writing w.
        double *r = z;
        for (unsigned int k = 0; k < K; ++k) {
            if (!std::isfinite(row[k])) return minus_infinity;
            r[k] = row[k] - m[k];
        }
        q += solve_and_accumulate(K, L, r, 1, z, w, dL);
        if (!w) continue;
        for (unsigned int k = 0; k < K; ++k) {
            if (dx) dx[n * K + k] = -w[k];
            if (dmu) dmu[(shared_mean ? 0 : n * K) + k] += w[k];
        }
    }
    return log_determinant_term(K, static_cast<double>(N), L, dL) - 0.5 * q;
}

bool summarise_rows(double const *x, unsigned long N, unsigned int K, MNormSummary &summary) {
    summary.K = K;
    summary.N = static_cast<double>(N);
    summary.mean.assign(K, 0.0);
    for (unsigned int k = 0; k < K; ++k) {
        double s = 0;
        for (unsigned long n = 0; n < N; ++n) {
            if (!std::isfinite(x[n + k * N])) return false;
            s += x[n + k * N];
        }
        summary.mean[k] = s / static_cast<double>(N);
    }
    // The centred scatter from centred values: no cancellation of large sums.
    std::vector<double> S(static_cast<unsigned long>(K) * K, 0.0);
    for (unsigned int j = 0; j < K; ++j) {
        for (unsigned int i = j; i < K; ++i) {
            double s = 0;
            for (unsigned long n = 0; n < N; ++n) {
                s += (x[n + i * N] - summary.mean[i]) * (x[n + j * N] - summary.mean[j]);
            }
            S[i + j * K] = s;
        }
    }
    // Lower Cholesky factor in place, column by column; a pivot that is not
    // clearly positive leaves S as it is and keeps the centred rows.
    bool definite = N > K;
    // Centred rows sum to zero, so S has rank at most N - 1 and needs N > K to be definite.
    for (unsigned int j = 0; definite && j < K; ++j) {
        double d = S[j + j * K];
        for (unsigned int k = 0; k < j; ++k) d -= S[j + k * K] * S[j + k * K];
        // S[j + j * K] still holds the original diagonal, so the pivot is judged against its own
        // scale. For S with rows (4, 2) and (2, 1) the second pivot is 1 - 1 = 0 and the loop
        // stops. Columns already overwritten do not matter: the fallback reads only x and the
        // means.
        if (!(d > 1e-12 * S[j + j * K])) {
            definite = false;
            break;
        }
        d = std::sqrt(d);
        S[j + j * K] = d;
        for (unsigned int i = j + 1; i < K; ++i) {
            double s = S[i + j * K];
            for (unsigned int k = 0; k < j; ++k) s -= S[i + k * K] * S[j + k * K];
            S[i + j * K] = s / d;
        }
    }
    summary.columns.clear();
    if (definite) {
        summary.n_columns = K;
        for (unsigned int j = 0; j < K; ++j) {
            for (unsigned int i = 0; i < K; ++i) summary.columns.push_back(i < j ? 0.0 : S[i + j * K]);
        }
    } else {
        summary.n_columns = static_cast<unsigned int>(N);
        for (unsigned long n = 0; n < N; ++n) {
            for (unsigned int k = 0; k < K; ++k) summary.columns.push_back(x[n + k * N] - summary.mean[k]);
        }
    }
    return true;
}

double mnorm_chol_summary(MNormSummary const &summary, double const *mu, double const *L,
                          double *dmu, double *dL, double *scratch) {
    unsigned int const K = summary.K;
    if (!valid_factor(L, K)) return minus_infinity;
    if (dL) std::fill(dL, dL + static_cast<unsigned long>(K) * K, 0.0);
    bool const gradient = dmu || dL;
    double *z = scratch;
    double *w = gradient ? scratch + K : nullptr;
    double q = 0;
    for (unsigned int c = 0; c < summary.n_columns; ++c) {
        q += solve_and_accumulate(K, L, &summary.columns[static_cast<unsigned long>(c) * K], 1, z, w, dL);
    }
    double *r = z;
    for (unsigned int k = 0; k < K; ++k) {
        if (!std::isfinite(mu[k])) return minus_infinity;
        r[k] = summary.mean[k] - mu[k];
    }
    // The norm comes back unweighted and is scaled here, while dL gets N through weight. For rows
    // 1, 3, 5 with mu = 2 and L = 2, the mean is 3 and S = 8, so q = 8 / 4 + 3 * 1 / 4 = 2.75,
    // equal to (1 + 1 + 9) / 4 from the rows.
    q += summary.N * solve_and_accumulate(K, L, r, summary.N, z, w, dL);
    if (dmu) {
        // w still belongs to the mean's solve, the last one made; the columns of C do not depend
        // on mu.
        for (unsigned int k = 0; k < K; ++k) dmu[k] = summary.N * w[k];
    }
    return log_determinant_term(K, summary.N, L, dL) - 0.5 * q;
}

}  // namespace tape
}  // namespace quenmark
