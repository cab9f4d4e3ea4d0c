/*
 * Computes the logarithm of an extreme gamma argument in two stages: directly in doubles while the
 * intermediates stay normal, then by sums and differences of logs once they leave that range. Only
 * the second stage can carry an error bound, and it is issued after a fresh reading of the
 * processor state. The rounding helpers are chained so that one bad intermediate spoils the final
 * bound instead of yielding a deceptively small one. scaled_quotient stands apart and uses neither
 * logs nor the probe.
 */
#include "numeric/range.h"

#include "numeric/double_classes.h"
#include "numeric/gamma.h"
#include "numeric/log_space.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace quenmark {
namespace gamma {
namespace range {

namespace {

constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();



// One step of an error bound: a value that is not finite or is negative
// poisons the whole bound (NaN then passes through every later step).
double guard(double v) { return v >= 0 && v <= DBL_MAX ? v : quiet_nan; }

// Round a bound upwards by one unit in the last place.
double up(double v) { return std::nextafter(v, infinity); }

// up(up(|v| 2^-52) + 2^-1074), each step guarded: the rounding error of a
// computed log value, kept strictly positive.
double rounding_bound(double v) {
    // For v = 0 the product is 0, the first up gives 2^-1074, the addition 2^-1073 and the last up
    // 3 * 2^-1074, so a bound that is not NaN is above 0.
    double e = guard(up(guard(std::fabs(v) * unit_roundoff)));
    e = guard(e + smallest_subnormal);
    return guard(up(e));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

constexpr bool has_probe = true;

struct CpuidResult {
    std::uint32_t eax, ebx, ecx, edx;
};

CpuidResult cpuid(std::uint32_t leaf) {
    // Some leaves take a subleaf index in ECX, so it is set to 0 rather than left undefined.
    CpuidResult r;
    __asm__ __volatile__("cpuid"
                         : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                         : "a"(leaf), "c"(0u));
    return r;
}

std::uint16_t x87_control_word() {
    std::uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

std::uint32_t sse_control_status() {
    std::uint32_t mxcsr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    return mxcsr;
}

Extended x87_ln2() {
    long double v;
    // fstpt stores all 80 bits and pops, which leaves the x87 stack as it was; the copy below then
    // drops the padding of long double.
    __asm__ __volatile__("fldln2\n\tfstpt %0" : "=m"(v));
    Extended raw;
    std::memcpy(raw.data(), &v, raw.size());
    return raw;
}

// a <= b as 80-bit values, compared in the x87 unit (false when unordered).
bool x87_less_equal(Extended const &a, Extended const &b) {
    long double va = 0, vb = 0;
    std::memcpy(&va, a.data(), a.size());
    std::memcpy(&vb, b.data(), b.size());
    // b is loaded first, so a is on top and fucomip compares a with b. The fstp then pops b
    // without touching the flags. An unordered pair sets carry, zero and parity together, so setbe
    // alone would report true for a NaN; setnp rules that out.
    unsigned char below_or_equal, ordered;
    __asm__ __volatile__(
        "fldt %[b]\n\t"
        "fldt %[a]\n\t"
        "fucomip %%st(1), %%st\n\t"
        "fstp %%st(0)\n\t"
        "setbe %[be]\n\t"
        "setnp %[np]"
        : [be] "=q"(below_or_equal), [np] "=q"(ordered)
        : [a] "m"(va), [b] "m"(vb)
        : "cc", "st", "st(1)");
    return below_or_equal && ordered;
}

bool vendor_is(CpuidResult const &leaf0, char const (&name)[13]) {
    // CPUID leaf 0 returns the vendor text in the order EBX, EDX, ECX, hence the order of the
    // copies. The terminator of name is not compared.
    char vendor[12];
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    return std::memcmp(vendor, name, 12) == 0;
}

void read_processor(RangeEnvironment &env) {
    CpuidResult const leaf0 = cpuid(0);
    // Leaf 0 gives the highest basic leaf in EAX, so leaf 1 is queried only when it exists;
    // otherwise both flags keep their false default.
    if (leaf0.eax != 0) {
        env.documented_cpu = vendor_is(leaf0, "GenuineIntel") || vendor_is(leaf0, "AuthenticAMD");
        env.hypervisor = (cpuid(1).ecx >> 31) & 1u;
    }
    env.control_word = x87_control_word();
    env.mxcsr = sse_control_status();
    env.ln2_raw = x87_ln2();
}

bool ln2_accepted(Extended const &raw) {
    return x87_less_equal(ln2_lower_bound, raw) && x87_less_equal(raw, ln2_upper_bound);
}

#else

constexpr bool has_probe = false;

void read_processor(RangeEnvironment &) {}

bool ln2_accepted(Extended const &) { return false; }

#endif

}  // namespace

RangeEnvironment probe_range_environment() {
    RangeEnvironment env;
    env.compiled_profile = has_probe;
    if (!has_probe) return env;
    read_processor(env);
    env.available = env.compiled_profile && env.documented_cpu &&
                    (env.control_word & x87_rounding_bits) == 0 &&
                    (env.control_word & x87_precision_bit) != 0 &&
                    (env.mxcsr & mxcsr_forbidden_bits) == 0 && ln2_accepted(env.ln2_raw);
    return env;
}

double log_scale_ratio(double x, double s, double *y_out, double *error_out) {
    if (y_out) *y_out = quiet_nan;
    if (error_out) *error_out = quiet_nan;
    // A NaN fails both comparisons and falls through to the logs, which pass it on.
    if (x <= 0) return infinity;
    if (x == infinity) return -infinity;
    double const g = s / x;
    if (is_normal_positive(g)) {
        if (y_out) *y_out = g;
        return std::log(g);
    }
    // With s = 1e200 and x = 1e-200 the quotient overflows, but the logs give 460.52 + 460.52 =
    // 921.03.
    double const lg = std::log(s) - std::log(x);
    // The negated comparison also catches a NaN lg. Returning here spares the costly probe when no
    // bound is wanted or y does not overflow.
    if (error_out == nullptr || !(lg > log_dbl_max)) return lg;
    if (probe_range_environment().available) {
        *error_out = up(guard(rounding_bound(lg) + scale_ratio_error));
    }
    return lg;
}

double nonlocal_log_argument(double x, double location, double tau, double power, bool inverse,
                             double *y_out, double *error_out) {
    if (!is_finite(x)) return inverse ? -infinity : infinity;
    double const m = std::fabs(x - location);
    double t, lu;
    if (!inverse) {
        if (is_finite(m)) {
            double const q = m / tau;
            // Halving is exact while the result stays normal, which the test on half ensures. With
            // m = 4 and tau = 2, q = 2 and half = 2 give r = 4 = 16 / (2 * 2), and m^2 is never
            // formed.
            double const half = 0.5 * m;
            if (is_normal_positive(q) && half >= DBL_MIN) {
                double const r = q * half;
                if (is_normal_positive(r)) {
                    if (y_out) *y_out = r;
                    return std::log(r);
                }
            }
        }
        // x and location are passed separately because m itself may have overflowed, as for x =
        // 1e308 and location = -1e308.
        double const o = log_abs_diff(x, location);
        t = 2 * o - log_two;
        lu = t - std::log(tau);
    } else {
        if (is_finite(m)) {
            // Dividing by m twice avoids m^2, which could leave the range on its own. For tau = 8,
            // m = 2 and power = 3: q = 4, r = 2, p = 8.
            double const q = tau / m;
            if (q >= DBL_MIN && is_finite(q)) {
                double const r = q / m;
                if (is_normal_positive(r)) {
                    double const p = std::pow(r, power);
                    if (is_normal_positive(p)) {
                        if (y_out) *y_out = p;
                        return std::log(p);
                    }
                }
            }
        }
        double const o = log_abs_diff(x, location);
        t = std::log(tau) - 2 * o;
        lu = power * t;
    }
    // An infinite lu may enter here, but the guards in nonlocal_error turn its bound into NaN,
    // matching the NaN returned below.
    if (error_out && is_finite(m) && m > 0 && lu > log_dbl_max &&
        probe_range_environment().available) {
        *error_out = nonlocal_error(power, t, lu, inverse);
    }
    return is_finite(lu) ? lu : quiet_nan;
}

double scaled_quotient(double n1, double n2, double d1, double d2, int e) {
    for (double v : {n1, n2, d1, d2}) {
        if (!(v > 0 && v <= DBL_MAX)) return quiet_nan;
    }
    int e1, e2, e3, e4;
    double const m1 = std::frexp(n1, &e1), m2 = std::frexp(n2, &e2);
    double const m3 = std::frexp(d1, &e3), m4 = std::frexp(d2, &e4);
    // Each significand lies in [1/2, 1): the quotient in (1/4, 4).
    double const q = (m1 * m2) / (m3 * m4);
    // For n1 = 6, d1 = 2, n2 = d2 = 1 and e = 0, the significands give 0.375 / 0.25 = 1.5 and the
    // exponents 3 + 1 - 2 - 1 = 1, so the result is 3.
    long const scale = static_cast<long>(e1) + e2 - e3 - e4 + e;
    // With q in (1/4, 4), a scale this far out cannot give a normal double.
    if (scale > 1100 || scale < -1100) return quiet_nan;
    double const r = std::ldexp(q, static_cast<int>(scale));
    return is_normal_positive(r) ? r : quiet_nan;
}

double nonlocal_error(double power, double t, double u, bool inverse) {
    double const c = inverse ? invmoment_error : moment_error;
    double h = guard(up(guard(rounding_bound(t) + c)));
    double const g = rounding_bound(u);
    if (inverse) {
        if (!(is_finite(power) && power >= 0)) return quiet_nan;
        // u is power times t, so the error of t grows by the same factor before the rounding of u
        // is added.
        h = guard(up(guard(power * h)));
    }
    if (std::isnan(h) || std::isnan(g)) return quiet_nan;
    double const sum = g + h;
    return is_finite(sum) ? up(sum) : quiet_nan;
}

}  // namespace range
}  // namespace gamma
}  // namespace quenmark
