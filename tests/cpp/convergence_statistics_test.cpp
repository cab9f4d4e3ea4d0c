// The convergence statistics' parts on small fixtures with answers worked
// out by hand or by a slower independent method; the statistics as a whole
// are compared with the posterior package in the R tests.

#include "numeric/autocovariance.h"
#include "numeric/convergence_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace cv = quenmark::convergence;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(FourierTransform, MatchesTheDefiningSum) {
    std::mt19937_64 random(3);
    std::normal_distribution<double> normal;
    for (std::size_t n : {2u, 8u, 64u, 1024u}) {
        std::vector<std::complex<double>> x(n);
        for (auto &v : x) v = {normal(random), normal(random)};
        for (bool inverse : {false, true}) {
            std::vector<std::complex<double>> fast = x;
            cv::fourier_transform(fast, cv::fourier_twiddle(n), inverse);
            double const sign = inverse ? 1 : -1;
            for (std::size_t k = 0; k < n; ++k) {
                std::complex<double> slow = 0;
                for (std::size_t j = 0; j < n; ++j) {
                    double const angle = sign * 2 * M_PI * static_cast<double>((j * k) % n) /
                                         static_cast<double>(n);
                    slow += x[j] * std::complex<double>(std::cos(angle), std::sin(angle));
                }
                EXPECT_NEAR(fast[k].real(), slow.real(), 1e-12 * n) << n << " " << k;
                EXPECT_NEAR(fast[k].imag(), slow.imag(), 1e-12 * n) << n << " " << k;
            }
        }
    }
}

TEST(LagProducts, TransformsMatchDirectSumsAtEveryLag) {
    std::mt19937_64 random(5);
    std::normal_distribution<double> normal;
    cv::FourierScratch scratch;
    // Odd block counts ride with an empty partner; lengths at and next to
    // powers of two test the padding.
    for (std::size_t blocks : {1u, 2u, 3u, 8u}) {
        for (std::size_t length : {1u, 2u, 3u, 5u, 16u, 17u, 301u}) {
            std::vector<double> x(blocks * length);
            double level = 0;
            for (auto &v : x) v = level = 0.9 * level + normal(random);
            std::vector<double> fast(length);
            cv::all_lag_products(x.data(), length, blocks, fast.data(), scratch);
            double const scale = cv::lag_products(x.data(), length, blocks, 0);
            for (std::size_t lag = 0; lag < length; ++lag) {
                EXPECT_NEAR(fast[lag], cv::lag_products(x.data(), length, blocks, lag),
                            1e-13 * scale)
                    << blocks << " blocks of " << length << ", lag " << lag;
            }
        }
    }
    // By hand: the series 1, 2, 3 has lag products 14, 8, 3.
    double const small[] = {1, 2, 3};
    double out[3];
    cv::all_lag_products(small, 3, 1, out, scratch);
    EXPECT_NEAR(out[0], 14, 1e-13);
    EXPECT_NEAR(out[1], 8, 1e-13);
    EXPECT_NEAR(out[2], 3, 1e-13);
    EXPECT_EQ(cv::lag_products(small, 3, 1, 1), 8);
}

TEST(SortWithIndices, OrdersLikeAComparisonSortWithTiesAndSpecialValues) {
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal;
    std::vector<double> values = {0.0, -0.0, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 4.9e-324,
                                  -4.9e-324, 1, 1, 1, -1};
    for (int i = 0; i < 3000; ++i) values.push_back(std::round(normal(random) * 4) / 4);
    for (int i = 0; i < 3000; ++i) values.push_back(normal(random) * 1e300);
    std::vector<cv::SortKey> keys, scratch;
    cv::sort_with_indices(values.data(), values.size(), keys, scratch);
    ASSERT_EQ(keys.size(), values.size());
    std::vector<double> sorted(values.size()), expected = values;
    std::vector<bool> seen(values.size(), false);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        sorted[i] = values[keys[i].index];
        seen[keys[i].index] = true;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
}

TEST(TypeSevenQuantile, InterpolatesBetweenOrderStatistics) {
    double const x[] = {1, 2, 3, 4};
    EXPECT_EQ(cv::type7_quantile(x, 4, 0), 1);
    EXPECT_EQ(cv::type7_quantile(x, 4, 1), 4);
    EXPECT_EQ(cv::type7_quantile(x, 4, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(cv::type7_quantile(x, 4, 0.05), 1.15);
    // Between equal order statistics the value itself, not a rounding of it.
    double const tied[] = {0.1, 0.1, 0.1, 2};
    EXPECT_EQ(cv::type7_quantile(tied, 4, 0.3), 0.1);
    EXPECT_TRUE(std::isnan(cv::type7_quantile(x, 4, nan)));
    EXPECT_TRUE(std::isnan(cv::type7_quantile(x, 0, 0.5)));
}

TEST(SplitRhat, WorkedExampleAndEqualValues) {
    // Block means 1 and 5; within-block variance 2; between 2 var(1, 5) = 16:
    // sqrt((16 / 2 + 2 - 1) / 2).
    double const x[] = {0, 2, 4, 6};
    EXPECT_DOUBLE_EQ(cv::split_rhat(x, 2, 2), std::sqrt(4.5));
    double const same[] = {3, 3, 3, 3};
    EXPECT_TRUE(std::isnan(cv::split_rhat(same, 2, 2)));
    EXPECT_TRUE(std::isnan(cv::split_rhat(x, 1, 4)));
}

TEST(BlockEss, WorkedExamplesAndUnusableSeries) {
    cv::EssScratch scratch;
    // Two blocks alternating 1, -1: lag-1 autocorrelation 1 - (8/7 + 14/16)
    // < -1 stops the sequence at its first pair: tau = -1 + 2 + 1 = 2, and
    // 16 draws make 8 effective ones.
    std::vector<double> alternating(16);
    for (std::size_t t = 0; t < 16; ++t) alternating[t] = t % 2 ? -1 : 1;
    EXPECT_DOUBLE_EQ(cv::block_ess(alternating.data(), 8, 2, scratch), 8);
    // Equal values, or fewer than 3 a block: no estimate.
    std::vector<double> same(16, 2.5);
    EXPECT_TRUE(std::isnan(cv::block_ess(same.data(), 8, 2, scratch)));
    EXPECT_TRUE(std::isnan(cv::block_ess(alternating.data(), 2, 8, scratch)));
    // Blocks constant within but apart: every autocorrelation is 1, and the
    // pairs at lags 0 to 10 (those starting below 16 - 5) are summed: tau =
    // -1 + 2 * 12 + 1 = 24 for 32 draws.
    std::vector<double> apart(32);
    for (std::size_t t = 0; t < 32; ++t) apart[t] = t < 16 ? 0 : 1;
    EXPECT_DOUBLE_EQ(cv::block_ess(apart.data(), 16, 2, scratch), 32.0 / 24);
}

TEST(ColumnStatistics, MissingConstantAndShortColumns) {
    double const probs[] = {0, 0.5, 1};
    double q[3];
    cv::ColumnStatistics four_by_three(2, 3);
    double const short_draws[] = {1, 2, 3, 4, 5, 6};
    cv::Statistics s = four_by_three.compute(short_draws, probs, 3, q);
    EXPECT_EQ(s.mean, 3.5);
    EXPECT_DOUBLE_EQ(s.sd, std::sqrt(3.5));
    EXPECT_TRUE(std::isnan(s.rhat) && std::isnan(s.ess_bulk) && std::isnan(s.ess_tail) &&
                std::isnan(s.ess_mean));
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[1], 3.5);
    EXPECT_EQ(q[2], 6);

    cv::ColumnStatistics two_by_ten(2, 10);
    std::vector<double> constant(20, 2.239e28);
    s = two_by_ten.compute(constant.data(), probs, 3, q);
    EXPECT_EQ(s.mean, 2.239e28);
    EXPECT_EQ(s.sd, 0);
    EXPECT_TRUE(std::isnan(s.rhat) && std::isnan(s.ess_bulk));
    EXPECT_EQ(q[1], 2.239e28);

    for (double bad : {nan, std::numeric_limits<double>::infinity()}) {
        std::vector<double> draws(20, 1.0);
        draws[3] = 0.5;
        draws[17] = bad;
        s = two_by_ten.compute(draws.data(), probs, 3, q);
        EXPECT_TRUE(std::isnan(s.rhat) && std::isnan(s.ess_bulk) && std::isnan(s.ess_tail) &&
                    std::isnan(s.ess_mean) && std::isnan(q[0]) && std::isnan(q[2]));
    }
}

TEST(ColumnStatistics, ChainsThatDisagreeGiveALargeRhat) {
    // Two chains far apart: the split R-hat (bounded, being on ranks) is far
    // above 1 and the bulk ESS far below the number of draws.
    std::mt19937_64 random(9);
    std::normal_distribution<double> normal;
    std::vector<double> draws(2000);
    for (std::size_t i = 0; i < 2000; ++i) draws[i] = normal(random) + (i < 1000 ? 0 : 10);
    cv::Statistics const s = cv::convergence_statistics(draws.data(), 2, 1000);
    EXPECT_GT(s.rhat, 1.5);
    EXPECT_LT(s.ess_bulk, 20);
    std::vector<double> mixed(2000);
    for (auto &v : mixed) v = normal(random);
    cv::Statistics const m = cv::convergence_statistics(mixed.data(), 2, 1000);
    EXPECT_LT(m.rhat, 1.01);
    EXPECT_GT(m.ess_bulk, 1500);
}

}  // namespace
