#ifndef QUENMARK_NUMERIC_RANGE_H_
#define QUENMARK_NUMERIC_RANGE_H_

#include "numeric/log_space.h"

// Log arguments of the gamma engine beyond the double range, with error
// bounds.
//
// For extreme x the transformed gamma argument y of a prior (y = s / x for
// the inverse gamma, y = (x - location)^2 / (2 tau) for the moment prior,
// y = (tau / (x - location)^2)^power for the inverse moment prior) lies
// outside the double range, and only log y, formed as a sum or difference of
// logarithms, is available. The gamma engine saturates a tail to exactly 0
// or 1 only when it is told an absolute error bound on log y below 1/4.
// The bounds here rest on the accuracy of the platform logarithm as
// evaluated through the x87 80-bit unit, so they are issued only when a probe
// of the processor and its floating-point control state finds that
// environment; otherwise the bound is NaN, the engine does not saturate,
// and such arguments give NaN.

#include <array>
#include <cstdint>

namespace quenmark {
namespace gamma {
namespace range {

// An x87 80-bit extended value in memory order (little-endian: eight
// significand bytes, then sign and exponent).
using Extended = std::array<std::uint8_t, 10>;

// Acceptance interval of FLDLN2: sign 0, exponent 0x3FFE, significands
// 0xB17217F7D1CF79A4 and 0xB17217F7D1CF79B4, that is eight units of the
// last place either side of the correctly rounded ln 2 (...79AC). A unit
// whose constant lies outside is not the documented x87 implementation.
inline constexpr Extended ln2_lower_bound = {0xA4, 0x79, 0xCF, 0xD1, 0xF7,
                                             0x17, 0x72, 0xB1, 0xFE, 0x3F};
inline constexpr Extended ln2_upper_bound = {0xB4, 0x79, 0xCF, 0xD1, 0xF7,
                                             0x17, 0x72, 0xB1, 0xFE, 0x3F};

// x87 control word: rounding control (bits 10-11) must be 00 (nearest), and
// bit 9 of the precision control must be set (53- or 64-bit significands).
inline constexpr std::uint16_t x87_rounding_bits = 0x0C00;
inline constexpr std::uint16_t x87_precision_bit = 0x0200;
// MXCSR: rounding control (bits 13-14), flush-to-zero (15) and
// denormals-are-zero (6) must all be clear.
inline constexpr std::uint32_t mxcsr_forbidden_bits = 0xE040;

// Absolute error terms of the log arguments, fixed bit patterns. Each
// covers the platform logarithms involved (arguments inside the double
// range, so |log| < 2^10 and one ulp is at most 2^-42 with the x87-based
// log) and the roundings of the operations combining them:
//   log(s) - log(x):                  2^-41 + 1 ulp (0x3D60000000000001)
//   2 log|x - m| - ln 2 (moment):     0x3D70020000000003
//   log tau - 2 log|x - m| (inverse): 0x3D68040000000003
inline constexpr double scale_ratio_error = 0x1.0000000000001p-41;  // 4.547473508864642e-13
inline constexpr double moment_error = 0x1.0020000000003p-40;       // 9.09938790982779e-13
inline constexpr double invmoment_error = 0x1.8040000000003p-41;    // 6.825651155395465e-13
// Relative rounding factor applied to a computed log value (2^-52 bounds
// one rounding of a value together with its ulp).
inline constexpr double unit_roundoff = 0x1p-52;  // 2.220446049250313e-16
// Smallest subnormal, added so that a zero or subnormal product still
// yields a strictly positive bound.
inline constexpr double smallest_subnormal = 0x1p-1074;  // 5e-324

// The double nearest ln 2 (0x3FE62E42FEFA39EF).
inline constexpr double log_two = gamma::log_two;

struct RangeEnvironment {
    bool compiled_profile = false;  // this build carries the x86-64 probe
    bool documented_cpu = false;    // vendor "GenuineIntel" or "AuthenticAMD"
    bool hypervisor = false;        // CPUID.1:ECX bit 31 (recorded only)
    std::uint16_t control_word = 0;
    std::uint32_t mxcsr = 0;
    Extended ln2_raw = {};          // FLDLN2 stored as 80 bits
    bool available = false;         // every condition for issuing bounds holds
};

// probe_range_environment(): the processor's vendor, hypervisor bit, x87
// control word, MXCSR and x87 ln 2 constant, and whether the error bounds of
// this file may be issued:
//   available = compiled_profile and documented_cpu
//               and (control_word & 0x0C00) == 0 and (control_word & 0x0200) != 0
//               and (mxcsr & 0xE040) == 0
//               and ln2_lower_bound <= ln2_raw <= ln2_upper_bound (as 80-bit values)
// The state is read afresh on every call (nothing is cached), so a change
// of the control registers is seen at once. CPUID serialises the processor;
// the probe therefore runs only on the rare path beyond the double range.
// A build for another architecture reports compiled_profile false and never
// available.
RangeEnvironment probe_range_environment();

// log_scale_ratio(x, s, y_out, error_out) = log(s / x), for the inverse gamma
// (s the scale, x > 0 the variate).
//
// Optional outputs (may be null; both set to NaN on entry): *y_out = s / x
// when that is a normal double; *error_out = an absolute bound on the error
// of the result when it exceeds log(DBL_MAX) (y overflows) and the
// environment is available.
//
//   x, s                    result
//   x <= 0                  +inf
//   x = +inf                -inf
//   s / x normal            log(s / x), *y_out set, no bound
//   otherwise               log(s) - log(x)
//   NaN input               NaN
//
// Bound: e = up(|lg| 2^-52); e = up(e + 2^-1074); *error_out = up(e +
// 4.547473508864642e-13), with up(v) = nextafter(v, +inf); a non-finite or
// negative intermediate makes it NaN. For lg = log(1e300) - log(1e-300)
// (1381.55) the bound is about 7.6e-13.
double log_scale_ratio(double x, double s, double *y_out, double *error_out);

// nonlocal_log_argument(x, location, tau, power, inverse, y_out, error_out):
// log y for the moment prior (inverse false: y = (x - location)^2 / (2 tau))
// or the inverse moment prior (inverse true: y = (tau / (x -
// location)^2)^power).
//
// Optional outputs are written only when a value is produced (callers set
// them to NaN first): *y_out = y when the direct evaluation gives a normal
// double; *error_out = nonlocal_error(power, t, log y, inverse) when log y
// exceeds log(DBL_MAX), x - location is finite and nonzero and the
// environment is available.
//
//   x, location             result
//   x NaN or infinite       +inf (moment), -inf (inverse moment)
//   x = location            NaN (callers exclude it)
//   result not finite       NaN
//
// Method: directly in doubles when every intermediate is a normal double
// (moment: q = m / tau, y = q (m / 2); inverse: q = tau / m, r = q / m,
// y = pow(r, power)); otherwise through logs, with o = log|x - location|
// (log_abs_diff): moment t = 2 o - ln 2, log y = t - log tau; inverse
// t = log tau - 2 o, log y = power t.
double nonlocal_log_argument(double x, double location, double tau, double power, bool inverse,
                             double *y_out, double *error_out);

// scaled_quotient(n1, n2, d1, d2, e) = n1 n2 / (d1 d2) 2^e for positive
// finite doubles, formed on their significands with the exponents summed
// apart, so that no intermediate overflows or underflows: three roundings
// (at most 1.5 ulps), then an exact scaling. NaN unless the result is a
// normal double. It gives y / a for a gamma variable y beyond the double
// range and a huge shape a (s / (x a), or (x - m)^2 / (2 tau a)).
double scaled_quotient(double n1, double n2, double d1, double d2, int e);

// nonlocal_error(power, t, u, inverse): absolute error bound of u = log y
// from nonlocal_log_argument, given the intermediate t.
//
//   C = 6.825651155395465e-13 (inverse) or 9.09938790982779e-13 (moment)
//   h = up(up(up(|t| 2^-52) + 2^-1074) + C)        error of t
//   g = up(up(|u| 2^-52) + 2^-1074)                rounding of u
//   inverse: h = up(power h), requiring power finite and >= 0
//   result  = up(g + h)
//
// Every intermediate is guarded: a non-finite or negative value, a power
// that is NaN, infinite or negative (inverse only), or a non-finite sum
// gives NaN.
double nonlocal_error(double power, double t, double u, bool inverse);

}  // namespace range
}  // namespace gamma
}  // namespace quenmark

#endif
