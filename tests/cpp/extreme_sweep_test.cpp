// Every density, distribution function, quantile, interval mass and
// truncated quantile of the three priors over a grid of extreme parameters
// (shapes, scales and tau from 1e-300 to 1e300 and beyond, orders 1 to 50,
// df up to 1e306), against mpmath values (tests/reference/priors:
// generate_extreme_sweep.py and extreme_sweep.txt). Every row of the grid
// has a double answer (a finite number, or 0 or +-inf where the exact value
// lies beyond the double range), so a NaN anywhere is a fault; the count of
// NaNs is reported by function before the agreement of the rest is checked.
// Rows that do not yet meet the tolerances of the existing reference test
// are listed, with their causes, in extreme_sweep_known_disagreements.txt:
// they are held to no NaN only, and the test names those that now agree so
// that the list can shrink.

#include "numeric/invgamma.h"
#include "numeric/nonlocal.h"
#include "numeric/range.h"
#include "support/reference_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<double>;

// The tolerances of the existing reference test (priors_reference_test.cpp):
// 1e-13 relative for logs of densities, probabilities and masses, 1e-11
// relative around a quantile bracket.
double const tolerance = 1e-13;
double const quantile_tolerance = 1e-11;

// A log that is a sum of terms as large as log(DBL_MAX) carries absolute
// errors of a few hundred units of 1 where it cancels to near 0: the
// relative tolerance is applied at magnitude 1 at least.
double const log_floor = tolerance;

// A plain probability is exp of a log with relative error `tolerance`, so
// its own relative error grows with |log p|; at the bottom of the range a
// few subnormal units are the resolution.
double const subnormal_slack = 4 * std::numeric_limits<double>::denorm_min();

enum class Kind { log_value, plain_probability, bracket };

struct Function {
    std::size_t arity;
    std::function<double(Args const &)> evaluate;
    // For the distribution functions, the index of the log_p flag.
    int log_flag;
    bool quantile;
};

bool flag(double v) { return v != 0; }

std::map<std::string, Function> const &functions() {
    namespace ig = quenmark::invgamma;
    namespace nl = quenmark::nonlocal;
    static std::map<std::string, Function> const table = {
        {"invgamma_log_density",
         {3, [](Args const &a) { return ig::log_density(a[0], a[1], a[2]); }, -1, false}},
        {"invgamma_cdf",
         {5, [](Args const &a) { return ig::cdf(a[0], a[1], a[2], flag(a[3]), flag(a[4])); }, 4,
          false}},
        {"invgamma_quantile",
         {5,
          [](Args const &a) { return ig::quantile(a[0], a[1], a[2], flag(a[3]), flag(a[4])); },
          -1, true}},
        {"invgamma_log_interval_mass",
         {4, [](Args const &a) { return ig::log_interval_mass(a[0], a[1], a[2], a[3]); }, -1,
          false}},
        {"invgamma_truncated_quantile",
         {5,
          [](Args const &a) { return ig::truncated_quantile(a[0], a[1], a[2], a[3], a[4]); },
          -1, true}},
        {"moment_log_density",
         {4, [](Args const &a) { return nl::moment_log_density(a[0], a[1], a[2], a[3]); }, -1,
          false}},
        {"moment_cdf",
         {6,
          [](Args const &a) {
              return nl::moment_cdf(a[0], a[1], a[2], a[3], flag(a[4]), flag(a[5]));
          },
          5, false}},
        {"moment_quantile",
         {6,
          [](Args const &a) {
              return nl::moment_quantile(a[0], a[1], a[2], a[3], flag(a[4]), flag(a[5]));
          },
          -1, true}},
        {"invmoment_log_density",
         {5,
          [](Args const &a) { return nl::invmoment_log_density(a[0], a[1], a[2], a[3], a[4]); },
          -1, false}},
        {"invmoment_cdf",
         {7,
          [](Args const &a) {
              return nl::invmoment_cdf(a[0], a[1], a[2], a[3], a[4], flag(a[5]), flag(a[6]));
          },
          6, false}},
        {"invmoment_quantile",
         {7,
          [](Args const &a) {
              return nl::invmoment_quantile(a[0], a[1], a[2], a[3], a[4], flag(a[5]),
                                            flag(a[6]));
          },
          -1, true}},
        {"nonlocal_log_interval_mass",
         {7,
          [](Args const &a) {
              return nl::log_interval_mass(a[0], a[1], a[2], a[3], a[4], a[5], flag(a[6]),
                                           nullptr);
          },
          -1, false}},
        {"nonlocal_truncated_quantile",
         {8,
          [](Args const &a) {
              return nl::truncated_quantile(a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                            flag(a[7]), nullptr);
          },
          -1, true}},
    };
    return table;
}

bool close_log(double got, double want) {
    if (std::isinf(want)) return got == want;
    return std::fabs(got - want) <= tolerance * std::fabs(want) + log_floor;
}

bool close_plain(double got, double want) {
    if (std::isinf(want)) return got == want;
    double const scale = want > 0 ? std::fmax(1.0, std::fabs(std::log(want))) : 1.0;
    return std::fabs(got - want) <= tolerance * scale * std::fabs(want) + subnormal_slack;
}

bool inside_bracket(double got, double low, double high) {
    if (std::isinf(low) && got == low) return true;
    if (std::isinf(high) && got == high) return true;
    return got >= low - quantile_tolerance * std::fabs(low) - subnormal_slack &&
           got <= high + quantile_tolerance * std::fabs(high) + subnormal_slack;
}

// The name a row is counted under: the distribution functions by tail and
// scale, as the R functions offer them.
std::string label(std::string const &name, Function const &f, Args const &args) {
    if (f.log_flag < 0 && !f.quantile) return name;
    std::size_t const n = f.arity;
    if (name.find("truncated") != std::string::npos) return name;
    bool const lower = flag(args[n - 2]);
    bool const log_p = flag(args[n - 1]);
    return name + (lower ? " lower" : " upper") + (log_p ? " log" : "");
}

// The rows of the list, as their text (fields separated by single spaces).
std::set<std::string> known_disagreements() {
    std::set<std::string> rows;
    for (auto const &row : quenmark_test::read_reference("priors/extreme_sweep_known_disagreements.txt")) {
        std::string text;
        for (auto const &field : row) text += (text.empty() ? "" : " ") + field;
        rows.insert(text);
    }
    return rows;
}

struct Tally {
    int rows = 0;
    int nan = 0;
    int disagree = 0;
};

TEST(ExtremeSweep, NoNaNWhereADoubleAnswerExistsAndAgreement) {
    if (!quenmark::gamma::range::probe_range_environment().available) {
        GTEST_SKIP() << "no trusted error bounds here: arguments beyond the double range are "
                        "not decided";
    }
    auto const rows = quenmark_test::read_reference("priors/extreme_sweep.txt");
    ASSERT_GT(rows.size(), 3000u) << "reference file truncated";
    std::set<std::string> const known = known_disagreements();
    std::map<std::string, Tally> tally;
    std::map<std::string, int> shown;
    std::vector<std::string> now_agreeing;
    for (auto const &row : rows) {
        auto const found = functions().find(row[0]);
        ASSERT_NE(found, functions().end()) << "unknown function " << row[0];
        Function const &f = found->second;
        std::size_t const expected = f.quantile ? 2 : 1;
        ASSERT_EQ(row.size(), 1 + f.arity + expected) << row[0];
        Args args;
        for (std::size_t i = 0; i < f.arity; ++i) args.push_back(quenmark_test::number(row[1 + i]));
        double const want = quenmark_test::number(row[1 + f.arity]);
        double const got = f.evaluate(args);
        Tally &t = tally[label(row[0], f, args)];
        ++t.rows;
        if (std::isnan(got)) {
            ++t.nan;
        } else {
            bool ok;
            if (f.quantile) {
                ok = inside_bracket(got, want, quenmark_test::number(row[2 + f.arity]));
            } else if (f.log_flag >= 0 && !flag(args[f.log_flag])) {
                ok = close_plain(got, want);
            } else {
                ok = close_log(got, want);
            }
            std::string text;
            for (auto const &field : row) text += (text.empty() ? "" : " ") + field;
            if (known.count(text)) {
                if (ok) now_agreeing.push_back(text);
                continue;
            }
            if (!ok) ++t.disagree;
            if (ok) continue;
        }
        // A few rows of each function are shown; the tally has them all.
        if (shown[row[0]]++ < 5) {
            std::ostringstream text;
            for (auto const &field : row) text << field << ' ';
            ADD_FAILURE() << text.str() << "\n  got " << std::setprecision(17) << got;
        }
    }
    int total_nan = 0;
    std::ostringstream report;
    report << "NaN where the reference is a double, by function (rows, NaN, disagreeing "
              "outside the known list):\n";
    for (auto const &[name, t] : tally) {
        report << "  " << std::left << std::setw(36) << name << std::right << std::setw(6)
               << t.rows << std::setw(6) << t.nan << std::setw(6) << t.disagree << "\n";
        total_nan += t.nan;
    }
    report << "  total NaN " << total_nan << "; rows of the known-disagreement list: " << known.size()
           << ", now agreeing: " << now_agreeing.size() << "\n";
    for (auto const &text : now_agreeing) report << "  now agrees: " << text << "\n";
    std::cout << report.str();
    EXPECT_EQ(total_nan, 0);
    for (auto const &[name, t] : tally) EXPECT_EQ(t.disagree, 0) << name;
}

}  // namespace
