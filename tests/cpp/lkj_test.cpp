// LKJ partial-correlation geometry: indexing, factors, reordered factors,
// correlation matrices, validity tests and the log density of u.

#include "numeric/lkj.h"

#include "support/reference_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

namespace lkj = quenmark::lkj;
using quenmark_test::number;
using quenmark_test::read_reference;

// Checks the LKJ geometry routines against closed forms, stored high-precision tables and
// independent long double arithmetic. Small helpers turn a vector u into a row-major factor,
// reordered factor or correlation matrix; the tests then multiply factors back or refactor the
// correlation and compare. Random cases use fixed seeds, and strided reads are held to the results
// for copied rows. The validity tests and the log density come last, with their edge values. The
// fills clamp values of u that the validity tests reject, so the two groups expect different
// things from the same input.
double const nan = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

using Matrix = std::vector<double>;  // K * K, row-major

// For K = 1 there are no partial correlations, so u is empty and the fill receives a null pointer,
// which it must not read. The upper triangle has to be written too, or -7 would remain there.
Matrix factor_of(std::vector<double> const &u, unsigned int K) {
    Matrix L(K * K, -7.0);  // garbage the fill must overwrite
    lkj::fill_cholesky_from_u(L.data(), u.empty() ? nullptr : u.data(), K);
    return L;
}

// The matrix comes from its own library call and not from multiplying factor_of's result, so the
// tests can hold one against the other.
Matrix corr_of(std::vector<double> const &u, unsigned int K) {
    Matrix C(K * K, -7.0);
    lkj::fill_corr_from_u(C.data(), u.empty() ? nullptr : u.data(), K);
    return C;
}

// Entry i of position names, counting from 1, the variable that row i of the result stands for.
// The vector must hold K entries, since its length is not passed on.
Matrix ordered_factor_of(std::vector<double> const &u, unsigned int K,
                         std::vector<double> const &position) {
    Matrix B(K * K, -7.0);
    lkj::fill_cholesky_from_u_ordered(B.data(), u.empty() ? nullptr : u.data(), K,
                                      position.data());
    return B;
}

// A A^T in long double, as an independent product.
std::vector<long double> outer(Matrix const &A, unsigned int K) {
    std::vector<long double> P(K * K, 0.0L);
    // Widening one operand is enough to make the whole product and the sum long double, so
    // rounding here stays out of the comparison where that type is wider than double.
    for (unsigned int i = 0; i < K; ++i)
        for (unsigned int j = 0; j < K; ++j)
            for (unsigned int l = 0; l < K; ++l)
                P[i * K + j] += static_cast<long double>(A[i * K + l]) * A[j * K + l];
    return P;
}

// Textbook Cholesky in long double: the unique lower factor with a positive
// diagonal, to which L must agree.
std::vector<long double> cholesky(Matrix const &C, unsigned int K) {
    // Works column by column: the diagonal entry first, then the entries below it, which divide by
    // it. For a correlation of 0.5 the second row becomes 0.5 and sqrt(1 - 0.25), about 0.866.
    // Only the lower triangle of C is read.
    std::vector<long double> L(K * K, 0.0L);
    for (unsigned int j = 0; j < K; ++j) {
        long double d = C[j * K + j];
        for (unsigned int l = 0; l < j; ++l) d -= L[j * K + l] * L[j * K + l];
        // There is no pivot check. A singular matrix can give 0 here and a division by 0 below, so
        // callers must pass a positive definite C.
        L[j * K + j] = std::sqrt(d);
        for (unsigned int i = j + 1; i < K; ++i) {
            long double s = C[i * K + j];
            for (unsigned int l = 0; l < j; ++l) s -= L[i * K + l] * L[j * K + l];
            L[i * K + j] = s / L[j * K + j];
        }
    }
    return L;
}

std::vector<double> random_u(std::mt19937_64 &rng, unsigned int m) {
    // Away from the ends, so that the matrices are well conditioned enough
    // for a 1e-12 comparison of factors.
    std::uniform_real_distribution<double> uniform(0.05, 0.95);
    std::vector<double> u(m);
    // The engine is taken by reference, so successive calls go on to new values instead of
    // repeating the same ones.
    for (double &x : u) x = uniform(rng);
    return u;
}

TEST(LkjIndex, CountsAndOffsets) {
    EXPECT_EQ(lkj::n_cpc(1), 0u);
    EXPECT_EQ(lkj::n_cpc(2), 1u);
    EXPECT_EQ(lkj::n_cpc(4), 6u);
    // The largest K tried: 65536 * 65535 = 4294901760 still fits in 32 bits before it is halved,
    // although 65536 squared does not.
    EXPECT_EQ(lkj::n_cpc(65536), 2147450880u);
    // Pairs (j, i) with j < i count from 1 and run row by row through the strict lower triangle:
    // (i - 1)(i - 2) / 2 + j - 1, so (3, 4) gives 3 + 2 = 5. The offset does not depend on K.
    EXPECT_EQ(lkj::cpc_index(1, 2), 0u);
    EXPECT_EQ(lkj::cpc_index(1, 3), 1u);
    EXPECT_EQ(lkj::cpc_index(2, 3), 2u);
    EXPECT_EQ(lkj::cpc_index(3, 4), 5u);
    // Row and column count from 1 in row-major storage: (2, 1) with K = 3 is 1 * 3 + 0 = 3.
    EXPECT_EQ(lkj::flat_index(2, 1, 3), 3u);
    EXPECT_EQ(lkj::flat_index(3, 3, 3), 8u);
}

// The map is z = 2 u - 1, cut off at -1 and 1. NaN ends at +1, so the result no longer shows that
// the input was bad; detecting that is left to the validity tests.
TEST(LkjCpc, ClampsAtAndBeyondTheEnds) {
    struct Case {
        double u, z;
    } const cases[] = {{0.75, 0.5}, {0.5, 0.0}, {0.25, -0.5}, {1, 1},     {1.5, 1},
                       {inf, 1},    {nan, 1},   {0, -1},      {-3, -1},   {-inf, -1}};
    for (Case const &c : cases) EXPECT_EQ(lkj::cpc_from_u(c.u), c.z) << "u = " << c.u;
}

TEST(LkjFactor, IdentityForHalves) {
    // Partial correlations 0 give the identity: every off-diagonal entry
    // exactly 0 and the correlation exactly I. The diagonal is a product of
    // row lengths sqrt(1 - 0^2), each 1 to within an ulp or so.
    for (unsigned int K : {1u, 2u, 3u, 6u}) {
        std::vector<double> const u(lkj::n_cpc(K), 0.5);
        Matrix const L = factor_of(u, K);
        Matrix const C = corr_of(u, K);
        for (unsigned int i = 0; i < K; ++i) {
            for (unsigned int j = 0; j < K; ++j) {
                if (i != j) EXPECT_EQ(L[i * K + j], 0.0);
                EXPECT_EQ(C[i * K + j], i == j ? 1.0 : 0.0);
            }
            // The tolerance grows with K because a diagonal entry multiplies up to K - 1
            // row-length factors. Each is computed from rounded square roots of 0.5 and can exceed
            // 1 slightly.
            EXPECT_NEAR(L[i * K + i], 1.0, K * DBL_EPSILON);
        }
    }
}

// One partial correlation z = 2 u - 1 = 0.5: the second row is
// (z, sqrt(1 - z^2)) = (0.5, sqrt(3) / 2).
TEST(LkjFactor, SecondRowFromOneCorrelation) {
    Matrix const L = factor_of({0.75}, 2);
    EXPECT_EQ(L[2], 0.5);
    EXPECT_NEAR(L[3], 0.86602540378443865, DBL_EPSILON);  // sqrt(3) / 2
    EXPECT_EQ(L[1], 0.0);
    // Near the end of the range, where 1 - z^2 written directly would lose
    // every digit: u = 1 - 2^-40, z = 1 - 2^-39, sqrt(1 - z^2) = 2^-19 (1 - 2^-41).
    Matrix const M = factor_of({1 - 0x1p-40}, 2);
    // The tolerance is scaled by the value. A plain 4 * DBL_EPSILON would be about 5e-10 of this
    // small entry and would let through a result with half its digits lost.
    EXPECT_NEAR(M[3], 1.9073486328116326e-6, 4 * DBL_EPSILON * 1.9073486328116326e-6);
}

// Each row of a factor has length 1, and an entry of +-1 leaves nothing for the rest. In the last
// case z = (0, 0, -1), so row 3 is 0, then -1, then a diagonal of 0.
TEST(LkjFactor, ClampedValuesEndTheRow) {
    struct Case {
        std::vector<double> u;
        unsigned int K;
        Matrix L;
    } const cases[] = {
        {{1}, 2, {1, 0, 1, 0}},
        {{0}, 2, {1, 0, -1, 0}},
        {{1.5}, 2, {1, 0, 1, 0}},
        // CPC (3, 1) = +1 uses up row 3: the later entry and the diagonal are 0
        // whatever CPC (3, 2) is.
        {{0.5, 1, 0.9}, 3, {1, 0, 0, 0, 1, 0, 1, 0, 0}},
        {{0.5, 0.5, 0}, 3, {1, 0, 0, 0, 1, 0, 0, -1, 0}},
    };
    for (auto const &c : cases) {
        Matrix const L = factor_of(c.u, c.K);
        for (unsigned int i = 0; i < c.K * c.K; ++i) {
            // Zeros are exact; an entry behind a u = 1/2 in its row carries
            // the 1-ulp excess of the row-length factor.
            if (c.L[i] == 0) {
                // Equality treats -0.0 and 0.0 as the same, so the sign of a zero is left open.
                EXPECT_EQ(L[i], c.L[i]) << "K = " << c.K << ", entry " << i;
            } else {
                EXPECT_NEAR(L[i], c.L[i], 2 * DBL_EPSILON) << "K = " << c.K << ", entry " << i;
            }
        }
    }
}

TEST(LkjFactor, AgreesWithHighPrecisionReference) {
    int rows = 0;
    for (auto const &row : read_reference("lkj/cholesky.txt")) {
        // Each table row holds K, the count m, the m values of u and the K * K factor entries in
        // row-major order. The two size checks come before the reads they protect; K = 3 needs 2 +
        // 3 + 9 = 14 cells.
        ASSERT_GE(row.size(), 2u);
        unsigned int const K = static_cast<unsigned int>(number(row[0]));
        unsigned int const m = static_cast<unsigned int>(number(row[1]));
        ASSERT_EQ(row.size(), 2 + m + K * K) << "row " << rows;
        std::vector<double> u(m);
        for (unsigned int i = 0; i < m; ++i) u[i] = number(row[2 + i]);
        Matrix expected(K * K);
        for (unsigned int i = 0; i < K * K; ++i) expected[i] = number(row[2 + m + i]);
        Matrix const L = factor_of(u, K);
        for (unsigned int i = 0; i < K * K; ++i) {
            // Entries are at most 1: a few units in the last place.
            EXPECT_NEAR(L[i], expected[i], 4 * DBL_EPSILON) << "K = " << K << ", entry " << i;
        }
        ++rows;
    }
    // Without this count an empty or shortened table would pass, because the loop would simply
    // compare less.
    EXPECT_EQ(rows, 5);
}

TEST(LkjFactor, RandomFactorsAreTheCholeskyFactorsOfTheirCorrelation) {
    std::mt19937_64 rng(20240601);
    for (unsigned int K = 2; K <= 8; ++K) {
        for (int rep = 0; rep < 20; ++rep) {
            std::vector<double> const u = random_u(rng, lkj::n_cpc(K));
            Matrix const L = factor_of(u, K);
            Matrix const C = corr_of(u, K);
            // Two independent routes: L is multiplied back to give C, and C is factored again to
            // give L. As u stays within 0.05 to 0.95, z is at most 0.9 in size and each row-length
            // factor at least about 0.44, so the diagonal is positive and the factor unique.
            std::vector<long double> const product = outer(L, K);
            std::vector<long double> const reference = cholesky(C, K);
            for (unsigned int i = 0; i < K; ++i) {
                EXPECT_EQ(C[i * K + i], 1.0);
                for (unsigned int j = 0; j < K; ++j) {
                    if (j > i) EXPECT_EQ(L[i * K + j], 0.0);
                    EXPECT_NEAR(static_cast<double>(product[i * K + j]), C[i * K + j],
                                4 * K * DBL_EPSILON);
                    EXPECT_EQ(C[i * K + j], C[j * K + i]);
                    // This bound is far looser than the one for the product because factoring
                    // magnifies the rounding errors already in C.
                    EXPECT_NEAR(static_cast<double>(reference[i * K + j]), L[i * K + j], 1e-12);
                }
            }
        }
    }
}

TEST(LkjFactor, StridedReadOfADrawsMatrixEqualsTheCopiedRow) {
    unsigned int const K = 5, m = lkj::n_cpc(K), draws = 7;
    std::mt19937_64 rng(7);
    std::vector<double> const matrix = random_u(rng, m * draws);  // column-major draws x m
    for (unsigned int d = 0; d < draws; ++d) {
        std::vector<double> row(m);
        // Neighbouring values of one draw lie draws entries apart: for d = 2 and t = 3 the index
        // is 2 + 3 * 7 = 23. The strided calls get the start d and the step draws and must reach
        // the same elements.
        for (unsigned int t = 0; t < m; ++t) row[t] = matrix[d + t * draws];
        Matrix strided(K * K, -7.0), ordered(K * K, -7.0);
        lkj::fill_cholesky_from_u_strided(strided.data(), matrix.data() + d, K, draws);
        EXPECT_EQ(strided, factor_of(row, K));
        std::vector<double> const position = {4, 2, 5, 1, 3};
        lkj::fill_cholesky_from_u_ordered_strided(ordered.data(), matrix.data() + d, K, draws,
                                                  position.data());
        EXPECT_EQ(ordered, ordered_factor_of(row, K, position));
        EXPECT_TRUE(lkj::valid_u_strided(matrix.data() + d, m, draws));
        // The step applies to u only: alpha has just m entries in a row. The temporary shape
        // vectors live until the full expression ends, so their pointers stay valid during the
        // calls.
        EXPECT_EQ(lkj::log_density_u_strided(matrix.data() + d, std::vector<double>(m, 2).data(),
                                             m, draws),
                  lkj::log_density_u(row.data(), std::vector<double>(m, 2).data(), m));
    }
}

TEST(LkjOrdered, IdentityPermutationReproducesThePlainFactor) {
    std::mt19937_64 rng(11);
    for (unsigned int K = 1; K <= 6; ++K) {
        std::vector<double> const u = random_u(rng, lkj::n_cpc(K));
        std::vector<double> position(K);
        std::iota(position.begin(), position.end(), 1.0);
        // Exact equality means the reordering must not change any rounding when there is nothing
        // to reorder. K = 1 also covers the empty u.
        EXPECT_EQ(ordered_factor_of(u, K, position), factor_of(u, K)) << "K = " << K;
    }
}

// B must be lower triangular, have no negative diagonal entry, and multiply back to C with rows
// and columns permuted. It does not refactor C, which lets it serve singular matrices too.
void expect_reordered_factor(std::vector<double> const &u, unsigned int K,
                             std::vector<double> const &position) {
    Matrix const B = ordered_factor_of(u, K, position);
    Matrix const C = corr_of(u, K);
    std::vector<long double> const product = outer(B, K);
    for (unsigned int i = 0; i < K; ++i) {
        EXPECT_GE(B[i * K + i], 0.0);
        for (unsigned int j = 0; j < K; ++j) {
            if (j > i) EXPECT_EQ(B[i * K + j], 0.0);
            // Positions count from 1 and are turned into 0-based indices. With position {3, 1, 2},
            // entry [1, 0] has p = 0 and q = 2, the correlation of variables 1 and 3.
            unsigned int const p = static_cast<unsigned int>(position[i]) - 1;
            unsigned int const q = static_cast<unsigned int>(position[j]) - 1;
            EXPECT_NEAR(static_cast<double>(product[i * K + j]), C[p * K + q],
                        16 * K * DBL_EPSILON)
                << "K = " << K << ", [" << i << ", " << j << "]";
        }
    }
}

TEST(LkjOrdered, ThreeOneTwo) { expect_reordered_factor({0.8, 0.3, 0.6}, 3, {3, 1, 2}); }

TEST(LkjOrdered, RandomPermutationsKeepTheReorderedCorrelation) {
    std::mt19937_64 rng(20240602);
    for (unsigned int K = 2; K <= 8; ++K) {
        for (int rep = 0; rep < 20; ++rep) {
            std::vector<double> position(K);
            std::iota(position.begin(), position.end(), 1.0);
            std::shuffle(position.begin(), position.end(), rng);
            // The shuffle and the values of u draw on the same engine, so changing one loop alters
            // all later cases.
            expect_reordered_factor(random_u(rng, lkj::n_cpc(K)), K, position);
        }
    }
}

// Variable 2 comes first and variable 1 last, so the last row is already determined by the first
// and its diagonal is 0 in exact arithmetic. Rounding must not push it below 0 or turn it into
// NaN.
TEST(LkjOrdered, SingularMatrixKeepsANonNegativeDiagonal) {
    // CPC (2, 1) = -1 makes variables 1 and 2 exactly opposite.
    expect_reordered_factor({0, 0.3, 0.7}, 3, {2, 3, 1});
}

// A valid vector holds whole numbers from 1 to K with no repeats; K such values then cover the
// whole range. The range has to be tested before converting to an integer, since converting 1e300
// or NaN is undefined.
TEST(LkjValidity, Positions) {
    struct Case {
        std::vector<double> position;
        bool valid;
    } const cases[] = {
        {{2, 3, 1}, true},      {{1, 2, 3}, true},     {{1, 1, 3}, false},
        {{0, 1, 2}, false},     {{1, 2, 3.5}, false},  {{1, 2, nan}, false},
        {{1, 2, inf}, false},   {{1, 2, 4}, false},    {{-1, 2, 3}, false},
        {{3, 2, 1e300}, false},
    };
    for (auto const &c : cases) {
        EXPECT_EQ(lkj::valid_position(c.position.data(), 3), c.valid)
            << c.position[0] << " " << c.position[1] << " " << c.position[2];
    }
    EXPECT_TRUE(lkj::valid_position(nullptr, 0));
    // 40 values span two words of the bit set.
    std::vector<double> wide(40);
    std::iota(wide.begin(), wide.end(), 1.0);
    std::reverse(wide.begin(), wide.end());
    EXPECT_TRUE(lkj::valid_position(wide.data(), 40));
    // After the reversal wide[0] was 40 and 33 already stood at index 7.
    wide[0] = 33;  // 33 now twice, 40 missing
    EXPECT_FALSE(lkj::valid_position(wide.data(), 40));
}

TEST(LkjValidity, UAndAlpha) {
    EXPECT_TRUE(lkj::valid_u(nullptr, 0));
    EXPECT_TRUE(lkj::valid_alpha(nullptr, 0));
    // The bad value comes last, so the scan must reach the end. Values such as 2 and infinity are
    // refused here although the fills clamp them.
    for (double bad : {0.0, 1.0, -0.5, 2.0, nan, inf}) {
        std::vector<double> const u = {0.5, bad};
        EXPECT_FALSE(lkj::valid_u(u.data(), 2)) << bad;
    }
    // The smallest normal double and the largest double below 1 are still inside the open
    // interval.
    std::vector<double> const u = {DBL_MIN, 0.9999999999999999};
    EXPECT_TRUE(lkj::valid_u(u.data(), 2));
    for (double bad : {0.0, -1.0, nan, inf}) {
        std::vector<double> const alpha = {1.0, bad};
        EXPECT_FALSE(lkj::valid_alpha(alpha.data(), 2)) << bad;
    }
}

// The empty sum is 0, and shape 1 is uniform with log density 0. Inputs outside the domain, in u
// or in alpha, must give minus infinity and not NaN.
TEST(LkjLogDensity, EdgeValues) {
    std::vector<double> const ones = {1, 1, 1};
    EXPECT_EQ(lkj::log_density_u(nullptr, nullptr, 0), 0.0);
    std::vector<double> const half = {0.5, 0.5, 0.5};
    EXPECT_EQ(lkj::log_density_u(half.data(), ones.data(), 3), 0.0);
    for (double bad : {0.0, 1.0, nan}) {
        std::vector<double> const u = {0.5, bad, 0.5};
        EXPECT_EQ(lkj::log_density_u(u.data(), ones.data(), 3), -inf) << bad;
    }
    for (double bad : {0.0, -2.0, inf, nan}) {
        std::vector<double> const alpha = {1, bad, 1};
        EXPECT_EQ(lkj::log_density_u(half.data(), alpha.data(), 3), -inf) << bad;
    }
}

TEST(LkjLogDensity, AgreesWithHighPrecisionReference) {
    int rows = 0;
    for (auto const &row : read_reference("lkj/log_density.txt")) {
        ASSERT_GE(row.size(), 1u);
        unsigned int const n = static_cast<unsigned int>(number(row[0]));
        // A row holds n, the n values of u, the n shapes and the expected result, so n = 3 needs 8
        // cells and the result is at index 7.
        ASSERT_EQ(row.size(), 2 + 2 * n) << "row " << rows;
        std::vector<double> u(n), alpha(n);
        for (unsigned int i = 0; i < n; ++i) u[i] = number(row[1 + i]);
        for (unsigned int i = 0; i < n; ++i) alpha[i] = number(row[1 + n + i]);
        double const expected = number(row[1 + 2 * n]);
        double const got = lkj::log_density_u(u.data(), alpha.data(), n);
        // The tolerance is relative for results larger than 1 in size and absolute below that, so
        // an expected value near 0 does not demand impossible accuracy.
        EXPECT_NEAR(got, expected, 1e-13 * std::max(1.0, std::fabs(expected))) << "row " << rows;
        ++rows;
    }
    EXPECT_EQ(rows, 3);
}

}  // namespace
