#include "numeric/log_space.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace quenmark {
namespace gamma {

namespace {

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

}  // namespace

double log1mexp(double x) {
    if (std::isnan(x) || x > 0) return quiet_nan;
    if (x < minus_log_two) return std::log1p(-std::exp(x));
    return std::log(-std::expm1(x));
}

double logaddexp(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return quiet_nan;
    if (a == -infinity) return b;
    if (b == -infinity) return a;
    double const m = a < b ? b : a;
    double const n = a < b ? a : b;
    // e^inf + e^inf is inf; the general formula would form inf - inf.
    if (n == infinity) return infinity;
    return std::log1p(std::exp(n - m)) + m;
}

double logdiffexp(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return quiet_nan;
    if (b > a) return quiet_nan;
    if (b == -infinity) return a;
    if (a == b) return -infinity;
    return log1mexp(b - a) + a;
}

double log_abs_diff(double a, double b) {
    double const d = std::fabs(a - b);
    if (d <= DBL_MAX) return std::log(d);
    // Equal infinities (or NaN input) have no difference to take a log of.
    if (std::isnan(d)) return quiet_nan;
    return logaddexp(std::log(std::fabs(a)), std::log(std::fabs(b)));
}

}  // namespace gamma
}  // namespace quenmark
