// Interval masses and truncated quantiles of the nonlocal priors on narrow
// intervals (one to eight doubles wide, or narrow on the prior's own scale
// far from the location), with parameters drawn over the whole double
// range, against mpmath (tests/reference/priors: generate_narrow_intervals.py
// and narrow_intervals.txt). There the two tails at the ends agree to many
// digits, so their difference says nothing, and a quantile must be placed
// within the interval itself, not merely near it.
//
// Tolerances:
//   log mass: 1e-13 relative (at magnitude 1 at least), as elsewhere, plus
//     the row's slack: the change of the exact answer when the gamma
//     arguments move by the rounding of a computed log y, which no double
//     computation resolves;
//   quantile: one unit in the last place of the exact value (so that on an
//     interval one double wide it is the end nearer the exact value, up to
//     a tie within an ulp) plus the row's slack; on an interval wide enough
//     to hold 2^30 doubles, 2^-30 of its width (at most 1e-11 relative).

#include "numeric/gamma.h"
#include "numeric/narrow_interval.h"
#include "numeric/nonlocal.h"
#include "numeric/range.h"
#include "support/reference_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

double const tolerance = 1e-13;
double const inf = std::numeric_limits<double>::infinity();

double ulp(double v) {
    double const mag = std::fabs(v);
    return std::nextafter(mag, inf) - mag;
}

bool mass_agrees(double got, double want, double slack) {
    if (std::isinf(want)) return got == want;
    return std::fabs(got - want) <= tolerance * std::fmax(1.0, std::fabs(want)) + slack;
}

bool quantile_agrees(double got, double want, double lo, double hi, double slack) {
    if (!(lo <= got && got <= hi)) return false;
    double const wide = std::fmin(1e-11 * std::fabs(want), 0x1p-30 * (hi - lo));
    return std::fabs(got - want) <= std::fmax(ulp(want), wide) + slack;
}

std::string text_of(std::vector<std::string> const &row) {
    std::string text;
    for (auto const &field : row) text += (text.empty() ? "" : " ") + field;
    return text;
}

TEST(NarrowIntervals, MassesAndQuantilesMatchTheHighPrecisionValues) {
    if (!quenmark::gamma::range::probe_range_environment().available) {
        GTEST_SKIP() << "no trusted error bounds here: arguments beyond the double range are "
                        "not decided";
    }
    namespace nl = quenmark::nonlocal;
    using quenmark_test::number;
    auto const rows = quenmark_test::read_reference("priors/narrow_intervals.txt");
    ASSERT_GT(rows.size(), 800u) << "reference file truncated";
    int masses = 0, quantiles = 0, failed_masses = 0, failed_quantiles = 0;
    for (auto const &row : rows) {
        std::vector<double> v;
        for (std::size_t i = 1; i < row.size(); ++i) v.push_back(number(row[i]));
        bool ok;
        double got;
        if (row[0] == "nonlocal_log_interval_mass") {
            ASSERT_EQ(v.size(), 9u);
            got = nl::log_interval_mass(v[0], v[1], v[2], v[3], v[4], v[5], v[6] != 0, nullptr);
            ok = mass_agrees(got, v[7], v[8]);
            ++masses;
            failed_masses += !ok;
        } else {
            ASSERT_EQ(row[0], "nonlocal_truncated_quantile");
            ASSERT_EQ(v.size(), 10u);
            got = nl::truncated_quantile(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7] != 0,
                                         nullptr);
            ok = quantile_agrees(got, v[8], v[1], v[2], v[9]);
            ++quantiles;
            failed_quantiles += !ok;
        }
        if (!ok && failed_masses + failed_quantiles <= 10) {
            ADD_FAILURE() << text_of(row) << "\n  got " << std::setprecision(17) << got;
        }
    }
    std::cout << "narrow intervals: log masses " << masses - failed_masses << "/" << masses
              << " agree, truncated quantiles " << quantiles - failed_quantiles << "/"
              << quantiles << "\n";
    EXPECT_EQ(failed_masses, 0);
    EXPECT_EQ(failed_quantiles, 0);
}

// Cases found by a random audit, each checked against mpmath.
TEST(NarrowIntervals, AuditCases) {
    if (!quenmark::gamma::range::probe_range_environment().available) {
        GTEST_SKIP() << "no trusted error bounds here";
    }
    namespace nl = quenmark::nonlocal;
    // One double wide, 1.6e36 from the location on a scale of 1e-59: the
    // two upper tails round to the same double.
    EXPECT_NEAR(nl::log_interval_mass(0x1.69bee8f18e3bap+120, 0x1.69bee8f18e3bbp+120,
                                      -0x1.5b17c21ec3198p+28, 0x1.cec422dcd2a3dp-392, 2, 1,
                                      false, nullptr),
                -9.8431151027450458e189, 1e-13 * 9.8431151027450458e189);
    // 358 doubles wide, at a fiftieth of the scale from the location: the
    // lower tails agree to 13 digits.
    EXPECT_NEAR(nl::log_interval_mass(-0x1.0093b17b25757p+124, -0x1.0093b17b255f1p+124, 0,
                                      0x1.90c760f9682c3p+260, 2, 1, false, nullptr),
                -54.086741296579119, 1e-13 * 54.1);
    // One double wide with the mass below e^-DBL_MAX, all of it at the end
    // nearer the location: that end is the answer.
    EXPECT_EQ(nl::truncated_quantile(0x1.f11bb5b238334p-3, -0x1.cd08d6ae4e5f9p+273,
                                     -0x1.cd08d6ae4e5f8p+273, 0x1.bc5c8ebdc5bebp-32,
                                     0x1.cd615744c85c9p-606, 47, 1, false, nullptr),
              -0x1.cd08d6ae4e5f8p+273);
}

// Where the interval is wide enough for the tails to keep their digits
// (their logs differ by 1e-3 or more, losing at most four places), the
// quadrature agrees with their difference: one panel for narrow intervals,
// many for those that span the mode of a large shape or a steep tail.
TEST(NarrowIntervals, QuadratureAgreesWithTheTailsWhereTheyKeepTheirDigits) {
    namespace g = quenmark::gamma;
    int compared = 0;
    for (double a : {0.3, 2.5, 50.0, 1e6}) {
        for (double from_mode : {-3.0, -0.5, 0.0, 0.5, 3.0}) {
            for (double width : {1e-2, 0.05, 0.5}) {
                double const t_lo = std::log(a) + from_mode;
                double const t_hi = t_lo + width;
                g::LogInterval const iv{t_lo, std::exp(t_lo), t_hi, std::exp(t_hi), width};
                double const tails = g::log_interval_mass(a, t_lo, t_hi, NAN, NAN);
                double const lp = g::probabilities(a, t_lo, -1, NAN).log_lower;
                double const lq = g::probabilities(a, t_hi, -1, NAN).log_upper;
                // Cancellation of the tail difference: its digits left.
                double const kept = -std::log10(1 - std::exp(tails - std::fmax(
                    g::logaddexp(lp, tails), g::logaddexp(lq, tails))));
                if (!(kept > -3)) continue;
                double const quadrature = g::quadrature_log_mass(a, iv);
                EXPECT_NEAR(quadrature, tails, 1e-11 * std::fmax(1.0, std::fabs(tails)))
                    << "a " << a << " t " << t_lo << " width " << width;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 40);
}

// The point that splits an interval's mass: the masses on its two sides
// add up to the whole, and the point moves with the fraction.
TEST(NarrowIntervals, QuadraturePointSplitsTheMass) {
    namespace g = quenmark::gamma;
    for (double a : {0.3, 2.5, 1e6}) {
        double const t_lo = std::log(a) - 0.01, width = 0.05;
        g::LogInterval const iv{t_lo, std::exp(t_lo), t_lo + width, std::exp(t_lo + width), width};
        double const whole = g::quadrature_log_mass(a, iv);
        double previous = -1;
        for (double u : {1e-9, 0.1, 0.5, 0.9, 1 - 1e-9}) {
            g::IntervalPoint const p = g::quadrature_point(std::log(u), a, iv);
            ASSERT_TRUE(std::isfinite(p.offset)) << a << " " << u;
            double const s = p.from_upper ? width - p.offset : p.offset;
            EXPECT_GT(s, previous);
            previous = s;
            g::LogInterval const below{t_lo, std::exp(t_lo), t_lo + s, std::exp(t_lo + s), s};
            // The rounding of t_lo + s moves that end by an ulp of t, which
            // changes the mass by up to a |t - log a| ulps of t.
            EXPECT_NEAR(std::exp(g::quadrature_log_mass(a, below) - whole), u,
                        1e-13 + 1e-15 * a * width)
                << a << " " << u;
        }
    }
}

}  // namespace
