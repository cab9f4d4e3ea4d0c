// The LKJ prior and transforms as JAGS sees them: parameter checks, value
// dimensions, value layout and the one error of each class.

#include "distributions/DQMLKJCPC.h"
#include "distributions/QMLKJCholesky.h"
#include "distributions/QMLKJCholeskyOrdered.h"
#include "distributions/QMLKJCorr.h"
#include "support/fixed_rng.h"

#include <distribution/DistError.h>
#include <function/FuncError.h>
#include <rng/RNG.h>
#include <util/nainf.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using jags::Quenmark::DQMLKJCPC;
using jags::Quenmark::QMLKJCholesky;
using jags::Quenmark::QMLKJCholeskyOrdered;
using jags::Quenmark::QMLKJCorr;

// Calls the LKJ distribution and the three matrix functions directly, with pointer and length
// lists as JAGS passes them, and compares values, return flags and error text. The distribution
// tests go from parameter checks through density and support to draws, where a scripted generator
// makes the results predictable. The function tests go from the shared geometry rule through the
// dimension to the values, where the ordered factor and the correlation matrix are checked against
// the plain factor. Several output buffers start with numbers that no valid result can take, so an
// element left unwritten shows.
double const nan = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

using Dims = std::vector<std::vector<unsigned int>>;

using quenmark_test::FixedRNG;

TEST(LkjPrior, ParameterChecksAndLength) {
    DQMLKJCPC const dist;
    EXPECT_EQ(dist.name(), "dqm_lkj_cpc");
    EXPECT_EQ(dist.npar(), 1u);
    // An empty shape vector is refused; otherwise the value has one element per shape, so length 3
    // gives length 3.
    EXPECT_FALSE(dist.checkParameterLength({0}));
    EXPECT_TRUE(dist.checkParameterLength({3}));
    EXPECT_EQ(dist.length({3}), 3u);
    // The limits 0 and 1 do not depend on alpha, so the support is fixed even when alpha is not,
    // and the value stays continuous even if alpha is discrete.
    EXPECT_TRUE(dist.isSupportFixed({false}));
    EXPECT_FALSE(dist.isDiscreteValued({true}));
    // The bad shape sits in the middle, so a check of the first element alone would miss it. The
    // density must also guard itself: with x inside the support it still returns minus infinity,
    // not NaN or an error.
    for (double bad : {0.0, -1.0, inf, nan}) {
        std::vector<double> const alpha = {1, bad, 1};
        EXPECT_FALSE(dist.checkParameterValue({alpha.data()}, {3})) << bad;
        std::vector<double> const x = {0.5, 0.5, 0.5};
        EXPECT_EQ(dist.logDensity(x.data(), 3, jags::PDF_FULL, {alpha.data()}, {3}, nullptr,
                                  nullptr),
                  JAGS_NEGINF)
            << bad;
    }
}

TEST(LkjPrior, LogDensityIgnoresTheDensityType) {
    DQMLKJCPC const dist;
    std::vector<double> const ones = {1, 1, 1};
    std::vector<double> const alpha = {2.5, 0.5, 3};
    std::vector<double> const x = {0.25, 0.9, 0.01};
    for (jags::PDFType type : {jags::PDF_FULL, jags::PDF_PRIOR, jags::PDF_LIKELIHOOD}) {
        // Beta(1, 1) has density 1, so each term is exactly 0. For the other shapes the symmetric
        // Beta(alpha, alpha) log densities add up: about 0.0977 + 0.0592 - 5.8292 = -5.6723. No
        // constant may be dropped for any of the three types.
        EXPECT_EQ(dist.logDensity(x.data(), 3, type, {ones.data()}, {3}, nullptr, nullptr), 0.0);
        // The 60-digit value of tests/reference/lkj/log_density.txt, row 2.
        EXPECT_NEAR(dist.logDensity(x.data(), 3, type, {alpha.data()}, {3}, nullptr, nullptr),
                    -5.6722773044998943, 1e-13);
    }
    // The support is open. At shape 1 the term (alpha - 1) * log(x) would be 0 times minus
    // infinity, which is NaN, so the ends need their own test before the formula.
    for (double bad : {0.0, 1.0, nan}) {
        std::vector<double> const y = {0.5, bad, 0.5};
        EXPECT_EQ(dist.logDensity(y.data(), 3, jags::PDF_FULL, {ones.data()}, {3}, nullptr,
                                  nullptr),
                  JAGS_NEGINF);
    }
}

TEST(LkjPrior, SupportAndTypicalValue) {
    DQMLKJCPC const dist;
    std::vector<double> const alpha = {0.1, 7};
    std::vector<double> lower(2, -9), upper(2, -9), typical(2, -9);
    // The limits are reported as 0 and 1 although the density is minus infinity at both.
    dist.support(lower.data(), upper.data(), 2, {alpha.data()}, {2});
    EXPECT_EQ(lower, std::vector<double>({0, 0}));
    EXPECT_EQ(upper, std::vector<double>({1, 1}));
    // The centre 0.5 serves for both shapes. At 0.1 the density is U-shaped and has no interior
    // peak, but 0.5 is still the mean and lies well inside the support.
    dist.typicalValue(typical.data(), 2, {alpha.data()}, {2}, nullptr, nullptr);
    EXPECT_EQ(typical, std::vector<double>({0.5, 0.5}));
}

TEST(LkjPrior, DrawsAreBetaQuantilesOfTheUniforms) {
    DQMLKJCPC const dist;
    std::vector<double> const alpha = {1, 1};
    // One uniform is used per element, in order: 0.3 belongs to x[0] and 0.8 to x[1].
    FixedRNG rng({0.3, 0.8});
    std::vector<double> x(2);
    dist.randomSample(x.data(), 2, {alpha.data()}, {2}, nullptr, nullptr, &rng);
    // Beta(1, 1) is uniform: the quantile is the uniform itself.
    EXPECT_NEAR(x[0], 0.3, 1e-15);
    EXPECT_NEAR(x[1], 0.8, 1e-15);
}

// Beta(a, a) has mean 1/2 and standard deviation 1 / (2 sqrt(2 a + 1)). For
// large a the host's qbeta strays far outside that (by 1e-3 at a = 1e18, and
// from about 1e32 on it returns the uniform itself); draws must stay within
// a few standard deviations, on the side the uniform asks for.
TEST(LkjPrior, DrawsForHugeShapesStayAtTheirLaw) {
    DQMLKJCPC const dist;
    for (double a : {1e15, 1e18, 1e26, 1e40, 1e100, 1e308}) {
        std::vector<double> const alpha = {a, a};
        FixedRNG rng({0.3, 0.8});
        std::vector<double> x(2);
        dist.randomSample(x.data(), 2, {alpha.data()}, {2}, nullptr, nullptr, &rng);
        // At a = 1e15 this is about 1.1e-8. At a = 1e308 the product 2 * a overflows to infinity
        // and sd becomes 0, so the ulp term alone keeps the bound below from demanding exact
        // equality.
        double const sd = 0.5 / std::sqrt(2 * a + 1);
        double const ulp = 0x1p-53;  // spacing of doubles just below 1/2
        // The comparisons are not strict because both draws may round to exactly 0.5 once sd is
        // far below the spacing of doubles. The true quantiles at 0.3 and 0.8 lie about 0.52 sd
        // below and 0.84 sd above the centre, well within 3 sd.
        EXPECT_LE(x[0], 0.5) << a;
        EXPECT_GE(x[1], 0.5) << a;
        for (double v : x) EXPECT_LE(std::fabs(v - 0.5), 3 * sd + ulp) << a;
    }
}

TEST(LkjPrior, BoundaryDrawRaisesTheFixedMessage) {
    DQMLKJCPC const dist;
    std::vector<double> const alpha = {1, 1e-3};
    // Beta(1e-3, 1e-3) at 0.9 is 1 - 0.2^1000 = 1 in double precision.
    FixedRNG rng({0.4, 0.9});
    // -1 lies outside (0, 1), so finding it afterwards proves that the element was not written.
    std::vector<double> x = {-1, -1};
    try {
        dist.randomSample(x.data(), 2, {alpha.data()}, {2}, nullptr, nullptr, &rng);
        FAIL() << "no error";
    } catch (jags::DistError const &e) {
        std::string const message =
            "An LKJ partial-correlation draw rounded to the boundary of (0, 1): for small "
            "'eta' the LKJ prior puts probability closer to a correlation of +-1 than double "
            "precision can represent. Supply initial values or use a larger 'eta'.";
        // The text is searched for as a substring, so whatever the exception class puts around it
        // does not matter.
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    EXPECT_NEAR(x[0], 0.4, 1e-15);  // written before the failing element
    EXPECT_EQ(x[1], -1);
}

// One row of the geometry table. K is a double, as JAGS passes it, so that fractions and NaN can
// be tried; the length of u comes from the vector itself.
struct GeometryCase {
    char const *label;
    std::vector<double> u;
    double K;
    bool valid;
};

TEST(LkjTransforms, GeometryRule) {
    GeometryCase const cases[] = {
        {"K = 3, three values", {0.5, 0.5, 0.5}, 3, true},
        {"K = 1", {0.5}, 1, false},
        {"K = 2.5", {0.5}, 2.5, false},
        {"K = NaN", {0.5}, nan, false},
        {"four values for K = 3", {0.5, 0.5, 0.5, 0.5}, 3, false},
        {"K = 65536, its square 2^32", {0.5}, 65536, false},
        {"u = 1.5 is finite: clamped, not rejected", {1.5}, 2, true},
        {"u = Inf", {inf}, 2, false},
    };
    QMLKJCholesky const cholesky;
    QMLKJCorr const corr;
    for (auto const &c : cases) {
        // The lengths travel apart from the values: u has its own size and K is a scalar of length
        // 1. Both functions must give the same verdict, since they share the rule.
        Dims const dims = {{static_cast<unsigned int>(c.u.size())}, {1}};
        std::vector<double const *> const args = {c.u.data(), &c.K};
        EXPECT_EQ(cholesky.checkParameterValue(args, dims), c.valid) << c.label;
        EXPECT_EQ(corr.checkParameterValue(args, dims), c.valid) << c.label;
    }
    // These checks see only lengths: u may not be empty and K must be a scalar.
    EXPECT_FALSE(cholesky.checkParameterDim({{0}, {1}}));
    EXPECT_FALSE(cholesky.checkParameterDim({{3}, {2}}));
    EXPECT_TRUE(cholesky.checkParameterDim({{3}, {1}}));
    // K must be fixed because it decides the dimension of the result; u may vary.
    EXPECT_TRUE(cholesky.checkParameterFixed({false, true}));
    EXPECT_FALSE(cholesky.checkParameterFixed({true, false}));
}

TEST(LkjTransforms, DimensionOrTheGeometryError) {
    QMLKJCholesky const cholesky;
    QMLKJCholeskyOrdered const ordered;
    std::vector<double> const u = {0.5, 0.5, 0.5};
    double const three = 3, one = 1;
    EXPECT_EQ(cholesky.dim({{3}, {1}}, {u.data(), &three}),
              std::vector<unsigned int>({3, 3}));
    // The position pointer is null here, so the dimension has to follow from u and K without
    // reading the permutation.
    EXPECT_EQ(ordered.dim({{3}, {1}, {3}}, {u.data(), &three, nullptr}),
              std::vector<unsigned int>({3, 3}));
    std::string const message =
        "Invalid LKJ geometry: K must be an integer >= 2 whose square fits in an unsigned "
        "int, and u must have K * (K - 1) / 2 elements.";
    // K = 1 is too small, and four values do not match the 3 * 2 / 2 = 3 that K = 3 needs. Both
    // must end in the same message.
    for (auto const &bad : std::vector<std::pair<Dims, double const *>>{
             {{{3}, {1}}, &one}, {{{4}, {1}}, &three}}) {
        try {
            cholesky.dim(bad.first, {u.data(), bad.second});
            FAIL() << "no error";
        } catch (jags::FuncError const &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(LkjTransforms, ValuesInJagsColumnMajorOrder) {
    QMLKJCholesky const cholesky;
    QMLKJCorr const corr;
    QMLKJCholeskyOrdered const ordered;
    double const two = 2, three = 3;
    std::vector<double> value(4, -7);
    std::vector<double> const u = {0.75};
    // Here z = 2 * 0.75 - 1 = 0.5 and the diagonal is sqrt(1 - z^2) = 2 sqrt(u (1 - u)), about
    // 0.866. The comparison is exact, so the expected entry spells out an order of operations that
    // rounds alike.
    cholesky.evaluate(value.data(), {u.data(), &two}, {{1}, {1}});
    // Read column-major: upper triangular, element [1, 2] = 0.5.
    EXPECT_EQ(value, std::vector<double>(
                         {1, 0, 0.5, (std::sqrt(0.75) + std::sqrt(0.75)) * std::sqrt(0.25)}));

    std::vector<double> const u3 = {0.8, 0.3, 0.6};
    // Positions count from 1. The bad vector repeats 1 and lacks 2, so it is no permutation.
    std::vector<double> const identity = {1, 2, 3}, bad_position = {1, 1, 3};
    std::vector<double> plain(9, -7), reordered(9, -7), untouched(9, -7), C(9, -7);
    cholesky.evaluate(plain.data(), {u3.data(), &three}, {{3}, {1}});
    ordered.evaluate(reordered.data(), {u3.data(), &three, identity.data()}, {{3}, {1}, {3}});
    EXPECT_EQ(reordered, plain);
    EXPECT_FALSE(ordered.checkParameterValue({u3.data(), &three, bad_position.data()},
                                             {{3}, {1}, {3}}));
    // The values are a valid permutation, but the declared length 2 does not match K = 3.
    EXPECT_FALSE(ordered.checkParameterValue({u3.data(), &three, identity.data()},
                                             {{3}, {1}, {2}}));
    ordered.evaluate(untouched.data(), {u3.data(), &three, bad_position.data()},
                     {{3}, {1}, {3}});
    EXPECT_EQ(untouched, std::vector<double>(9, -7));  // invalid input: nothing written

    // U^T U = C with U the column-major reading of the factor.
    corr.evaluate(C.data(), {u3.data(), &three}, {{3}, {1}});
    // Column i of U starts at plain[3 * i], so s is the product of columns i and j. With z = (0.6,
    // -0.4, 0.2), columns 2 and 3 give 0.6 * -0.4 + 0.8 * 0.2 * sqrt(0.84), about -0.0934.
    for (unsigned int i = 0; i < 3; ++i) {
        for (unsigned int j = 0; j < 3; ++j) {
            double s = 0;
            for (unsigned int l = 0; l < 3; ++l) s += plain[l + 3 * i] * plain[l + 3 * j];
            EXPECT_NEAR(s, C[i + 3 * j], 1e-15);
        }
    }
}

}  // namespace
