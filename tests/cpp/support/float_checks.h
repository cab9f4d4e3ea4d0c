#ifndef QUENMARK_TESTS_FLOAT_CHECKS_H_
#define QUENMARK_TESTS_FLOAT_CHECKS_H_

// Exact comparisons of doubles: bit patterns, and equality where NaN must
// match NaN.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quenmark_test {

inline std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The NaN the numeric core returns: quiet, with the sign bit clear.
inline bool is_default_nan(double v) { return std::isnan(v) && !std::signbit(v); }

struct Exact {
    char const *what;
    double got;
    double want;  // compared exactly; NaN must be NaN
};

inline void expect_exact(Exact const &c) {
    if (std::isnan(c.want)) {
        EXPECT_TRUE(std::isnan(c.got)) << c.what << " gave " << c.got;
    } else {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

}  // namespace quenmark_test

#endif
