#ifndef QUENMARK_DOUBLE_CLASSES_H_
#define QUENMARK_DOUBLE_CLASSES_H_

#include <cfloat>
#include <cmath>

namespace quenmark {

/** |v| <= DBL_MAX: NaN and the infinities are not finite. */
inline bool is_finite(double v) { return std::fabs(v) <= DBL_MAX; }

/** v equals its floor: a whole number (the infinities count; NaN does not).
 *  Above 2^52 every double is one. */
inline bool is_whole_number(double v) { return std::floor(v) == v; }

/** DBL_MIN <= v <= DBL_MAX: a positive normal double. */
inline bool is_normal_positive(double v) { return v >= DBL_MIN && v <= DBL_MAX; }

/**
 * The uniform a variate is made from: DBL_MIN for u <= DBL_MIN or NaN,
 * otherwise min(u, 1 - 2^-52), so that no generator output asks for the
 * infinite quantile of probability 0 or 1.
 */
inline double clamp_uniform(double u) {
    constexpr double largest_uniform = 0.9999999999999998;  // 1 - 2^-52
    return (u <= DBL_MIN || std::isnan(u)) ? DBL_MIN : std::fmin(u, largest_uniform);
}

}  // namespace quenmark

#endif
