// The inverse gamma, moment and inverse moment functions against reference
// values computed with mpmath at 60 digits (tests/reference/priors: the
// generator script and its output). Rows cover the centre, both far tails,
// quantiles near 1/2 and of log probabilities far below the double range,
// truncated quantiles that round onto an end, and (in a file of their own,
// since their answers rest on the error bounds of the x86-64 range probe)
// gamma arguments beyond the double range.

#include "numeric/invgamma.h"
#include "numeric/nonlocal.h"
#include "numeric/range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Args = std::vector<double>;

// Relative tolerance of densities, probabilities and masses: about 450
// ulps, room for the host's pgamma and the log arithmetic on top, far below
// the error of a wrong branch or tail.
double const tolerance = 1e-13;

// Quantiles come from the host's qgamma (R's nmath), whose final Newton
// step stops near 1e-12 relative in far tails: R's own qgamma gives
// sqrt(2 qgamma(log(8.2e-14), 1.5, lower = FALSE, log = TRUE)) =
// 8.0000000000081 where the exact moment quantile is 8.
double const quantile_tolerance = 1e-11;

struct Function {
    std::size_t arity;
    bool bracket;  // expected values are a bracket [low, high]
    std::function<double(Args const &)> evaluate;
};

bool flag(double v) { return v != 0; }

std::map<std::string, Function> const &functions() {
    namespace ig = quenmark::invgamma;
    namespace nl = quenmark::nonlocal;
    static std::map<std::string, Function> const table = {
        {"invgamma_log_density",
         {3, false, [](Args const &a) { return ig::log_density(a[0], a[1], a[2]); }}},
        {"invgamma_cdf",
         {5, false,
          [](Args const &a) { return ig::cdf(a[0], a[1], a[2], flag(a[3]), flag(a[4])); }}},
        {"invgamma_quantile",
         {5, true,
          [](Args const &a) { return ig::quantile(a[0], a[1], a[2], flag(a[3]), flag(a[4])); }}},
        {"invgamma_log_interval_mass",
         {4, false, [](Args const &a) { return ig::log_interval_mass(a[0], a[1], a[2], a[3]); }}},
        {"invgamma_truncated_quantile",
         {5, true,
          [](Args const &a) { return ig::truncated_quantile(a[0], a[1], a[2], a[3], a[4]); }}},
        {"moment_log_density",
         {4, false,
          [](Args const &a) { return nl::moment_log_density(a[0], a[1], a[2], a[3]); }}},
        {"moment_cdf",
         {6, false,
          [](Args const &a) {
              return nl::moment_cdf(a[0], a[1], a[2], a[3], flag(a[4]), flag(a[5]));
          }}},
        {"moment_quantile",
         {6, true,
          [](Args const &a) {
              return nl::moment_quantile(a[0], a[1], a[2], a[3], flag(a[4]), flag(a[5]));
          }}},
        {"invmoment_log_density",
         {5, false,
          [](Args const &a) { return nl::invmoment_log_density(a[0], a[1], a[2], a[3], a[4]); }}},
        {"invmoment_cdf",
         {7, false,
          [](Args const &a) {
              return nl::invmoment_cdf(a[0], a[1], a[2], a[3], a[4], flag(a[5]), flag(a[6]));
          }}},
        {"invmoment_quantile",
         {7, true,
          [](Args const &a) {
              return nl::invmoment_quantile(a[0], a[1], a[2], a[3], a[4], flag(a[5]),
                                            flag(a[6]));
          }}},
        {"nonlocal_log_interval_mass",
         {7, false,
          [](Args const &a) {
              return nl::log_interval_mass(a[0], a[1], a[2], a[3], a[4], a[5], flag(a[6]),
                                           nullptr);
          }}},
        {"nonlocal_truncated_quantile",
         {8, true,
          [](Args const &a) {
              return nl::truncated_quantile(a[0], a[1], a[2], a[3], a[4], a[5], a[6], flag(a[7]),
                                            nullptr);
          }}},
    };
    return table;
}

struct Row {
    int line;
    std::string text;
    std::string name;
    std::vector<double> fields;
};

// A file that cannot be read, or a field that is not wholly a number, is a
// failure, never an empty table or a 0.
std::vector<Row> read_rows(std::string const &file) {
    std::string const path = std::string(QUENMARK_REFERENCE_DIR) + "/priors/" + file;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read reference file " + path);
    std::vector<Row> rows;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        Row row{line, text, "", {}};
        fields >> row.name;
        std::string field;
        while (fields >> field) {
            // strtod: values beyond the double range become 0 or +-inf,
            // which is then the exact double answer.
            char *end = nullptr;
            double const v = std::strtod(field.c_str(), &end);
            if (end != field.c_str() + field.size()) {
                throw std::runtime_error(file + " line " + std::to_string(line) +
                                         ": malformed number '" + field + "'");
            }
            row.fields.push_back(v);
        }
        rows.push_back(row);
    }
    return rows;
}

bool close(double got, double want) {
    if (std::isinf(want) || want == 0) return got == want;
    return std::fabs(got - want) <= tolerance * std::fabs(want);
}

// Checks every row and returns how many rows of each function it checked.
std::map<std::string, int> check_rows(std::vector<Row> const &rows) {
    std::map<std::string, int> checked;
    for (Row const &row : rows) {
        auto const found = functions().find(row.name);
        if (found == functions().end()) {
            ADD_FAILURE() << "line " << row.line << ": unknown function " << row.name;
            continue;
        }
        Function const &f = found->second;
        std::size_t const expected = f.bracket ? 2 : 1;
        if (row.fields.size() != f.arity + expected) {
            ADD_FAILURE() << "line " << row.line << ": " << row.fields.size() << " fields";
            continue;
        }
        Args const args(row.fields.begin(), row.fields.begin() + f.arity);
        double const got = f.evaluate(args);
        if (f.bracket) {
            double const low = row.fields[f.arity];
            double const high = row.fields[f.arity + 1];
            bool const inside = (got >= low - quantile_tolerance * std::fabs(low) &&
                                 got <= high + quantile_tolerance * std::fabs(high)) ||
                                (std::isinf(low) && got == low) ||
                                (std::isinf(high) && got == high);
            EXPECT_TRUE(inside) << "line " << row.line << ": " << row.text << "\n  got "
                                << std::setprecision(17) << got;
        } else {
            EXPECT_TRUE(close(got, row.fields[f.arity]))
                << "line " << row.line << ": " << row.text << "\n  got "
                << std::setprecision(17) << got;
        }
        ++checked[row.name];
    }
    return checked;
}

TEST(PriorReferences, EveryRowMatchesTheHighPrecisionValue) {
    std::vector<Row> const rows = read_rows("priors.txt");
    ASSERT_GT(rows.size(), 1000u) << "reference file truncated";
    // Every function is covered.
    EXPECT_EQ(check_rows(rows).size(), functions().size());
}

TEST(PriorReferences, RowsBeyondTheDoubleRange) {
    if (!quenmark::gamma::range::probe_range_environment().compiled_profile) {
        GTEST_SKIP() << "this build carries no range probe, so no error bounds";
    }
    std::vector<Row> const rows = read_rows("priors_beyond_range.txt");
    ASSERT_GT(rows.size(), 100u) << "reference file truncated";
    std::map<std::string, int> const checked = check_rows(rows);
    for (char const *name : {"invgamma_log_density", "invgamma_cdf", "moment_log_density",
                             "moment_cdf", "invmoment_log_density", "invmoment_cdf"}) {
        EXPECT_GT(checked.count(name), 0u) << name;
    }
}

}  // namespace
