// The multivariate normal through a Cholesky factor as the gradient tape
// evaluates it: values against the numeric core's own density, the summary of
// data rows against the rows themselves, partials against extrapolated
// central differences.

#include "numeric/mnorm_chol.h"
#include "numeric/tape_mnorm_chol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using quenmark::tape::MNormSummary;
using quenmark::tape::mnorm_chol_rows;
using quenmark::tape::mnorm_chol_summary;
using quenmark::tape::summarise_rows;

// f runs four times, at distances h and h/2 on either side of at, so a function that changes
// shared data must put it back before it returns. The s^2 error terms of the two differences
// cancel in the weighted sum.
double derivative(std::function<double(double)> const &f, double at) {
    double const h = 1e-3 * (std::fabs(at) + 0.1);
    auto central = [&](double s) { return (f(at + s) - f(at - s)) / (2 * s); };
    return (4 * central(0.5 * h) - central(h)) / 3;
}

// A lower factor with a positive diagonal, column-major.
std::vector<double> factor(unsigned int K) {
    std::vector<double> L(K * K, 0.0);
    for (unsigned int j = 0; j < K; ++j) {
        for (unsigned int i = j; i < K; ++i) {
            // Element (i, j) sits at i + j * K. The diagonal runs 0.6, 0.9, 1.2 and so on, far
            // enough from zero that the small steps of the differences cannot turn it negative.
            L[i + j * K] = i == j ? 0.6 + 0.3 * i : 0.25 * std::sin(1.0 + i + 2.0 * j);
        }
    }
    return L;
}

// Repeatable numbers without a random generator. Different phases keep x (0.3) and mu (2.0) apart,
// so that the residuals do not all vanish.
std::vector<double> values(unsigned long n, double phase) {
    std::vector<double> out(n);
    for (unsigned long i = 0; i < n; ++i) out[i] = 1.5 * std::sin(phase + 0.7 * i) + 0.1 * i;
    return out;
}

// Row-major rows to the column-major matrix JAGS holds.
std::vector<double> column_major(std::vector<double> const &rows, unsigned long N, unsigned int K) {
    std::vector<double> x(N * K);
    for (unsigned long n = 0; n < N; ++n) {
        // With N = 2 and K = 3, rows[1], the second value of the first row, goes to x[2].
        for (unsigned int k = 0; k < K; ++k) x[n + k * N] = rows[n * K + k];
    }
    return x;
}

// K is the dimension and N the number of rows. With shared set, mu is one vector of K values for
// all rows; otherwise it holds N * K values, laid out like x.
struct Shape {
    unsigned int K;
    unsigned long N;
    bool shared;
};

// The shared shapes lie on both sides of N = K, {4, 6} and {10, 12} above it and {3, 2} below, so
// SummaryEqualsItsRows reaches both kinds of summary.
std::vector<Shape> const shapes = {{1, 1, true}, {3, 1, true},  {1, 5, false}, {4, 6, true},
                                   {4, 3, false}, {10, 12, true}, {3, 2, true}};

TEST(TapeMNormChol, RowsMatchTheCoreDensity) {
    for (Shape const &s : shapes) {
        std::vector<double> const L = factor(s.K);
        std::vector<double> const x = values(s.N * s.K, 0.3);
        std::vector<double> const mu = values(s.shared ? s.K : s.N * s.K, 2.0);
        std::vector<double> scratch(2 * s.K), core_scratch(s.N * s.K);
        double const mine = mnorm_chol_rows(s.K, s.N, x.data(), mu.data(), s.shared, L.data(),
                                            nullptr, nullptr, nullptr, scratch.data());
        std::vector<double> const xc = column_major(x, s.N, s.K);
        // A shared mean is a single vector and has no layout to convert; per-row means must be
        // transposed along with x.
        std::vector<double> const muc = s.shared ? mu : column_major(mu, s.N, s.K);
        double const core = quenmark::mnorm_chol::log_density(xc.data(), s.N, s.K, muc.data(), s.shared,
                                                              L.data(), core_scratch.data());
        EXPECT_NEAR(mine, core, 1e-12 * (1 + std::fabs(core))) << "K " << s.K << " N " << s.N;
    }
}

TEST(TapeMNormChol, RowPartialsMatchDifferences) {
    for (Shape const &s : shapes) {
        std::vector<double> L = factor(s.K);
        std::vector<double> x = values(s.N * s.K, 0.3);
        std::vector<double> mu = values(s.shared ? s.K : s.N * s.K, 2.0);
        std::vector<double> scratch(2 * s.K), dx(x.size()), dmu(mu.size()), dL(L.size());
        mnorm_chol_rows(s.K, s.N, x.data(), mu.data(), s.shared, L.data(), dx.data(), dmu.data(),
                        dL.data(), scratch.data());
        // target is x, mu or L itself, not a copy, because the evaluation inside reads those
        // vectors directly.
        auto check = [&](std::vector<double> &target, std::vector<double> const &partial,
                         char const *what, bool lower_only) {
            for (std::size_t i = 0; i < target.size(); ++i) {
                // i % K is the row and i / K the column, so this skips what lies above the
                // diagonal: for K = 3, i = 3 is row 0, column 1. A nonzero value there makes the
                // factor invalid and the density minus infinity.
                if (lower_only && i % s.K < i / s.K) continue;
                double const kept = target[i];
                double const fd = derivative(
                    [&](double t) {
                        target[i] = t;
                        double const v = mnorm_chol_rows(s.K, s.N, x.data(), mu.data(), s.shared, L.data(),
                                                         nullptr, nullptr, nullptr, scratch.data());
                        // Restored after each evaluation, or the next one and the later elements
                        // would start from a shifted point.
                        target[i] = kept;
                        return v;
                    },
                    kept);
                EXPECT_NEAR(partial[i], fd, 1e-6 * (1 + std::fabs(fd)))
                    << what << "[" << i << "], K " << s.K << " N " << s.N;
            }
        };
        check(x, dx, "x", false);
        check(mu, dmu, "mu", false);
        check(L, dL, "L", true);
    }
}

// The summary replaces the rows: the same value and the same partials,
// with a factor of the scatter (N > K) and with the centred rows (N <= K).
TEST(TapeMNormChol, SummaryEqualsItsRows) {
    for (Shape const &s : shapes) {
        if (!s.shared) continue;
        std::vector<double> const L = factor(s.K);
        std::vector<double> const x = values(s.N * s.K, 0.3);
        std::vector<double> const mu = values(s.K, 2.0);
        std::vector<double> scratch(2 * s.K), dmu(s.K), dL(L.size()), dmu_s(s.K), dL_s(L.size());
        double const rows = mnorm_chol_rows(s.K, s.N, x.data(), mu.data(), true, L.data(), nullptr,
                                            dmu.data(), dL.data(), scratch.data());
        MNormSummary summary;
        std::vector<double> const xc = column_major(x, s.N, s.K);
        ASSERT_TRUE(summarise_rows(xc.data(), s.N, s.K, summary));
        double const summarised =
            mnorm_chol_summary(summary, mu.data(), L.data(), dmu_s.data(), dL_s.data(), scratch.data());
        double const tol = 1e-11 * (1 + std::fabs(rows));
        EXPECT_NEAR(summarised, rows, tol) << "K " << s.K << " N " << s.N;
        for (unsigned int k = 0; k < s.K; ++k) EXPECT_NEAR(dmu_s[k], dmu[k], 1e-10 * (1 + std::fabs(dmu[k])));
        // This covers the whole K by K array, so the two must also agree above the diagonal.
        for (std::size_t i = 0; i < L.size(); ++i) EXPECT_NEAR(dL_s[i], dL[i], 1e-10 * (1 + std::fabs(dL[i])));
    }
}

TEST(TapeMNormChol, InvalidFactorOrRowIsMinusInfinity) {
    double const minus_infinity = -std::numeric_limits<double>::infinity();
    std::vector<double> const x = values(3, 0.3), mu = values(3, 2.0);
    std::vector<double> scratch(6), d(9);
    // One row of dimension 3. The partials in L are requested too, so invalid input is met with
    // that part of the work switched on.
    auto at = [&](std::vector<double> const &L, std::vector<double> const &row) {
        return mnorm_chol_rows(3, 1, row.data(), mu.data(), true, L.data(), nullptr, nullptr, d.data(),
                               scratch.data());
    };
    std::vector<double> upper = factor(3), zero_diagonal = factor(3), negative = factor(3), nan = factor(3);
    upper[0 + 2 * 3] = 0.1;
    zero_diagonal[1 + 1 * 3] = 0;
    negative[2 + 2 * 3] = -0.5;
    // Row 1, column 0: a NaN below the diagonal, which a look at the diagonal alone would miss.
    nan[1] = NAN;
    // Exact equality also rules out NaN, which equals nothing.
    for (auto const *L : {&upper, &zero_diagonal, &negative, &nan}) EXPECT_EQ(at(*L, x), minus_infinity);
    std::vector<double> bad_row = x;
    bad_row[1] = std::numeric_limits<double>::infinity();
    // The factor is valid here, so the result comes from the infinite row entry alone.
    EXPECT_EQ(at(factor(3), bad_row), minus_infinity);
}

}  // namespace
