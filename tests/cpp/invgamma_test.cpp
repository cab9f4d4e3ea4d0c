// Edge cases of quenmark::invgamma: exact ends, NaN and parameter handling,
// the clamped uniform and the truncated quantile's bounds. Values in the
// body of the law are checked against mpmath in priors_reference_test.cpp.

#include "numeric/invgamma.h"
#include "support/float_checks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

namespace ig = quenmark::invgamma;

double const nan = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

using quenmark_test::Exact;
using quenmark_test::expect_exact;

TEST(InvGammaEdges, ExactValues) {
    Exact const cases[] = {
        {"log_density(NaN, 2, 1)", ig::log_density(nan, 2, 1), nan},
        {"log_density(NaN, -1, 1): parameters first", ig::log_density(nan, -1, 1), -inf},
        {"log_density(1, 2, 0)", ig::log_density(1, 2, 0), -inf},
        {"log_density(0, 2, 1)", ig::log_density(0, 2, 1), -inf},
        {"log_density(-3, 2, 1)", ig::log_density(-3, 2, 1), -inf},
        {"log_density(inf, 2, 1)", ig::log_density(inf, 2, 1), -inf},
        {"cdf(0) lower", ig::cdf(0, 2, 1, true, false), 0},
        {"cdf(-1) upper", ig::cdf(-1, 2, 1, false, false), 1},
        {"cdf(-1) upper log", ig::cdf(-1, 2, 1, false, true), 0},
        {"cdf(0) lower log", ig::cdf(0, 2, 1, true, true), -inf},
        {"cdf(inf) lower log", ig::cdf(inf, 2, 1, true, true), 0},
        {"cdf(inf) upper", ig::cdf(inf, 2, 1, false, false), 0},
        {"cdf(NaN)", ig::cdf(nan, 2, 1, true, false), nan},
        {"cdf with shape inf", ig::cdf(1, inf, 1, true, false), nan},
        {"quantile(0) lower", ig::quantile(0, 2, 1, true, false), 0},
        {"quantile(1) lower", ig::quantile(1, 2, 1, true, false), inf},
        {"quantile(0) upper", ig::quantile(0, 2, 1, false, false), inf},
        {"quantile(1) upper", ig::quantile(1, 2, 1, false, false), 0},
        {"quantile(-inf, log) lower", ig::quantile(-inf, 2, 1, true, true), 0},
        {"quantile(0, log) lower", ig::quantile(0, 2, 1, true, true), inf},
        {"quantile(-inf, log) upper", ig::quantile(-inf, 2, 1, false, true), inf},
        {"quantile(0, log) upper", ig::quantile(0, 2, 1, false, true), 0},
        {"quantile(-0.1)", ig::quantile(-0.1, 2, 1, true, false), nan},
        {"quantile(1.1)", ig::quantile(1.1, 2, 1, true, false), nan},
        {"quantile(0.1, log)", ig::quantile(0.1, 2, 1, true, true), nan},
        {"quantile(NaN)", ig::quantile(nan, 2, 1, true, false), nan},
        {"quantile with scale -1", ig::quantile(0.5, 2, -1, true, false), nan},
        {"mode(2, 3)", ig::mode(2, 3), 1},
        {"mode(-1, 3)", ig::mode(-1, 3), nan},
        {"log_interval_mass(-5, 0)", ig::log_interval_mass(2, 1, -5, 0), -inf},
        {"log_interval_mass(2, 1)", ig::log_interval_mass(2, 1, 2, 1), -inf},
        {"log_interval_mass(NaN, 1)", ig::log_interval_mass(2, 1, nan, 1), nan},
        {"log_interval_mass with shape 0", ig::log_interval_mass(0, 1, 0, 1), nan},
        // s / x beyond 1e599 at both ends: both tails saturate, and the
        // mass, below e^-5e599, is 0 (its log -inf) in double precision.
        {"log_interval_mass far beyond the range",
         ig::log_interval_mass(2, 1e300, 1e-300, 2e-300), -inf},
        {"truncated_quantile(0, -2, 3)", ig::truncated_quantile(0, 2, 1, -2, 3), 0},
        {"truncated_quantile(0, 1, 3)", ig::truncated_quantile(0, 2, 1, 1, 3), 1},
        {"truncated_quantile(1, -2, 3)", ig::truncated_quantile(1, 2, 1, -2, 3), 3},
        {"truncated_quantile(1.5)", ig::truncated_quantile(1.5, 2, 1, 0, 3), nan},
        {"truncated_quantile(-0.5)", ig::truncated_quantile(-0.5, 2, 1, 0, 3), nan},
        {"truncated_quantile(NaN)", ig::truncated_quantile(nan, 2, 1, 0, 3), nan},
        {"truncated_quantile hi = lo", ig::truncated_quantile(0.5, 2, 1, 3, 3), nan},
        // Between 1 and its successor the mass is below what the tails at
        // the two ends resolve: no mass, no quantile.
        {"truncated_quantile without a mass",
         ig::truncated_quantile(0.5, 2, 1, 1, std::nextafter(1.0, 2.0)), nan},
    };
    for (Exact const &c : cases) expect_exact(c);
}

TEST(InvGammaEdges, ParameterTest) {
    struct Case { double shape, scale; bool valid; };
    Case const cases[] = {{2, 1, true},      {1e-300, 1e300, true}, {0, 1, false},
                          {2, 0, false},     {-1, 1, false},        {inf, 1, false},
                          {2, inf, false},   {nan, 1, false},       {2, nan, false}};
    for (Case const &c : cases) {
        EXPECT_EQ(ig::valid_parameters(c.shape, c.scale), c.valid) << c.shape << ", " << c.scale;
    }
}

TEST(InvGammaEdges, MedianIsScaleOverTheGammaMedian) {
    // Shape 1: y = s / X is exponential with median ln 2.
    EXPECT_NEAR(ig::quantile(0.5, 1, 3, true, false), 3 / std::log(2.0),
                8 * DBL_EPSILON * (3 / std::log(2.0)));
    EXPECT_EQ(ig::quantile(0.5, 1, 3, true, false), ig::quantile(0.5, 1, 3, false, false));
}

TEST(InvGammaEdges, UniformIsClampedIntoTheOpenInterval) {
    double const smallest = 2.2250738585072014e-308;
    double const largest = 0.9999999999999998;
    EXPECT_EQ(ig::rng(0, 2, 1), ig::quantile(smallest, 2, 1, false, false));
    EXPECT_EQ(ig::rng(-1, 2, 1), ig::rng(0, 2, 1));
    EXPECT_EQ(ig::rng(nan, 2, 1), ig::rng(0, 2, 1));
    EXPECT_EQ(ig::rng(1, 2, 1), ig::quantile(largest, 2, 1, false, false));
    EXPECT_TRUE(std::isfinite(ig::rng(0, 2, 1)) && ig::rng(0, 2, 1) > 0);
    EXPECT_TRUE(std::isfinite(ig::rng(1, 2, 1)) && ig::rng(1, 2, 1) > 0);
    // A large uniform is a small draw: the upper tail is inverted.
    EXPECT_LT(ig::rng(0.9, 2, 1), ig::rng(0.1, 2, 1));
    EXPECT_EQ(ig::rng(0.3, 2, 1), ig::quantile(0.3, 2, 1, false, false));
}

TEST(InvGammaEdges, MassBelowZeroIsIgnored) {
    double const from_zero = ig::log_interval_mass(2, 1, 0, 1);
    EXPECT_EQ(ig::log_interval_mass(2, 1, -5, 1), from_zero);
    EXPECT_EQ(ig::log_interval_mass(2, 1, -inf, 1), from_zero);
    EXPECT_NEAR(from_zero, ig::cdf(1, 2, 1, true, true), 4 * DBL_EPSILON);
    EXPECT_NEAR(ig::log_interval_mass(2, 1, 0, inf), 0, 4 * DBL_EPSILON);
}

// The exact quantile lies inside the interval; when it is closer to an end
// than a double resolves, that end is the answer, and where the end is 0
// (no density) the smallest positive double stands in for it.
TEST(InvGammaEdges, TruncatedQuantileRoundingOntoAnEnd) {
    // 1e-20 of the mass of [1, 2] lies within about 3e-20 of 1.
    for (double u : {1e-20, 1e-300}) {
        double const x = ig::truncated_quantile(u, 2, 1, 1, 2);
        EXPECT_GE(x, 1) << u;
        EXPECT_LE(x, 1 + 4 * DBL_EPSILON) << u;  // the log route's rounding
        double const top = ig::truncated_quantile(1 - u, 2, 1, 0.5, 1);
        EXPECT_LE(top, 1) << u;
        EXPECT_GE(top, 1 - 4 * DBL_EPSILON) << u;
    }
    // Scale 5e-323: the lowest quantiles of [0, 2] (s / y with y above 50)
    // lie below half the smallest subnormal, and the support begins above 0.
    double const smallest = std::numeric_limits<double>::denorm_min();
    for (double lo : {0.0, -1.0}) {
        EXPECT_EQ(ig::truncated_quantile(1e-20, 2, 5e-323, lo, 2), smallest) << lo;
        EXPECT_EQ(ig::truncated_quantile(1e-300, 2, 5e-323, lo, 2), smallest) << lo;
    }
    // Within the subnormals the quantile is still resolved.
    EXPECT_GT(ig::truncated_quantile(1e-300, 2, 1e-320, 0, 2), smallest);
}

TEST(InvGammaEdges, TruncatedQuantileStaysInsideAndIsMonotone) {
    double previous = 0.5;
    for (double u = 0.05; u < 1; u += 0.05) {
        double const x = ig::truncated_quantile(u, 2, 1, 0.5, 4);
        EXPECT_GT(x, previous) << u;
        EXPECT_LT(x, 4) << u;
        previous = x;
    }
    // The whole half-line: the truncated quantile is the ordinary one.
    EXPECT_NEAR(ig::truncated_quantile(0.3, 2, 1, 0, inf), ig::quantile(0.3, 2, 1, true, false),
                1e-14);
}

}  // namespace
