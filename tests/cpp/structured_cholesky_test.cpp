// Closed-form factors of compound-symmetry and Markov correlation matrices:
// the matrices they give back, their layout across blocks of draws, and the
// failure each invalid input reports.

#include "numeric/structured_cholesky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace sc = quenmark::structured_cholesky;
using sc::Status;

// Entry (i, j) of draw b in the (n, K, K) array.
double at(std::vector<double> const &out, std::uint64_t n, std::uint64_t K, std::uint64_t b,
          std::uint64_t i, std::uint64_t j) {
    return out[b + i * n + j * n * K];
}

double target(double rho, std::vector<double> const &c, std::uint64_t i, std::uint64_t j,
              bool compound_symmetry) {
    if (i == j) return 1;
    return compound_symmetry ? rho : std::pow(rho, std::fabs(c[i] - c[j]));
}

TEST(StructuredCholesky, EveryDrawOfSeveralBlocksFactorsItsMatrix) {
    // More draws than one block holds, so that draws of the second block are
    // checked at their own offsets.
    std::uint64_t const n = 300;
    std::vector<double> const c = {0, 1, 3, 4, 7};  // integer gaps admit a negative rho
    std::uint64_t const K = c.size();
    std::vector<double> rho(n);
    for (std::uint64_t b = 0; b < n; ++b) rho[b] = -0.2 + 1.1 * static_cast<double>(b) / n;
    for (bool compound_symmetry : {true, false}) {
        std::vector<double> out(n * K * K, -1);
        ASSERT_EQ(sc::fill(out.data(), n, K, rho.data(), c.data(), compound_symmetry, nullptr),
                  Status::ok);
        for (std::uint64_t b = 0; b < n; ++b) {
            for (std::uint64_t i = 0; i < K; ++i) {
                EXPECT_GT(at(out, n, K, b, i, i), 0);
                for (std::uint64_t j = i + 1; j < K; ++j) EXPECT_EQ(at(out, n, K, b, i, j), 0);
                for (std::uint64_t j = 0; j <= i; ++j) {
                    double product = 0;
                    for (std::uint64_t k = 0; k <= j; ++k) {
                        product += at(out, n, K, b, i, k) * at(out, n, K, b, j, k);
                    }
                    EXPECT_NEAR(product, target(rho[b], c, i, j, compound_symmetry), 1e-14)
                        << "draw " << b << " entry " << i << "," << j
                        << (compound_symmetry ? " equicorrelation" : " markov");
                }
            }
        }
    }
}

TEST(StructuredCholesky, ReportsTheFailureOfTheFirstFailingDraw) {
    struct Case {
        std::string label;
        std::vector<double> rho;
        std::vector<double> coordinates;
        bool compound_symmetry;
        Status status;
    };
    std::vector<Case> const cases = {
        {"equicorrelation below -1/(K-1)", {0.2, -0.5}, {0, 1, 2, 3}, true,
         Status::equicorrelation_diagonal},
        {"equicorrelation of 1", {1}, {0, 1}, true, Status::equicorrelation_diagonal},
        {"repeated coordinate", {0.5}, {0, 1, 1}, false, Status::markov_gap},
        {"decreasing coordinates", {0.5}, {0, -1}, false, Status::markov_gap},
        {"negative rho, fractional gap", {-0.5}, {0, 0.5}, false, Status::markov_integer_gap},
        {"rho of 1", {1}, {0, 1}, false, Status::markov_variance},
        {"rho below -1", {-1.5}, {0, 1}, false, Status::markov_variance},
        // Draw 1 fails in row 1, which the fill meets first; draw 0 fails
        // only in row 2, and it is the first failing draw.
        {"later draw fails sooner", {-0.5, 1}, {0, 1, 1.5}, false, Status::markov_integer_gap},
    };
    for (Case const &c : cases) {
        std::uint64_t const n = c.rho.size(), K = c.coordinates.size();
        std::vector<double> out(n * K * K);
        EXPECT_EQ(sc::fill(out.data(), n, K, c.rho.data(), c.coordinates.data(),
                           c.compound_symmetry, nullptr),
                  c.status)
            << c.label;
    }
}

int pauses = 0;
void count_pause() { ++pauses; }

TEST(StructuredCholesky, PausesWithinALargeFactor) {
    std::uint64_t const K = 130;
    std::vector<double> c(K);
    for (std::uint64_t i = 0; i < K; ++i) c[i] = static_cast<double>(i);
    double const rho = 0.5;
    for (bool compound_symmetry : {true, false}) {
        pauses = 0;
        std::vector<double> out(K * K);
        ASSERT_EQ(sc::fill(out.data(), 1, K, &rho, c.data(), compound_symmetry, count_pause),
                  Status::ok);
        EXPECT_GT(pauses, 0);
    }
}

}  // namespace
