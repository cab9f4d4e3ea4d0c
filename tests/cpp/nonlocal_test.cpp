// Edge cases of quenmark::nonlocal: the location, exact ends, the exact
// midpoint shortcut of the truncated quantile, side selection of the
// variates and the parameter tests. Values across the body and the tails
// are checked against mpmath in priors_reference_test.cpp.

#include "numeric/nonlocal.h"
#include "support/float_checks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

namespace nl = quenmark::nonlocal;

double const nan = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();
double const ln2 = 0.6931471805599453;
double const tiny = std::numeric_limits<double>::denorm_min();

using quenmark_test::Exact;
using quenmark_test::expect_exact;

double moment_tq(double u, double lo, double hi, double location) {
    return nl::truncated_quantile(u, lo, hi, location, 1, 1, 0, false, nullptr);
}

double invmoment_tq(double u, double lo, double hi, double location) {
    return nl::truncated_quantile(u, lo, hi, location, 1, 1, 2, true, nullptr);
}

TEST(NonlocalEdges, ExactValues) {
    Exact const cases[] = {
        {"moment density at the location", nl::moment_log_density(2, 2, 1, 1), -inf},
        {"moment density at +inf", nl::moment_log_density(inf, 2, 1, 1), -inf},
        {"moment density at -inf", nl::moment_log_density(-inf, 2, 1, 1), -inf},
        {"moment density at NaN", nl::moment_log_density(nan, 2, 1, 1), nan},
        {"moment density, order 1.5", nl::moment_log_density(1, 0, 1, 1.5), -inf},
        {"invmoment density at the location", nl::invmoment_log_density(2, 2, 1, 1, 1), -inf},
        {"invmoment density at +inf", nl::invmoment_log_density(inf, 2, 1, 1, 1), -inf},
        {"invmoment density at NaN", nl::invmoment_log_density(nan, 2, 1, 1, 1), nan},
        {"invmoment density, df 0", nl::invmoment_log_density(1, 0, 1, 1, 0), -inf},
        {"moment cdf at the location, lower", nl::moment_cdf(2, 2, 1, 1, true, false), 0.5},
        {"moment cdf at the location, upper", nl::moment_cdf(2, 2, 1, 1, false, false), 0.5},
        {"moment cdf at the location, log", nl::moment_cdf(2, 2, 1, 1, true, true), -ln2},
        {"invmoment cdf at the location, upper log", nl::invmoment_cdf(2, 2, 1, 1, 1, false, true),
         -ln2},
        {"moment cdf at -inf, lower", nl::moment_cdf(-inf, 0, 1, 1, true, false), 0},
        {"moment cdf at -inf, upper", nl::moment_cdf(-inf, 0, 1, 1, false, false), 1},
        {"moment cdf at +inf, lower log", nl::moment_cdf(inf, 0, 1, 1, true, true), 0},
        {"moment cdf at +inf, upper log", nl::moment_cdf(inf, 0, 1, 1, false, true), -inf},
        {"moment cdf at NaN", nl::moment_cdf(nan, 0, 1, 1, true, false), nan},
        {"invmoment cdf with order 0", nl::invmoment_cdf(1, 0, 1, 0, 1, true, false), nan},
        {"moment quantile(0.5)", nl::moment_quantile(0.5, 2, 1, 1, true, false), 2},
        {"moment quantile(0.5) upper", nl::moment_quantile(0.5, 2, 1, 1, false, false), 2},
        {"moment quantile(-ln 2, log)", nl::moment_quantile(-ln2, 2, 1, 1, true, true), 2},
        {"invmoment quantile(0.5)", nl::invmoment_quantile(0.5, 2, 1, 1, 1, true, false), 2},
        {"moment quantile(0)", nl::moment_quantile(0, 0, 1, 1, true, false), -inf},
        {"moment quantile(1)", nl::moment_quantile(1, 0, 1, 1, true, false), inf},
        {"moment quantile(0) upper", nl::moment_quantile(0, 0, 1, 1, false, false), inf},
        {"moment quantile(1) upper", nl::moment_quantile(1, 0, 1, 1, false, false), -inf},
        {"moment quantile(-inf, log)", nl::moment_quantile(-inf, 0, 1, 1, true, true), -inf},
        {"moment quantile(0, log)", nl::moment_quantile(0, 0, 1, 1, true, true), inf},
        {"invmoment quantile(0, log) upper", nl::invmoment_quantile(0, 0, 1, 1, 1, false, true),
         -inf},
        {"moment quantile(1.5)", nl::moment_quantile(1.5, 0, 1, 1, true, false), nan},
        {"moment quantile(0.5, log)", nl::moment_quantile(0.5, 0, 1, 1, true, true), nan},
        {"moment quantile(NaN)", nl::moment_quantile(nan, 0, 1, 1, true, false), nan},
        // The distance (about 1e-5) is lost when added to 1e13: the double
        // nearest the exact quantile is then the location itself.
        {"moment quantile next to 1/2 far from 0",
         nl::moment_quantile(std::nextafter(0.5, 0.0), 1e13, 1, 1, true, false), 1e13},
        {"moment quantile next to -ln 2 far from 0",
         nl::moment_quantile(std::nextafter(-ln2, 0.0), 1e13, 1, 1, true, true), 1e13},
        {"log_interval_mass(1, 1)", nl::log_interval_mass(1, 1, 0, 1, 1, 0, false, nullptr), -inf},
        {"log_interval_mass(2, 1)", nl::log_interval_mass(2, 1, 0, 1, 1, 0, false, nullptr), -inf},
        {"log_interval_mass(NaN, 1)", nl::log_interval_mass(nan, 1, 0, 1, 1, 0, false, nullptr),
         nan},
        {"log_interval_mass, tau 0", nl::log_interval_mass(0, 1, 0, 0, 1, 0, false, nullptr), nan},
        {"truncated_quantile(0)", moment_tq(0, -1, 2, 0), -1},
        {"truncated_quantile(1)", moment_tq(1, -1, 2, 0), 2},
        {"truncated_quantile(1.5)", moment_tq(1.5, -1, 2, 0), nan},
        {"truncated_quantile(NaN)", moment_tq(nan, -1, 2, 0), nan},
        {"truncated_quantile, hi = lo", moment_tq(0.3, 2, 2, 0), nan},
        {"truncated_quantile(0.5, -3, 3, 0)", moment_tq(0.5, -3, 3, 0), 0},
        {"inverse truncated_quantile(0.5, -3, 3, 0)", invmoment_tq(0.5, -3, 3, 0), 0},
        {"truncated_quantile(0.5) on the whole line", moment_tq(0.5, -inf, inf, 2.5), 2.5},
        {"truncated_quantile(0.5, 1, 4, 2.5)", moment_tq(0.5, 1, 4, 2.5), 2.5},
        // Halving a subnormal end is inexact; lo + hi = 2 location is exact.
        {"truncated_quantile(0.5) with subnormal ends", moment_tq(0.5, -3 * tiny, 5 * tiny, tiny),
         tiny},
        // A mass below e^-5e399, all of it within e^-5e399 of the lower
        // end: the quantile is that end.
        {"truncated_quantile, zero-mass interval",
         nl::truncated_quantile(0.5, 1e200, 2e200, 0, 1, 1, 0, false, nullptr), 1e200},
    };
    for (Exact const &c : cases) expect_exact(c);
}

TEST(NonlocalEdges, ParameterTests) {
    struct Case { double location, tau, order, df; bool common, invmoment; };
    Case const cases[] = {
        {0, 1, 1, 1, true, true},       {0, 1, 3, 0.5, true, true},
        {0, 1, 2.5, 1, false, false},   {0, 1, 0, 1, false, false},
        {0, 1, 0.5, 1, false, false},   {0, 1, 1, 0, true, false},
        {0, 0, 1, 1, false, false},     {0, -1, 1, 1, false, false},
        {inf, 1, 1, 1, false, false},   {nan, 1, 1, 1, false, false},
        {0, inf, 1, 1, false, false},   {0, 1, inf, 1, false, false},
        {0, 1, 1, inf, true, false},    {0, 1, 1, nan, true, false},
    };
    for (Case const &c : cases) {
        EXPECT_EQ(nl::valid_common_parameters(c.location, c.tau, c.order), c.common)
            << c.location << " " << c.tau << " " << c.order;
        EXPECT_EQ(nl::valid_invmoment_parameters(c.location, c.tau, c.order, c.df), c.invmoment)
            << c.location << " " << c.tau << " " << c.order << " " << c.df;
    }
}

TEST(NonlocalEdges, KnownDensityValue) {
    // k = 1, tau = 1: x^2 exp(-x^2 / 2) / sqrt(2 pi) at x = 1.
    EXPECT_NEAR(nl::moment_log_density(1, 0, 1, 1), -0.5 - 0.9189385332046727, 4 * DBL_EPSILON);
}

TEST(NonlocalEdges, QuantileJustBelowOneHalfLiesJustBelowTheLocation) {
    double const below = nl::moment_quantile(std::nextafter(0.5, 0.0), 2, 1, 1, true, false);
    double const above = nl::moment_quantile(std::nextafter(0.5, 1.0), 2, 1, 1, true, false);
    EXPECT_LT(below, 2);
    EXPECT_GT(below, 2 - 1e-4);
    EXPECT_GT(above, 2);
    EXPECT_LT(above, 2 + 1e-4);
}

// Order 1, tau 1: X^2 is chi-squared with 3 degrees of freedom, so the mass
// within r of the location is F(r) = sqrt(2 / pi) sum_k (-1)^k r^(2k+3) /
// (2^k k! (2k + 3)); the quantile at 1/2 - d solves F(r) = 2d. Long double
// Newton steps from the leading term, apart from the code.
long double moment_distance_near_median(long double d) {
    long double const c = std::sqrt(2 / 3.14159265358979323846264338327950288L);
    auto mass = [c](long double r) {
        long double term = r * r * r, sum = 0;
        for (int k = 0; k < 30; ++k) {
            sum += term / (2 * k + 3);
            term *= -r * r / (2 * (k + 1));
        }
        return c * sum;
    };
    long double r = std::cbrt(3 * 2 * d / c);
    for (int step = 0; step < 8; ++step) {
        r -= (mass(r) - 2 * d) / (c * r * r * std::exp(-r * r / 2));
    }
    return r;
}

// Near 1/2 on the linear scale, p - 1/2 is exact and so is the quantile's
// distance from the location, to the accuracy of the host's gamma quantile
// (a few 1e-15 in its far lower tail). The inverse moment prior of order 1
// with df 2 has the closed form 1 - T = e^(-1/x^2), so the distance at
// 1/2 - d is 1 / sqrt(-log(2d)). Formed through log p + ln 2, the distance
// at d = 1e-6 was 1e-11 off, and 1e-5 at d = 1e-15.
TEST(NonlocalEdges, QuantilesNearTheMedianKeepTheirDigits) {
    for (double d : {0x1p-11, 1e-4, 1e-6, 1e-9, 1e-12, 1e-15, 0x1p-53}) {
        double const p = 0.5 - d;
        long double const gap = 0.5L - p;  // exact
        long double const r = moment_distance_near_median(gap);
        double const below = nl::moment_quantile(p, 0, 1, 1, true, false);
        EXPECT_NEAR(below, -r, 1e-14 * r) << d;
        long double const s = 1 / std::sqrt(-std::log(2 * gap));
        double const inverse = nl::invmoment_quantile(p, 0, 1, 1, 2, true, false);
        EXPECT_NEAR(inverse, -s, 1e-14 * s) << d;
        // The other tail, and the mirror probability where it is exact too,
        // give the same distance on the other side.
        EXPECT_EQ(nl::moment_quantile(p, 0, 1, 1, false, false), -below) << d;
        double const mirror = 0.5 + static_cast<double>(gap);
        if (mirror - 0.5 != gap) continue;
        EXPECT_EQ(nl::moment_quantile(mirror, 0, 1, 1, true, false), -below) << d;
        EXPECT_EQ(nl::invmoment_quantile(mirror, 0, 1, 1, 2, true, false), -inverse) << d;
    }
}

// Log probabilities far below the double range of a probability: the upper
// tail of the moment prior with log p = -L has y = L + (k - 1/2) log y - ...,
// which is L itself to the double, so x = sqrt(2 tau L).
TEST(NonlocalEdges, QuantilesOfTinyLogProbabilities) {
    for (double log_p : {-1e90, -1e200, -1e300}) {
        long double const x = std::sqrt(-2.0L * log_p);
        EXPECT_NEAR(nl::moment_quantile(log_p, 0, 1, 2, false, true), x, 2 * DBL_EPSILON * x);
        EXPECT_NEAR(nl::moment_quantile(log_p, 0, 1, 2, true, true), -x, 2 * DBL_EPSILON * x);
    }
}

// A truncated quantile whose exact value rounds onto an end of the interval
// is that end; where the end is the location, whose density is 0, it is the
// nearest double inside.
TEST(NonlocalEdges, TruncatedQuantileRoundingOntoAnEnd) {
    for (bool inverse : {false, true}) {
        for (double u : {1e-20, 1e-300}) {
            double const x = nl::truncated_quantile(u, 1, 2, 0, 1, 1, 2, inverse, nullptr);
            EXPECT_GE(x, 1) << inverse << " " << u;
            EXPECT_LE(x, 1 + 4 * DBL_EPSILON) << inverse << " " << u;
            double const y = nl::truncated_quantile(1 - u, 1, 2, 0, 1, 1, 2, inverse, nullptr);
            EXPECT_LE(y, 2) << inverse << " " << u;
            EXPECT_GE(y, 2 - 8 * DBL_EPSILON) << inverse << " " << u;
        }
        // No double lies strictly inside [1, nextafter(1)]: an end.
        double const next = std::nextafter(1.0, 2.0);
        double const z = nl::truncated_quantile(0.5, 1, next, 0, 1, 1, 2, inverse, nullptr);
        EXPECT_TRUE(z == 1 || z == next) << inverse << " " << z;
    }
    // The location 1e13 as an end: the moment prior's lowest quantiles lie
    // within 1e-3 of it, which is lost on 1e13, and its density is 0 there.
    double const m = 1e13;
    EXPECT_EQ(moment_tq(1e-20, m, m + 1, m), std::nextafter(m, inf));
    EXPECT_EQ(moment_tq(1 - 1e-16, m - 1, m, m), std::nextafter(m, -inf));
    EXPECT_EQ(moment_tq(1e-300, m, m + 1, m), std::nextafter(m, inf));
}

TEST(NonlocalEdges, IntervalMassSplitsAtTheLocation) {
    for (bool inverse : {false, true}) {
        double pieces[2];
        double const whole = nl::log_interval_mass(-1, 2, 0.5, 1, 2, 3, inverse, pieces);
        double const left = nl::log_interval_mass(-1, 0.5, 0.5, 1, 2, 3, inverse, nullptr);
        double const right = nl::log_interval_mass(0.5, 2, 0.5, 1, 2, 3, inverse, nullptr);
        EXPECT_EQ(pieces[0], left) << inverse;
        EXPECT_EQ(pieces[1], right) << inverse;
        EXPECT_NEAR(whole, std::log(std::exp(left) + std::exp(right)), 4 * DBL_EPSILON);
        EXPECT_NEAR(nl::log_interval_mass(-inf, inf, 0.5, 1, 2, 3, inverse, nullptr), 0,
                    4 * DBL_EPSILON);
        // An interval on one side has no piece on the other.
        nl::log_interval_mass(1, 2, 0.5, 1, 2, 3, inverse, pieces);
        EXPECT_EQ(pieces[0], -inf);
        nl::log_interval_mass(nan, 2, 0.5, 1, 2, 3, inverse, pieces);
        EXPECT_TRUE(std::isnan(pieces[0]) && std::isnan(pieces[1]));
    }
}

TEST(NonlocalEdges, TruncatedQuantileTakesThePiecesItIsGiven) {
    for (bool inverse : {false, true}) {
        double pieces[2];
        nl::log_interval_mass(-1, 3, 0, 1, 2, 3, inverse, pieces);
        for (double u : {0.05, 0.3, 0.5, 0.8}) {
            double const given = nl::truncated_quantile(u, -1, 3, 0, 1, 2, 3, inverse, pieces);
            double const computed = nl::truncated_quantile(u, -1, 3, 0, 1, 2, 3, inverse, nullptr);
            EXPECT_EQ(given, computed) << u;
            EXPECT_NEAR(nl::log_interval_mass(-1, given, 0, 1, 2, 3, inverse, nullptr),
                        std::log(u) + nl::log_interval_mass(-1, 3, 0, 1, 2, 3, inverse, nullptr),
                        1e-13)
                << u;
        }
        // Pieces that sum to no mass leave nothing to invert.
        double const empty[2] = {-inf, -inf};
        EXPECT_TRUE(std::isnan(nl::truncated_quantile(0.3, -1, 3, 0, 1, 2, 3, inverse, empty)));
    }
}

TEST(NonlocalEdges, ShortcutOnlyForAnExactMidpoint) {
    // [-3, 4] holds more mass right of 0: the median lies above it.
    EXPECT_GT(moment_tq(0.5, -3, 4, 0), 0);
    EXPECT_GT(invmoment_tq(0.5, -3, 4, 0), 0);
    // 2.5 is the midpoint of [1, 4] but not of [1, nextafter(4)]; there the
    // general route gives a value next to, not at, the location or NaN.
    double const off = moment_tq(0.5, 1, std::nextafter(4.0, 5.0), 2.5);
    EXPECT_FALSE(off == 2.5);
}

TEST(NonlocalEdges, SideUniformPicksTheSide) {
    for (double u : {1e-300, 0.2, 0.7, 0.9999}) {
        double const up = nl::moment_rng(0.7, u, 0, 2, 3);
        double const down = nl::moment_rng(0.3, u, 0, 2, 3);
        EXPECT_GT(up, 0) << u;
        EXPECT_EQ(down, -up) << u;
        double const inv_up = nl::invmoment_rng(0.5, u, 0, 2, 3, 2);
        double const inv_down = nl::invmoment_rng(0.4999, u, 0, 2, 3, 2);
        EXPECT_GT(inv_up, 0) << u;
        EXPECT_EQ(inv_down, -inv_up) << u;
    }
    // A distance below half an ulp of the location is lost: the draw is the
    // nearest double on its side, never the location, whose density is 0.
    EXPECT_EQ(nl::moment_rng(0.7, 1e-300, 1, 2, 3), std::nextafter(1.0, 2.0));
    EXPECT_EQ(nl::moment_rng(0.3, 1e-300, 1, 2, 3), std::nextafter(1.0, 0.0));
    EXPECT_EQ(nl::invmoment_rng(0.7, 0.9999, 1e300, 1, 1, 2), std::nextafter(1e300, 2e300));
    EXPECT_EQ(nl::invmoment_rng(0.3, 0.9999, -1e300, 1, 1, 2), std::nextafter(-1e300, -2e300));
    // The size uniform is a lower-tail probability of y: for the moment
    // prior a larger uniform moves further out, for the inverse moment
    // prior closer in.
    EXPECT_GT(nl::moment_rng(0.9, 0.8, 0, 1, 1), nl::moment_rng(0.9, 0.2, 0, 1, 1));
    EXPECT_LT(nl::invmoment_rng(0.9, 0.8, 0, 1, 1, 1), nl::invmoment_rng(0.9, 0.2, 0, 1, 1, 1));
    // Uniforms at and beyond the ends are clamped, never infinite.
    EXPECT_EQ(nl::moment_rng(0.9, 0, 0, 1, 1), nl::moment_rng(0.9, 2.2250738585072014e-308, 0, 1, 1));
    EXPECT_EQ(nl::moment_rng(0.9, 1, 0, 1, 1), nl::moment_rng(0.9, 0.9999999999999998, 0, 1, 1));
    EXPECT_TRUE(std::isfinite(nl::invmoment_rng(0.9, 0, 0, 1, 1, 1)));
    EXPECT_EQ(nl::invmoment_rng(0.9, nan, 0, 1, 1, 1), nl::invmoment_rng(0.9, 0, 0, 1, 1, 1));
}

TEST(NonlocalEdges, VariateIsTheQuantileOfItsUniforms) {
    // u_size is the lower-tail probability of y, i.e. the fraction T of mass
    // beyond the distance for the inverse moment prior and 1 - T for the
    // moment prior; with u_side >= 0.5 the variate is the upper quantile.
    double const u = 0.3;
    EXPECT_NEAR(nl::moment_rng(0.9, u, 0, 1, 2), nl::moment_quantile((1 - u) / 2, 0, 1, 2, false, false),
                1e-14);
    EXPECT_NEAR(nl::invmoment_rng(0.9, u, 0, 1, 2, 3), nl::invmoment_quantile(u / 2, 0, 1, 2, 3, false, false),
                1e-14);
}

}  // namespace
