// Densities, distribution functions and quantiles of the three priors at
// random parameters over the whole double range, against mpmath
// (tests/reference/priors: generate_whole_range.py and whole_range.txt).
//
// Each row carries an envelope [low, high]: the exact answers when the
// input is moved by one unit in the last place (for densities and
// distribution functions the gamma variable y as the code forms it, for
// quantiles the log of the smaller tail probability). The test asks for a
// result inside the envelope widened by a few ulps of the answer:
//   - logs of densities: allowance_ulps units of max(1, |value|) (an
//     absolute error of the log is the relative error of the density);
//   - logs of probabilities: allowance_ulps units of |value| (a log next to
//     0 is minus the complement, which must keep its own digits);
//   - plain probabilities: allowance_ulps units of max(1, |log value|) of
//     the value, the exp of a log with that error, and a few subnormal
//     units at the bottom of the range;
//   - quantiles: allowance_ulps units of the largest of |low|, |high| and
//     |location|, the rounding of the final location +- distance.
// Well-conditioned rows thus get a few ulps; ill-conditioned ones (huge
// shapes, y next to the shape, large inverse-moment orders) the +-1-ulp
// envelope of their input. A NaN is a failure (every row has a double
// answer: a finite number, or 0 or +-inf), with one known gap: an inverse
// moment prior whose shape df / (2 order) lies below half the smallest
// subnormal has no double shape (it rounds to 0), and its functions give
// NaN; such rows may be NaN or inside their envelope, never another
// number, and are counted apart.

#include "numeric/invgamma.h"
#include "numeric/nonlocal.h"
#include "support/reference_table.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<double>;

double const unit = DBL_EPSILON;  // 2^-52
double const allowance_ulps = 16;
double const subnormal_slack = 4 * std::numeric_limits<double>::denorm_min();

enum class Kind { log_density, probability, quantile };

struct Function {
    std::size_t arity;
    Kind kind;
    // For distribution functions and quantiles, the index of the log_p flag;
    // for nonlocal quantiles the index of the location.
    int log_flag;
    int location;
    std::function<double(Args const &)> evaluate;
};

bool flag(double v) { return v != 0; }

std::map<std::string, Function> const &functions() {
    namespace ig = quenmark::invgamma;
    namespace nl = quenmark::nonlocal;
    static std::map<std::string, Function> const table = {
        {"invgamma_log_density",
         {3, Kind::log_density, -1, -1,
          [](Args const &a) { return ig::log_density(a[0], a[1], a[2]); }}},
        {"invgamma_cdf",
         {5, Kind::probability, 4, -1,
          [](Args const &a) { return ig::cdf(a[0], a[1], a[2], flag(a[3]), flag(a[4])); }}},
        {"invgamma_quantile",
         {5, Kind::quantile, 4, -1,
          [](Args const &a) { return ig::quantile(a[0], a[1], a[2], flag(a[3]), flag(a[4])); }}},
        {"moment_log_density",
         {4, Kind::log_density, -1, -1,
          [](Args const &a) { return nl::moment_log_density(a[0], a[1], a[2], a[3]); }}},
        {"moment_cdf",
         {6, Kind::probability, 5, -1,
          [](Args const &a) {
              return nl::moment_cdf(a[0], a[1], a[2], a[3], flag(a[4]), flag(a[5]));
          }}},
        {"moment_quantile",
         {6, Kind::quantile, 5, 1,
          [](Args const &a) {
              return nl::moment_quantile(a[0], a[1], a[2], a[3], flag(a[4]), flag(a[5]));
          }}},
        {"invmoment_log_density",
         {5, Kind::log_density, -1, -1,
          [](Args const &a) { return nl::invmoment_log_density(a[0], a[1], a[2], a[3], a[4]); }}},
        {"invmoment_cdf",
         {7, Kind::probability, 6, -1,
          [](Args const &a) {
              return nl::invmoment_cdf(a[0], a[1], a[2], a[3], a[4], flag(a[5]), flag(a[6]));
          }}},
        {"invmoment_quantile",
         {7, Kind::quantile, 6, 1,
          [](Args const &a) {
              return nl::invmoment_quantile(a[0], a[1], a[2], a[3], a[4], flag(a[5]),
                                            flag(a[6]));
          }}},
    };
    return table;
}

// The allowance beyond the envelope, in absolute terms.
double allowance(Function const &f, Args const &args, double low, double high) {
    double const size = std::fmax(std::fabs(low), std::fabs(high));
    switch (f.kind) {
        case Kind::log_density:
            return allowance_ulps * unit * std::fmax(1.0, size);
        case Kind::probability:
            if (flag(args[f.log_flag])) return allowance_ulps * unit * size;
            return allowance_ulps * unit * size *
                       std::fmax(1.0, std::fabs(std::log(std::fmax(low, DBL_MIN)))) +
                   subnormal_slack;
        case Kind::quantile: {
            double const location = f.location >= 0 ? std::fabs(args[f.location]) : 0.0;
            return allowance_ulps * unit * std::fmax(size, location) + subnormal_slack;
        }
    }
    return 0;
}

// Infinite ends are met only by the same infinity.
bool inside(double got, double low, double high, double slack) {
    if (std::isnan(got)) return false;
    if (std::isinf(got)) return got == low || got == high;
    double const lo = std::isinf(low) ? low : low - slack;
    double const hi = std::isinf(high) ? high : high + slack;
    return got >= lo && got <= hi;
}

struct Tally {
    int rows = 0;
    int nan = 0;
    int outside = 0;
    int shape_lost = 0;   // rows of the known gap that gave NaN
    double largest = 0;   // largest distance outside the envelope, in allowance units
};

// The inverse moment shape as the code forms it; 0 is the known gap.
bool shape_lost(std::string const &name, Args const &args) {
    return name.rfind("invmoment", 0) == 0 && args[4] / args[3] * 0.5 == 0;
}

// How far got lies outside [low, high], in units of slack (0 inside).
double excess(double got, double low, double high, double slack) {
    if (!(slack > 0) || std::isinf(low) || std::isinf(high)) return 0;
    if (got < low) return (low - got) / slack;
    if (got > high) return (got - high) / slack;
    return 0;
}

TEST(WholeRange, EveryRowInsideItsEnvelope) {
    auto const rows = quenmark_test::read_reference("priors/whole_range.txt");
    ASSERT_GT(rows.size(), 1500u) << "reference file truncated";
    std::map<std::string, Tally> tally;
    std::map<std::string, int> shown;
    for (auto const &row : rows) {
        auto const found = functions().find(row[0]);
        ASSERT_NE(found, functions().end()) << "unknown function " << row[0];
        Function const &f = found->second;
        ASSERT_EQ(row.size(), 3 + f.arity) << row[0];
        Args args;
        for (std::size_t i = 0; i < f.arity; ++i) args.push_back(quenmark_test::number(row[1 + i]));
        double const low = quenmark_test::number(row[1 + f.arity]);
        double const high = quenmark_test::number(row[2 + f.arity]);
        double const got = f.evaluate(args);
        Tally &t = tally[row[0]];
        ++t.rows;
        double const slack = allowance(f, args, low, high);
        if (inside(got, low, high, slack)) {
            t.largest = std::fmax(t.largest, excess(got, low, high, slack) * allowance_ulps);
            continue;
        }
        if (std::isnan(got) && shape_lost(row[0], args)) {
            ++t.shape_lost;
            continue;
        }
        ++(std::isnan(got) ? t.nan : t.outside);
        if (shown[row[0]]++ < 5) {
            std::ostringstream text;
            for (auto const &field : row) text << field << ' ';
            ADD_FAILURE() << text.str() << "\n  got " << std::hexfloat << got << " = "
                          << std::defaultfloat << std::setprecision(17) << got;
        }
    }
    int total = 0, failed = 0;
    std::ostringstream report;
    int lost = 0;
    report << "rows, NaN, outside the envelope, NaN for a shape that rounds to 0, largest "
              "ulps used beyond the envelope, by function:\n";
    for (auto const &[name, t] : tally) {
        report << "  " << std::left << std::setw(24) << name << std::right << std::setw(6)
               << t.rows << std::setw(6) << t.nan << std::setw(6) << t.outside << std::setw(6)
               << t.shape_lost << std::setw(10) << std::setprecision(3) << t.largest << "\n";
        total += t.rows;
        failed += t.nan + t.outside;
        lost += t.shape_lost;
    }
    report << "  passing " << total - failed - lost << " of " << total << "; failing " << failed
           << "; the known gap " << lost << "\n";
    std::cout << report.str();
    EXPECT_EQ(tally.size(), functions().size()) << "a function without rows";
    EXPECT_EQ(failed, 0);
}

}  // namespace
