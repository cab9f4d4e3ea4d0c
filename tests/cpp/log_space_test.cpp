// Log-space primitives: reference values from mpmath (tests/reference/gamma/
// log_space.txt, generate.py there) and the edge cases of each function.

#include "numeric/log_space.h"

#include "support/reference_table.h"
#include "support/float_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using quenmark::gamma::log1mexp;
using quenmark::gamma::log_abs_diff;
using quenmark::gamma::logaddexp;
using quenmark::gamma::logdiffexp;
using quenmark_test::number;
using quenmark_test::read_reference;
using quenmark_test::ulps;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using quenmark_test::bits_of;

using quenmark_test::is_default_nan;

TEST(LogSpace, SwitchPointIsTheDoubleNearestMinusLogTwo) {
    EXPECT_EQ(bits_of(quenmark::gamma::minus_log_two), 0xBFE62E42FEFA39EFull);
}

// Every function within 1 ulp of the correctly rounded value, on both sides
// of log1mexp's switch and across the magnitudes the engine uses (glibc's
// exp, expm1, log and log1p are correctly rounded or nearly so).
TEST(LogSpace, MatchesHighPrecisionReference) {
    auto const rows = read_reference("gamma/log_space.txt");
    ASSERT_EQ(rows.size(), 33u);
    for (auto const &row : rows) {
        double const x = number(row[1]), y = number(row[2]), expected = number(row[3]);
        double got = nan;
        if (row[0] == "log1mexp") got = log1mexp(x);
        if (row[0] == "logaddexp") got = logaddexp(x, y);
        if (row[0] == "logdiffexp") got = logdiffexp(x, y);
        if (row[0] == "log_abs_diff") got = log_abs_diff(x, y);
        EXPECT_LE(ulps(got, expected), 1.0)
            << row[0] << "(" << row[1] << ", " << row[2] << ") = " << got << ", expected " << row[3];
    }
}

TEST(LogSpace, Log1mexpEdges) {
    EXPECT_EQ(log1mexp(0.0), -inf);
    EXPECT_TRUE(is_default_nan(log1mexp(1e-300)));
    EXPECT_TRUE(is_default_nan(log1mexp(nan)));
    EXPECT_TRUE(is_default_nan(log1mexp(inf)));
    double const at_minus_inf = log1mexp(-inf);
    EXPECT_EQ(at_minus_inf, 0.0);
    EXPECT_TRUE(std::signbit(at_minus_inf));
}

// The formula switches at -ln 2. Each neighbour of the switch agrees with
// mpmath (the table above); across it the function keeps falling, as
// log(1 - e^x) does, and far on either side it keeps the digits that the
// other formula would lose (log1p(-exp(x)) is -inf at x = -1e-20,
// log(-expm1(x)) is 0 at x = -40).
TEST(LogSpace, Log1mexpAcrossTheSwitch) {
    double const s = quenmark::gamma::minus_log_two;
    double x = std::nextafter(s, -inf);
    for (int step = 0; step < 6; ++step) {
        double const next = std::nextafter(x, 0.0);
        EXPECT_GE(log1mexp(x), log1mexp(next)) << x;
        x = next;
    }
    EXPECT_LE(ulps(log1mexp(-1e-20), -46.051701859880914), 1.0);     // log(1e-20)
    EXPECT_LE(ulps(log1mexp(-40.0), -4.248354255291589e-18), 1.0);   // -e^-40
}

TEST(LogSpace, LogaddexpEdges) {
    EXPECT_EQ(logaddexp(-inf, -inf), -inf);
    for (double x : {-745.0, -1.0, 0.0, 3.5, 1e300, inf}) {
        EXPECT_EQ(logaddexp(x, -inf), x);
        EXPECT_EQ(logaddexp(-inf, x), x);
    }
    EXPECT_LE(ulps(logaddexp(2.5, 2.5), 3.1931471805599453), 1.0);  // 2.5 + ln 2
    EXPECT_EQ(logaddexp(inf, inf), inf);
    EXPECT_EQ(logaddexp(inf, 1.0), inf);
    EXPECT_TRUE(is_default_nan(logaddexp(nan, 1.0)));
    EXPECT_TRUE(is_default_nan(logaddexp(-inf, nan)));
}

TEST(LogSpace, LogdiffexpEdges) {
    for (double a : {-700.0, -1.0, 0.0, 5.0, inf, -inf}) EXPECT_EQ(logdiffexp(a, a), -inf) << a;
    EXPECT_TRUE(is_default_nan(logdiffexp(-1.0, -0.5)));
    EXPECT_TRUE(is_default_nan(logdiffexp(nan, -1.0)));
    EXPECT_TRUE(is_default_nan(logdiffexp(-1.0, nan)));
    for (double a : {-800.0, -1.0, 0.0, inf}) EXPECT_EQ(logdiffexp(a, -inf), a);
}

TEST(LogSpace, LogAbsDiffEdges) {
    // The difference overflows; the log-space sum does not.
    double const wide = log_abs_diff(1e308, -1e308);
    EXPECT_LE(ulps(wide, 709.88935582272601600), 1.0);  // log(2 * 1e308), mpmath
    // log(DBL_MAX + 1e308), mpmath
    EXPECT_LE(ulps(log_abs_diff(-1.7976931348623157e308, 1e308), 710.2250038393649), 1.0);
    EXPECT_EQ(log_abs_diff(3.0, 3.0), -inf);
    EXPECT_EQ(log_abs_diff(inf, -inf), inf);
    EXPECT_EQ(log_abs_diff(inf, 1.0), inf);
    EXPECT_TRUE(is_default_nan(log_abs_diff(inf, inf)));
    EXPECT_TRUE(is_default_nan(log_abs_diff(nan, 1.0)));
    EXPECT_TRUE(is_default_nan(log_abs_diff(1.0, nan)));
}

}  // namespace
