// Log arguments beyond the double range and their error bounds: the
// processor probe in its default state and with the x87 rounding mode,
// precision control, MXCSR flush-to-zero and denormals-are-zero changed;
// the bound chains to the bit; the computed log arguments against mpmath
// (tests/reference/gamma/range_log_arguments.txt) within their own bounds.

#include "numeric/range.h"

#include "numeric/gamma.h"
#include "support/reference_table.h"
#include "support/float_checks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace {

namespace r = quenmark::gamma::range;
using quenmark_test::number;
using quenmark_test::read_reference;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using quenmark_test::bits_of;

using quenmark_test::is_default_nan;

// Error bounds are issued only by a build that carries the x86-64 probe;
// elsewhere the tests that need them have nothing to check.
bool probe_compiled() { return r::probe_range_environment().compiled_profile; }

// A bound is the sum of its terms, each |v| 2^-52 for a computed log v or a
// fixed error term, rounded upwards a few times. The terms are summed here
// in long double from the exact log arguments, apart from the code; a
// missing, doubled or misplaced term is off by far more than the window.
void expect_bound(double bound, long double terms, std::string const &what) {
    EXPECT_GE(static_cast<long double>(bound), terms * (1 - 0x1p-44L)) << what;
    EXPECT_LE(static_cast<long double>(bound), terms * (1 + 0x1p-44L) + 0x1p-1000L) << what;
}

TEST(RangeConstants, Bits) {
    EXPECT_EQ(bits_of(r::scale_ratio_error), 0x3D60000000000001ull);
    EXPECT_EQ(bits_of(r::moment_error), 0x3D70020000000003ull);
    EXPECT_EQ(bits_of(r::invmoment_error), 0x3D68040000000003ull);
    EXPECT_EQ(r::scale_ratio_error, 4.547473508864642e-13);
    EXPECT_EQ(r::moment_error, 9.09938790982779e-13);
    EXPECT_EQ(r::invmoment_error, 6.825651155395465e-13);
    EXPECT_EQ(r::unit_roundoff, 2.220446049250313e-16);
    EXPECT_EQ(r::smallest_subnormal, 5e-324);
    EXPECT_EQ(bits_of(r::log_two), 0x3FE62E42FEFA39EFull);
    EXPECT_EQ(r::log_two, -quenmark::gamma::minus_log_two);
    r::Extended const lower = {0xA4, 0x79, 0xCF, 0xD1, 0xF7, 0x17, 0x72, 0xB1, 0xFE, 0x3F};
    r::Extended const upper = {0xB4, 0x79, 0xCF, 0xD1, 0xF7, 0x17, 0x72, 0xB1, 0xFE, 0x3F};
    EXPECT_EQ(r::ln2_lower_bound, lower);
    EXPECT_EQ(r::ln2_upper_bound, upper);
}

#if defined(__x86_64__)

// Sets x87 control word or MXCSR bits for one scope and restores them.
class ControlState {
public:
    ControlState() {
        __asm__ __volatile__("fnstcw %0" : "=m"(saved_cw_));
        __asm__ __volatile__("stmxcsr %0" : "=m"(saved_mxcsr_));
    }
    ~ControlState() {
        __asm__ __volatile__("fldcw %0" : : "m"(saved_cw_));
        __asm__ __volatile__("ldmxcsr %0" : : "m"(saved_mxcsr_));
    }
    void set_control_word(std::uint16_t clear, std::uint16_t set) {
        std::uint16_t cw = static_cast<std::uint16_t>((saved_cw_ & ~clear) | set);
        __asm__ __volatile__("fldcw %0" : : "m"(cw));
    }
    void set_mxcsr(std::uint32_t set) {
        std::uint32_t m = saved_mxcsr_ | set;
        __asm__ __volatile__("ldmxcsr %0" : : "m"(m));
    }

private:
    std::uint16_t saved_cw_ = 0;
    std::uint32_t saved_mxcsr_ = 0;
};

TEST(RangeProbe, DefaultStateIsAvailable) {
    if (!probe_compiled()) GTEST_SKIP() << "this build carries no range probe";
    r::RangeEnvironment const env = r::probe_range_environment();
    EXPECT_TRUE(env.compiled_profile);
    EXPECT_TRUE(env.documented_cpu);  // this machine: Intel or AMD
    EXPECT_EQ(env.control_word & 0x0C00, 0);
    EXPECT_NE(env.control_word & 0x0200, 0);
    EXPECT_EQ(env.mxcsr & 0xE040u, 0u);
    // FLDLN2 under round-to-nearest: the correctly rounded significand ...79AC.
    r::Extended const ln2 = {0xAC, 0x79, 0xCF, 0xD1, 0xF7, 0x17, 0x72, 0xB1, 0xFE, 0x3F};
    EXPECT_EQ(env.ln2_raw, ln2);
    EXPECT_TRUE(env.available);
}

// Each row changes one part of the floating-point state; the probe must see
// it at once (nothing cached), report unavailable, and no bound is issued.
struct StateChange {
    char const *what;
    std::uint16_t cw_clear, cw_set;
    std::uint32_t mxcsr_set;
};

TEST(RangeProbe, ChangedControlStateIsUnavailable) {
    if (!probe_compiled()) GTEST_SKIP() << "this build carries no range probe";
    StateChange const changes[] = {
        {"x87 round down", 0x0C00, 0x0400, 0},
        {"x87 round up", 0x0C00, 0x0800, 0},
        {"x87 round toward zero", 0x0C00, 0x0C00, 0},
        {"x87 24-bit precision", 0x0300, 0x0000, 0},
        {"MXCSR flush-to-zero", 0, 0, 0x8000},
        {"MXCSR denormals-are-zero", 0, 0, 0x0040},
        {"MXCSR round down", 0, 0, 0x2000},
    };
    for (StateChange const &change : changes) {
        double error = 0;
        r::RangeEnvironment env;
        {
            ControlState state;
            if (change.cw_clear || change.cw_set) state.set_control_word(change.cw_clear, change.cw_set);
            if (change.mxcsr_set) state.set_mxcsr(change.mxcsr_set);
            env = r::probe_range_environment();
            double y = 0;
            r::log_scale_ratio(1e-300, 1e300, &y, &error);
        }
        EXPECT_FALSE(env.available) << change.what;
        EXPECT_TRUE(env.documented_cpu) << change.what;
        EXPECT_TRUE(is_default_nan(error)) << change.what;
        // Restored: available again, and the bound is back.
        EXPECT_TRUE(r::probe_range_environment().available) << change.what;
        r::log_scale_ratio(1e-300, 1e300, nullptr, &error);
        EXPECT_LT(error, 1e-12) << change.what;
    }
}

#else

TEST(RangeProbe, OtherArchitecturesIssueNoBound) {
    r::RangeEnvironment const env = r::probe_range_environment();
    EXPECT_FALSE(env.compiled_profile);
    EXPECT_FALSE(env.available);
    double error = 0;
    r::log_scale_ratio(1e-300, 1e300, nullptr, &error);
    EXPECT_TRUE(std::isnan(error));
}

#endif

// ---- log_scale_ratio -----------------------------------------------------------

TEST(LogScaleRatio, BeyondTheRangeWithItsBound) {
    if (!probe_compiled()) GTEST_SKIP() << "this build carries no range probe";
    double y = 0, error = 0;
    double const lg = r::log_scale_ratio(1e-300, 1e300, &y, &error);
    EXPECT_TRUE(is_default_nan(y));
    // log(1e300 / 1e-300) by mpmath; 1381.55 2^-52 + 2^-41 = 7.58e-13.
    EXPECT_NEAR(lg, 1381.5510557964274, 1e-12);
    EXPECT_NEAR(error, 7.6e-13, 0.02e-13);
}

// Every row beyond log(DBL_MAX), including those between it and
// range_threshold where y overflows though 2^1028 does not bound it.
TEST(LogScaleRatio, WithinItsBoundOfTheExactValue) {
    if (!probe_compiled()) GTEST_SKIP() << "this build carries no range probe";
    int checked = 0;
    for (auto const &row : read_reference("gamma/range_log_arguments.txt")) {
        if (row[0] != "scale_ratio") continue;
        double error = nan;
        double const lg = r::log_scale_ratio(number(row[1]), number(row[2]), nullptr, &error);
        long double const exact = number(row[5]);
        std::string const what = row[1] + " " + row[2];
        EXPECT_GT(lg, quenmark::gamma::log_dbl_max) << what;
        EXPECT_LE(std::fabs(lg - exact), error) << what;
        expect_bound(error, std::fabs(exact) * 0x1p-52L + r::scale_ratio_error, what);
        ++checked;
    }
    EXPECT_EQ(checked, 5);
}

TEST(LogScaleRatio, EdgeCases) {
    double y = 0, error = 0;
    EXPECT_EQ(r::log_scale_ratio(2.0, 4.0, &y, &error), std::log(2.0));
    EXPECT_EQ(y, 2.0);
    EXPECT_TRUE(is_default_nan(error));
    for (double x : {0.0, -0.0, -3.0, -inf}) {
        y = error = 0;
        EXPECT_EQ(r::log_scale_ratio(x, 1.0, &y, &error), inf) << x;
        EXPECT_TRUE(is_default_nan(y) && is_default_nan(error));
    }
    EXPECT_EQ(r::log_scale_ratio(inf, 1.0, &y, &error), -inf);
    // y underflows: the log difference (mpmath: -1381.55...), no bound.
    double const lg = r::log_scale_ratio(1e300, 1e-300, &y, &error);
    EXPECT_NEAR(lg, -1381.5510557964274, 1e-12);
    EXPECT_TRUE(is_default_nan(y) && is_default_nan(error));
    // y = 1e308 is a double: no bound.
    EXPECT_EQ(r::log_scale_ratio(1e-300, 1e8, &y, &error), std::log(1e308));
    EXPECT_EQ(y, 1e308);
    EXPECT_TRUE(is_default_nan(error));
    // No error output requested: the same value.
    EXPECT_EQ(bits_of(r::log_scale_ratio(1e-300, 1e300, nullptr, nullptr)),
              bits_of(r::log_scale_ratio(1e-300, 1e300, nullptr, &error)));
    EXPECT_TRUE(std::isnan(r::log_scale_ratio(nan, 1.0, nullptr, &error)));
    EXPECT_TRUE(std::isnan(r::log_scale_ratio(1.0, nan, nullptr, &error)));
}

// ---- nonlocal_log_argument ---------------------------------------------------------

TEST(NonlocalLogArgument, DirectEvaluation) {
    double y = nan, error = nan;
    // Moment: (4 - 1)^2 / (2 * 2) as (3 / 2) * (3 / 2).
    EXPECT_EQ(r::nonlocal_log_argument(4.0, 1.0, 2.0, 1.0, false, &y, &error), std::log(2.25));
    EXPECT_EQ(y, 2.25);
    EXPECT_TRUE(std::isnan(error));
    // Inverse moment: (8 / 2^2)^1.5 = 2 sqrt(2), log y = 1.5 ln 2.
    y = nan;
    EXPECT_LE(quenmark_test::ulps(r::nonlocal_log_argument(3.0, 1.0, 8.0, 1.5, true, &y, &error),
                                  1.0397207708399179),
              1.0);
    EXPECT_LE(quenmark_test::ulps(y, 2.8284271247461903), 1.0);
    EXPECT_TRUE(std::isnan(error));
}

TEST(NonlocalLogArgument, InLogsWithinTheirBounds) {
    if (!probe_compiled()) GTEST_SKIP() << "this build carries no range probe";
    int checked = 0;
    for (auto const &row : read_reference("gamma/range_log_arguments.txt")) {
        if (row[0] == "scale_ratio") continue;
        bool const inverse = row[0] == "invmoment";
        double const x = number(row[1]), location = number(row[2]), tau = number(row[3]);
        double const power = number(row[4]);
        double y = nan, error = nan;
        double const lu = r::nonlocal_log_argument(x, location, tau, power, inverse, &y, &error);
        double const exact = number(row[5]);
        std::string const what = row[0] + " x=" + row[1];
        EXPECT_TRUE(std::isnan(y)) << what;
        EXPECT_GT(lu, quenmark::gamma::log_dbl_max) << what;
        EXPECT_LE(std::fabs(lu - exact), error) << what << ": " << lu;
        // The bound covers the rounding of log y and the error of the
        // intermediate t = 2 log|x - m| - ln 2 (moment) or log tau -
        // 2 log|x - m| (inverse moment, scaled by the power).
        long double const u = std::fabs(static_cast<long double>(exact));
        long double const terms =
            inverse ? u * 0x1p-52L + power * (u / power * 0x1p-52L + r::invmoment_error)
                    : u * 0x1p-52L + std::fabs(exact + std::log(static_cast<long double>(tau))) *
                                             0x1p-52L +
                          r::moment_error;
        expect_bound(error, terms, what);
        ++checked;
    }
    EXPECT_EQ(checked, 7);
}

TEST(NonlocalLogArgument, EdgeCases) {
    double y = 7, error = 7;
    EXPECT_EQ(r::nonlocal_log_argument(inf, 0.0, 1.0, 1.0, false, &y, &error), inf);
    EXPECT_EQ(r::nonlocal_log_argument(nan, 0.0, 1.0, 1.0, false, &y, &error), inf);
    EXPECT_EQ(r::nonlocal_log_argument(-inf, 0.0, 1.0, 1.0, true, &y, &error), -inf);
    EXPECT_EQ(r::nonlocal_log_argument(nan, 0.0, 1.0, 1.0, true, &y, &error), -inf);
    EXPECT_EQ(y, 7.0);  // nothing written
    EXPECT_EQ(error, 7.0);
    EXPECT_TRUE(is_default_nan(r::nonlocal_log_argument(1.5, 1.5, 1.0, 1.0, false, &y, &error)));
    EXPECT_TRUE(is_default_nan(r::nonlocal_log_argument(1.5, 1.5, 1.0, 2.0, true, &y, &error)));
}

// ---- nonlocal_error ---------------------------------------------------------------

TEST(NonlocalError, BoundIsTheSumOfItsTerms) {
    double const t = 1381.0, u = 2762.0;
    long double const rounding_t = t * 0x1p-52L, rounding_u = u * 0x1p-52L;
    expect_bound(r::nonlocal_error(nan, t, u, false), rounding_u + rounding_t + r::moment_error,
                 "moment (power unused)");
    expect_bound(r::nonlocal_error(2.0, t, u, true),
                 rounding_u + 2 * (rounding_t + r::invmoment_error), "inverse, power 2");
    // Power 0: the error of t drops out but the rounding of u stays.
    expect_bound(r::nonlocal_error(0.0, t, u, true), rounding_u, "inverse, power 0");
    // A zero log still has a strictly positive bound.
    EXPECT_GT(r::nonlocal_error(0.0, 0.0, 0.0, true), 0.0);
}

TEST(NonlocalError, BadArgumentsAreNaN) {
    for (double power : {-1.0, -1e-300, nan, inf, -inf}) {
        EXPECT_TRUE(is_default_nan(r::nonlocal_error(power, 800.0, 1600.0, true))) << power;
    }
    // power * h overflows (h is about 2.2e284 for |t| = 1e300).
    EXPECT_TRUE(is_default_nan(r::nonlocal_error(1e30, 1e300, 1.0, true)));
    EXPECT_FALSE(std::isnan(r::nonlocal_error(1e30, 1e300, 1.0, false)));
    EXPECT_TRUE(is_default_nan(r::nonlocal_error(1.0, inf, 1600.0, false)));
    EXPECT_TRUE(is_default_nan(r::nonlocal_error(1.0, 800.0, nan, false)));
    EXPECT_TRUE(is_default_nan(r::nonlocal_error(1.0, nan, 800.0, true)));
}

}  // namespace
