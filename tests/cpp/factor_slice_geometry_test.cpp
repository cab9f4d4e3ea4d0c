// Coordinates and learned axes of the factor slice sampler, as plain values.

#include "samplers/factor_slice_geometry.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using jags::Quenmark::factor_slice::Axes;
using jags::Quenmark::factor_slice::Coordinate;
using jags::Quenmark::factor_slice::log_difference;

double const inf = std::numeric_limits<double>::infinity();

TEST(FactorSliceCoordinate, KindFollowsTheFiniteBounds) {
    struct Case {
        double lower, upper;
        std::int32_t kind;
    } const cases[] = {
        {-inf, inf, Coordinate::unbounded},
        {0, inf, Coordinate::lower_bounded},
        {-1e308, inf, Coordinate::lower_bounded},
        {-inf, 1, Coordinate::upper_bounded},
        {0, 1, Coordinate::interval},
        {-1e308, 1e308, Coordinate::interval},
    };
    for (Case const &c : cases) {
        Coordinate const coordinate = Coordinate::for_support(c.lower, c.upper);
        EXPECT_EQ(coordinate.kind, c.kind) << c.lower << ", " << c.upper;
        if (c.kind != Coordinate::interval) EXPECT_EQ(coordinate.log_width, 0);
    }
    // The width 2e308 is beyond the double range; its logarithm is not.
    EXPECT_NEAR(Coordinate::for_support(-1e308, 1e308).log_width, std::log(2.0) + std::log(1e308),
                1e-13);
}

TEST(FactorSliceCoordinate, LogDifferenceBeyondTheDoubleRange) {
    EXPECT_EQ(log_difference(3, 1), std::log(2.0));
    EXPECT_NEAR(log_difference(DBL_MAX, -DBL_MAX), std::log(2.0) + std::log(DBL_MAX), 1e-13);
    EXPECT_NEAR(log_difference(1e308, -1e308), std::log(2e154) + std::log(1e154), 1e-13);
}

// x -> z -> x returns x, near the bounds and far from them; close to a bound
// the error is measured against the distance to it, which is what the
// transform must keep.
TEST(FactorSliceCoordinate, MapsAreInverseNearAndFarFromTheBounds) {
    struct Case {
        double lower, upper, x;
    } const cases[] = {
        {-inf, inf, -3.5},     {-inf, inf, 1e300},
        {0, inf, 1e-300},      {0, inf, 1},           {0, inf, 1e300},
        {-1e308, inf, -1e308 + 1e292}, {-1e308, inf, 1e308},
        {-inf, 2, 2 - 1e-15},  {-inf, 2, -1e300},     {-inf, 1e308, -1e308},
        {0, 1, 1e-300},        {0, 1, 0.5},           {0, 1, 1 - 1e-12},
        {0, 1, 0x1.fffffffffffffp-1},                 {-1e300, 1e300, 0},
        {-1e300, 1e300, 9.9e299}, {-2, 3, -2 + 1e-14}, {-2, 3, 2.75},
    };
    for (Case const &c : cases) {
        Coordinate const coordinate = Coordinate::for_support(c.lower, c.upper);
        double const z = coordinate.to_z(c.x);
        ASSERT_TRUE(std::isfinite(z)) << c.lower << ", " << c.upper << ", " << c.x;
        double back;
        EXPECT_TRUE(coordinate.to_x(z, &back)) << c.x;
        double distance = std::fabs(c.x);
        if (std::isfinite(c.lower)) distance = std::fmin(distance, c.x - c.lower);
        if (std::isfinite(c.upper)) distance = std::fmin(distance, c.upper - c.x);
        double const ulp = std::nextafter(std::fabs(c.x), inf) - std::fabs(c.x);
        EXPECT_LE(std::fabs(back - c.x), std::fmax(1e-12 * distance, 2 * ulp))
            << "x " << c.x << " on (" << c.lower << ", " << c.upper << ") came back as " << back;
    }
}

TEST(FactorSliceCoordinate, ToXAtTheEdgesOfTheDoubleRange) {
    double x = 0;
    // lower + exp(709.9) overflows; the halved form does not.
    Coordinate const far_lower = Coordinate::for_support(-1e308, inf);
    EXPECT_TRUE(far_lower.to_x(709.9, &x));
    EXPECT_NEAR(x / 1.0214e308, 1, 1e-4);

    Coordinate const unit = Coordinate::for_support(0, 1);
    EXPECT_TRUE(unit.to_x(0, &x));
    EXPECT_EQ(x, 0.5);
    // Rounds onto the upper bound: a finite z, but no usable value.
    EXPECT_FALSE(unit.to_x(40, &x));
    EXPECT_EQ(x, 1);
    // exp(-800) underflows: x is the lower bound itself.
    EXPECT_FALSE(unit.to_x(-800, &x));
    EXPECT_EQ(x, 0);
    // Far out but still representable, as a subnormal with fewer digits.
    EXPECT_TRUE(unit.to_x(-720, &x));
    EXPECT_NEAR(std::log(x), -720, 1e-9);

    Coordinate const free = Coordinate::for_support(-inf, inf);
    EXPECT_FALSE(free.to_x(std::nan(""), &x));
    EXPECT_FALSE(free.to_x(inf, &x));
}

// log |dx/dz| against a central difference of the map itself.
TEST(FactorSliceCoordinate, LogJacobianMatchesANumericalDerivative) {
    struct Case {
        double lower, upper, z;
    } const cases[] = {
        {-inf, inf, 2.5},  {0, inf, -5},    {0, inf, 3},       {-1e3, inf, 1},
        {-inf, 1, -2},     {-inf, 1, 4},    {0, 1, -30},       {0, 1, -3},
        {0, 1, 0},         {0, 1, 2.5},     {0, 1, 10},        {-1e300, 1e300, 0.7},
        {-2, 3, -1.25},
    };
    for (Case const &c : cases) {
        Coordinate const coordinate = Coordinate::for_support(c.lower, c.upper);
        double const h = 1e-5;
        double plus, minus;
        coordinate.to_x(c.z + h, &plus);
        coordinate.to_x(c.z - h, &minus);
        double const numerical = std::log(std::fabs(plus - minus) / (2 * h));
        EXPECT_NEAR(coordinate.log_jacobian(c.z), numerical, 1e-6)
            << "z " << c.z << " on (" << c.lower << ", " << c.upper << ")";
    }
    // Symmetric in z, and finite where exp(|z|) alone would overflow.
    Coordinate const unit = Coordinate::for_support(0, 1);
    EXPECT_EQ(unit.log_jacobian(800), unit.log_jacobian(-800));
    EXPECT_NEAR(unit.log_jacobian(800), -800, 1e-12);
}

// Correlated pairs from a fixed generator, for feeding the running moments.
struct CorrelatedPairs {
    std::mt19937_64 engine{20261215};
    std::normal_distribution<double> normal;
    double sd1, sd2, rho;
    std::vector<double> next() {
        double const a = normal(engine), b = normal(engine);
        return {sd1 * a, sd2 * (rho * a + std::sqrt(1 - rho * rho) * b)};
    }
};

TEST(FactorSliceAxes, StartsAsTheIdentityAndRefreshesFirstAtTheHundredthUpdate) {
    Axes axes(2);
    std::vector<double> const identity{1, 0, 0, 1};
    EXPECT_EQ(axes.basis, identity);
    EXPECT_EQ(axes.widths, (std::vector<double>{1, 1}));
    EXPECT_FALSE(axes.started);

    CorrelatedPairs pairs{{}, {}, 1, 3, 0.8};
    std::vector<double> state = pairs.next();
    for (int i = 0; i < 99; ++i) {
        std::vector<double> const next = pairs.next();
        axes.adapt(state, next);
        state = next;
    }
    EXPECT_EQ(axes.updates, 99u);
    EXPECT_EQ(axes.basis, identity);
    EXPECT_EQ(axes.widths, (std::vector<double>{1, 1}));

    std::vector<double> const next = pairs.next();
    axes.adapt(state, next);
    EXPECT_NE(axes.basis, identity);
    // The new axes are orthonormal eigenvectors of the covariance estimate,
    // each width 2.5 standard deviations along its axis.
    std::vector<double> const &c = axes.covariance;
    for (int k = 0; k < 2; ++k) {
        double const v0 = axes.basis[k], v1 = axes.basis[2 + k];
        double const eigenvalue = std::pow(axes.widths[k] / 2.5, 2);
        EXPECT_NEAR(c[0] * v0 + c[1] * v1, eigenvalue * v0, 1e-12 * eigenvalue);
        EXPECT_NEAR(c[2] * v0 + c[3] * v1, eigenvalue * v1, 1e-12 * eigenvalue);
        EXPECT_NEAR(v0 * v0 + v1 * v1, 1, 1e-15);
    }
    EXPECT_NEAR(axes.basis[0] * axes.basis[1] + axes.basis[2] * axes.basis[3], 0, 1e-15);
}

TEST(FactorSliceAxes, LearnsThePrincipalAxesOfACorrelatedSample) {
    // Equal variances and correlation 0.9: the principal axes are the
    // diagonals, with variances 1.9 and 0.1.
    Axes axes(2);
    CorrelatedPairs pairs{{}, {}, 1, 1, 0.9};
    std::vector<double> state = pairs.next();
    for (int i = 0; i < 20000; ++i) {
        std::vector<double> const next = pairs.next();
        axes.adapt(state, next);
        state = next;
    }
    // The step (n + 1)^-0.7 averages over the last thousand or so samples,
    // so the estimates carry a few per cent of noise.
    int const major = axes.widths[0] > axes.widths[1] ? 0 : 1;
    int const minor = 1 - major;
    EXPECT_NEAR(axes.widths[major], 2.5 * std::sqrt(1.9), 0.1 * 2.5 * std::sqrt(1.9));
    EXPECT_NEAR(axes.widths[minor], 2.5 * std::sqrt(0.1), 0.1 * 2.5 * std::sqrt(0.1));
    double const diagonal = std::sqrt(0.5);
    EXPECT_NEAR(std::fabs(axes.basis[major]), diagonal, 0.02);
    EXPECT_NEAR(std::fabs(axes.basis[2 + major]), diagonal, 0.02);
    EXPECT_GT(axes.basis[major] * axes.basis[2 + major], 0);
    EXPECT_NEAR(axes.mean[0], 0, 0.2);
    EXPECT_NEAR(axes.mean[1], 0, 0.2);
}

TEST(FactorSliceAxes, FirstUpdateStartsTheMeanAtTheFirstState) {
    Axes axes(2);
    axes.adapt({1, -2}, {3, 2});
    EXPECT_TRUE(axes.started);
    EXPECT_EQ(axes.updates, 1u);
    // The mean starts at the first state and moves part of the way to the
    // second, along the segment between them.
    double const fraction = (axes.mean[0] - 1) / 2;
    EXPECT_GT(fraction, 0);
    EXPECT_LT(fraction, 1);
    EXPECT_NEAR((axes.mean[1] + 2) / 4, fraction, 1e-15);
    // One step along one direction: a rank-one covariance along (2, 4).
    EXPECT_NEAR(axes.covariance[1] * axes.covariance[1],
                axes.covariance[0] * axes.covariance[3], 1e-12);
    EXPECT_EQ(axes.covariance[1], axes.covariance[2]);
    EXPECT_NEAR(axes.covariance[3], 4 * axes.covariance[0], 1e-12);
}

TEST(FactorSliceAxes, DiagonalCovarianceGivesTheIdentityAndScaledWidths) {
    Axes axes(2);
    axes.covariance = {4, 0, 0, 9};
    axes.refresh();
    EXPECT_EQ(axes.basis, (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(axes.widths, (std::vector<double>{5, 7.5}));
}

TEST(FactorSliceAxes, AFrozenCoordinateKeepsTheOldBasis) {
    // The second coordinate never moves: its variance is exactly 0.
    Axes axes(2);
    CorrelatedPairs pairs{{}, {}, 1, 1, 0};
    std::vector<double> state{pairs.next()[0], 5};
    for (int i = 0; i < 150; ++i) {
        std::vector<double> const next{pairs.next()[0], 5};
        axes.adapt(state, next);
        state = next;
    }
    EXPECT_EQ(axes.covariance[3], 0);
    EXPECT_EQ(axes.basis, (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(axes.widths, (std::vector<double>{1, 1}));

    // Whatever axes are in use stay in use, not only the identity.
    axes.basis = {0, 1, 1, 0};
    axes.widths = {2, 3};
    axes.refresh();
    EXPECT_EQ(axes.basis, (std::vector<double>{0, 1, 1, 0}));
    EXPECT_EQ(axes.widths, (std::vector<double>{2, 3}));

    // So does a covariance with a non-finite entry.
    axes.covariance = {inf, 0, 0, 1};
    axes.refresh();
    EXPECT_EQ(axes.widths, (std::vector<double>{2, 3}));
}

TEST(FactorSliceAxes, OneAndZeroDimensions) {
    Axes one(1);
    one.covariance = {0.25};
    one.refresh();
    EXPECT_EQ(one.basis, std::vector<double>{1});
    EXPECT_EQ(one.widths, std::vector<double>{1.25});

    Axes none(0);
    for (int i = 0; i < 100; ++i) none.adapt({}, {});
    EXPECT_EQ(none.updates, 100u);
    EXPECT_TRUE(none.basis.empty());
}

}  // namespace
