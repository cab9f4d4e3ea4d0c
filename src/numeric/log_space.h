#ifndef QUENMARK_NUMERIC_LOG_SPACE_H_
#define QUENMARK_NUMERIC_LOG_SPACE_H_

// Arithmetic on natural logarithms of probabilities.
//
// Every probability of the numerical core is carried as its logarithm, so
// that masses far below the smallest double (1e-400 and less) keep their
// relative precision. The four primitives below are pure functions of IEEE
// doubles: no state, no allocation, no error reporting. Invalid input gives
// the default quiet NaN; callers test results for finiteness.

namespace quenmark {
namespace gamma {

// The double nearest ln 2 (bits 0x3FE62E42FEFA39EF), the one definition of
// the library.
inline constexpr double log_two = 0x1.62e42fefa39efp-1;  // 0.6931471805599453

// -ln 2 as the nearest double (bits 0xBFE62E42FEFA39EF). Below it 1 - e^x
// lies above 1/2, so log1p(-exp(x)) is exact to rounding; from it up to 0
// e^x is near 1 and -expm1(x) avoids the cancellation of 1 - e^x.
inline constexpr double minus_log_two = -log_two;  // -0.6931471805599453

// log1mexp(x) = log(1 - e^x), the log of the complement of e^x.
//
// Domain: x <= 0.
//
//   x                       result
//   NaN or x > 0            NaN
//   0                       -infinity
//   -infinity               -0 (log1p(-0))
//
// Method: x < -ln 2: log1p(-exp(x)); -ln 2 <= x <= 0: log(-expm1(x)).
// Either form loses nothing in its own half (Maechler 2012, "Accurately
// computing log(1 - exp(-|a|))"), so the result is within about one ulp
// of the exact value plus the error of the platform's exp/expm1/log/log1p.
double log1mexp(double x);

// logaddexp(a, b) = log(e^a + e^b).
//
// Domain: all doubles.
//
//   a, b                    result
//   either NaN              NaN
//   a = -infinity           b (either infinity included)
//   b = -infinity           a
//   a = b finite            a + log1p(1)
//   a = b = +infinity       +infinity
//
// Method: m = max, n = min; log1p(exp(n - m)) + m. exp never overflows
// because n - m <= 0. Accurate to about one ulp of the result.
double logaddexp(double a, double b);

// logdiffexp(a, b) = log(e^a - e^b).
//
// Domain: a >= b.
//
//   a, b                    result (tests in this order)
//   either NaN              NaN
//   b > a                   NaN
//   b = -infinity           a (both -infinity: -infinity)
//   a = b                   -infinity (equal infinities included)
//
// Method: log1mexp(b - a) + a. Accurate to a few ulps of the result; the
// difference b - a is exact by Sterbenz's lemma when a and b are close,
// where it matters.
double logdiffexp(double a, double b);

// log_abs_diff(a, b) = log|a - b|.
//
// Domain: all doubles.
//
//   a, b                    result
//   either NaN              NaN
//   a = b finite            -infinity
//   a = b infinite          NaN (inf - inf)
//   |a - b| overflows       logaddexp(log|a|, log|b|) (finite)
//
// Method: log of the plain difference when it is finite. When the
// difference of two finite numbers overflows they have opposite signs, so
// |a - b| = |a| + |b|, which the log-space sum gives without overflow.
double log_abs_diff(double a, double b);

}  // namespace gamma
}  // namespace quenmark

#endif
