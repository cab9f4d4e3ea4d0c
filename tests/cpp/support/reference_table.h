#ifndef QUENMARK_TESTS_REFERENCE_TABLE_H_
#define QUENMARK_TESTS_REFERENCE_TABLE_H_

// Reading the committed high-precision reference tables (tests/reference/),
// and measuring distances in units in the last place.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenmark_test {

// Whitespace-separated rows of tests/reference/<relative>; '#' starts a
// comment line. A file that cannot be read is a failure of the test that
// asked for it (a lost file must not pass as an empty table).
inline std::vector<std::vector<std::string>> read_reference(std::string const &relative) {
    std::vector<std::vector<std::string>> rows;
    std::string const path = std::string(QUENMARK_REFERENCE_DIR) + "/" + relative;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read reference file " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string field;
        while (fields >> field) row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// Hex floats, decimals, "inf", "-inf" and "nan", correctly rounded; values
// beyond the double range round to 0 or +-inf, which is then the exact
// double answer. Anything that is not wholly a number is a malformed table,
// never read as 0.
inline double number(std::string const &text) {
    char *end = nullptr;
    double const v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) {
        throw std::runtime_error("malformed number in a reference table: '" + text + "'");
    }
    return v;
}

// |got - expected| in units of the last place of expected (expected is the
// correctly rounded reference). Equal values (infinities included) are 0 apart;
// NaN on either side or a sign/infinity mismatch is infinitely far.
inline double ulps(double got, double expected) {
    if (got == expected) return 0;
    if (std::isnan(got) || std::isnan(expected) || std::isinf(got) || std::isinf(expected)) {
        return std::numeric_limits<double>::infinity();
    }
    double const mag = std::fabs(expected);
    double const unit = std::nextafter(mag, std::numeric_limits<double>::infinity()) - mag;
    return std::fabs(got - expected) / unit;
}

}  // namespace quenmark_test

#endif
