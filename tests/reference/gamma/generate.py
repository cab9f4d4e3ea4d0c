#!/usr/bin/env python3
"""Reference values for the gamma engine's C++ tests (tests/cpp/gamma_test.cpp,
tests/cpp/log_space_test.cpp, tests/cpp/range_test.cpp).

Computed with mpmath at 60 significant digits, independently of the library:
the regularised incomplete gamma functions from mpmath.gammainc, quantiles by
bracketed root finding on log P. Inputs are written as C99 hexadecimal floats
(exact doubles, read back with strtod); expected values as 30-digit decimals,
which strtod rounds to the nearest double.

Run from this folder:  python3 generate.py   (needs python3-mpmath)
"""

import mpmath as mp

mp.mp.dps = 60

def h(x):
    """A double as an exact C hex literal (inf/nan spelled for strtod)."""
    x = float(x)
    if x != x:
        return "nan"
    if x in (float("inf"), float("-inf")):
        return "inf" if x > 0 else "-inf"
    return x.hex()

def d(v):
    """An mpmath value as a 30-digit decimal."""
    if mp.isinf(v):
        return "inf" if v > 0 else "-inf"
    if v != 0 and abs(v) < mp.mpf(10) ** -400:
        return "-0.0" if v < 0 else "0.0"  # far below the smallest subnormal
    return mp.nstr(v, 30, min_fixed=1, max_fixed=0)

def nearest_log(y):
    """The double nearest log(y) for an exact double y."""
    return float(mp.log(mp.mpf(y)))

def tails(a, y):
    """(log P, log Q) of Gamma(a, 1) at y. Each tail is computed directly;
    the log of a tail above 1/2 is log1p of minus the other, so that a log
    of -1e-300 is not lost to P rounding to 1 at 60 digits. Far in the upper
    tail (y = 1e90 and beyond, where mpmath's lower incomplete gamma
    overflows) P is only ever 1 - Q."""
    a, y = mp.mpf(a), mp.mpf(y)
    q = mp.gammainc(a, y, mp.inf, regularized=True)
    if q < mp.mpf(1) / 2:
        return mp.log1p(-q), mp.log(q)
    p = mp.gammainc(a, 0, y, regularized=True)
    lp = mp.log(p) if p < mp.mpf(1) / 2 else mp.log1p(-q)
    lq = mp.log(q) if q < mp.mpf(1) / 2 else mp.log1p(-p)
    return lp, lq

def log_p(a, y):
    return tails(a, y)[0]

def log_q(a, y):
    return tails(a, y)[1]

def write(name, header, rows):
    with open(name, "w") as f:
        f.write("# " + header + "\n")
        for row in rows:
            f.write(" ".join(row) + "\n")

# ---- constants: bits of the doubles the code must carry ---------------------
def bits(x):
    import struct
    return "%016x" % struct.unpack("<Q", struct.pack("<d", float(x)))[0]

def round_up(v):
    x = float(v)
    return x if mp.mpf(x) >= v else float(mp.mpf(x) + mp.mpf(2) ** (mp.floor(mp.log(abs(x), 2)) - 52))

def round_toward_zero(v):
    x = float(v)
    if abs(mp.mpf(x)) <= abs(v):
        return x
    import math
    return math.nextafter(x, 0.0)

ln2 = mp.log(2)
constants = [
    ("range_threshold", round_up(1028 * ln2)),
    ("minus_log_two", float(-ln2)),
    ("log_two", float(ln2)),
    ("log_dbl_min", float(mp.log(mp.mpf(2) ** -1022))),
    ("log_density_underflow", round_toward_zero(-1075 * ln2)),
    ("one_minus_euler", float(1 - mp.euler)),
    ("small_value_switch", float(mp.mpf(2) ** -26)),
    ("unit_roundoff", float(mp.mpf(2) ** -52)),
    ("smallest_subnormal", float(mp.mpf(2) ** -1074)),
]
for k in range(2, 33):
    constants.append(("c%d" % k, float((-1) ** k * (mp.zeta(k) - 1) / k)))
write("constants.txt", "name bits-of-the-nearest-double (c_k = (-1)^k (zeta(k) - 1) / k)",
      [(n, bits(v)) for n, v in constants])

# ---- log-space primitives ---------------------------------------------------
# At 700 digits 1 - e^x, 1 + x and the like keep every digit even for
# |x| = 1e-300 (and 5e-324 below).
import math
mp.mp.dps = 700
switch = float(-ln2)
rows = []
for x in [math.nextafter(switch, -1.0), switch, math.nextafter(switch, 0.0), -1e-300, -1e-20,
          -1e-8, -0.25, -1.0, -5.0, -40.0, -700.0, -745.0]:
    rows.append(("log1mexp", h(x), "0", d(mp.log(1 - mp.exp(mp.mpf(x))))))
for a, b in [(0.0, 0.0), (-1.0, -1.0), (1.0, -1.0), (-1000.0, -1001.0), (-1000.0, -1e10),
             (700.0, 710.0), (-3.5, 2.25), (1e-20, -1e-20), (-745.0, -745.5)]:
    rows.append(("logaddexp", h(a), h(b), d(mp.log(mp.exp(mp.mpf(a)) + mp.exp(mp.mpf(b))))))
for a, b in [(0.0, -1.0), (-1.0, -1.0000001), (-1000.0, -1001.0), (-1e-10, -2e-10),
             (5.0, -40.0), (-700.0, -700.5), (2.0, 1.5)]:
    rows.append(("logdiffexp", h(a), h(b), d(mp.log(mp.exp(mp.mpf(a)) - mp.exp(mp.mpf(b))))))
for a, b in [(1e308, -1e308), (3.0, 1.0), (1e-300, -1e-300), (-2.5, 7.25), (1e300, 1e299)]:
    rows.append(("log_abs_diff", h(a), h(b), d(mp.log(abs(mp.mpf(a) - mp.mpf(b))))))
write("log_space.txt", "function arg1 arg2 expected", rows)

# ---- log_gamma_ratio --------------------------------------------------------
rows = []
for x in [5e-324, 1e-300, 1e-20, 1e-8, 1e-3, 0.1, 0.25, 0.3, 0.4999999999999999, 0.5,
          0.5000000000000001, 0.75, 1.0, 2.0, 10.0, 1e3, 1e10, 1e300]:
    xm = mp.mpf(x)
    rows.append((h(x), d(mp.loggamma(1 + xm) / xm)))
write("log_gamma_ratio.txt", "x expected", rows)
mp.mp.dps = 60

# ---- tail probabilities -----------------------------------------------------
# (branch label, a, y or None, log_y when y is None)
tail_cases = [
    ("series", 0.3, 0.5), ("series", 0.3, 1.0), ("series", 0.5, 1.0), ("series", 0.5, 0.9),
    ("series", 0.25, 1e-3), ("series", 0.01, 0.7), ("series", 1e-5, 0.5),
    ("series", 1e-10, 0.5), ("series", 1e-300, 0.25), ("series", 0.45, 1e-100),
    ("series", 0.3, 2.2250738585072014e-308),
    ("series_log", 0.3, None, -800.0), ("series_log", 0.5, None, -2000.0),
    ("pgamma", 0.3, 2.0), ("pgamma", 0.5, 700.0), ("pgamma", 1e-10, 5.0),
    ("pgamma", 2.0, 1e-300), ("pgamma", 2.0, 0.5), ("pgamma", 2.0, 3.0), ("pgamma", 3.0, 50.0),
    ("pgamma", 10.0, 9.5), ("pgamma", 100.0, 90.0), ("pgamma", 0.75, 1e-5),
    ("pgamma", 1e5, 1.01e5), ("pgamma", 2.0, 1e300),
    ("small", 2.0, None, nearest_log(1e-320)), ("small", 50.0, None, -1000.0),
    ("small", 0.75, None, -710.0), ("small", 3.0, None, -1e6),
]
rows = []
for case in tail_cases:
    label, a = case[0], case[1]
    if case[2] is not None:
        y = case[2]
        ly = nearest_log(y)
        ym = mp.mpf(y)
    else:
        y = -1.0
        ly = case[3]
        ym = mp.exp(mp.mpf(ly))
    lp, lq = tails(a, ym)
    rows.append((label, h(a), h(ly), h(y), d(lp), d(lq)))
write("tail_probabilities.txt", "branch a log_y y(-1:absent) log_lower log_upper", rows)

# ---- log prefix -------------------------------------------------------------
def prefix(a, ym):
    return a * mp.log(ym) - ym - mp.loggamma(a)

rows = []
for a, y, ly in [(0.3, 0.5, None), (0.5, 700.0, None), (1e-10, 2.0, None), (2.0, 3.0, None),
                 (10.0, 9.5, None), (1e5, 1.01e5, None), (0.75, 1e-300, None),
                 (0.3, None, 500.0), (0.3, None, -1000.0), (3.0, None, 700.0),
                 (3.0, None, -705.0), (3.0, None, -800.0), (2.5, None, -720.0)]:
    if y is not None:
        ym = mp.mpf(y); ly = nearest_log(y)
    else:
        ym = mp.exp(mp.mpf(ly)); y = -1.0
    rows.append((h(a), h(ly), h(y), d(prefix(a, ym))))
write("log_prefix.txt", "a log_y y(-1:absent) expected", rows)

# ---- quantiles --------------------------------------------------------------
def solve_log_y(a, target, lower):
    """u with log P(a, e^u) = target (lower) or log Q(a, e^u) = target:
    bisection on u to 1e-8, then Newton steps with the exact derivative
    d log P / du = y^a e^-y / (Gamma(a) P) (and its mirror for Q). A target
    beyond 1e10 in magnitude gets as many more digits as it has, so that
    the density's exponent a u - y keeps 60 digits below its units."""
    if abs(target) > 10 ** 10:
        with mp.workdps(mp.mp.dps + int(mp.log10(abs(target))) + 1):
            return +solve_log_y_at(a, target, lower)
    return solve_log_y_at(a, target, lower)


def solve_log_y_at(a, target, lower):
    a = mp.mpf(a)
    def f(u):
        y = mp.exp(u)
        return (log_p(a, y) - target) if lower else (target - log_q(a, y))
    def slope(u):
        y = mp.exp(u)
        dens = mp.exp(a * u - y - mp.loggamma(a))
        if lower:
            return dens / mp.gammainc(a, 0, y, regularized=True)
        return dens / mp.gammainc(a, y, mp.inf, regularized=True)
    lo, hi = mp.mpf(-10), mp.mpf(1)
    while f(lo) > 0:
        lo *= 2
    while f(hi) < 0:
        hi *= 2
    while hi - lo > mp.mpf(10) ** -8 * max(1, abs(lo)):
        mid = (lo + hi) / 2
        if f(mid) > 0:
            hi = mid
        else:
            lo = mid
    u = (lo + hi) / 2
    for _ in range(12):
        step = f(u) / slope(u)
        u -= step
        if abs(step) < mp.mpf(10) ** -50 * max(1, abs(u)):
            break
    assert abs(f(u)) < mp.mpf(10) ** -45 * max(1, abs(target)), (a, target, lower)
    return u

rows = []
for lp, a, lower in [(math.log(0.3), 2.0, True), (math.log(0.3), 2.0, False),
                     (-1e-10, 2.0, False), (-23.0, 2.0, False), (-23.0, 2.0, True),
                     (math.log(0.5), 0.3, True), (-5.0, 100.0, True), (-5.0, 100.0, False),
                     (-1000.0, 0.3, True), (-100.0, 0.05, True), (-1e-300, 0.5, False),
                     (-900.0, 2.0, True),
                     # Beyond -log_p = 9.7e89 the host library's qgamma gives up.
                     (-1e90, 2.5, False), (-1e300, 0.3, False), (-1e200, 1.0, False),
                     (-1e95, 1e70, False)]:
    rows.append((h(lp), h(a), "1" if lower else "0", d(solve_log_y(a, mp.mpf(lp), lower))))
write("log_quantile.txt", "log_p a lower_tail expected_log_y", rows)

# ---- interval masses and interval quantiles ---------------------------------
def cdf(a, u):
    return mp.gammainc(a, 0, mp.exp(u), regularized=True)

def sf(a, u):
    return mp.gammainc(a, mp.exp(u), mp.inf, regularized=True)

def interval_mass(a, lo, hi):
    # The mass from whichever tail is smaller, so no digits cancel.
    if cdf(a, hi) < mp.mpf(1) / 2:
        return cdf(a, hi) - cdf(a, lo)
    return sf(a, lo) - sf(a, hi)

rows = []
mass_cases = [("lower_half", 3.0, nearest_log(0.1), nearest_log(0.5)),
              ("lower_half", 0.3, -800.0, -700.0),
              ("lower_half", 2.0, -1000.0, -900.0),
              ("upper_half", 3.0, nearest_log(10.0), nearest_log(50.0)),
              ("upper_half", 3.0, nearest_log(300.0), 600.0),
              ("median", 3.0, nearest_log(0.5), nearest_log(20.0)),
              ("median", 0.3, -5.0, 0.5)]
for label, a, lo, hi in mass_cases:
    rows.append((label, h(a), h(lo), h(hi), d(mp.log(interval_mass(a, mp.mpf(lo), mp.mpf(hi))))))
write("log_interval_mass.txt", "order a log_lo log_hi expected", rows)

rows = []
for lp, a, lo, hi in [(math.log(0.3), 3.0, nearest_log(0.5), nearest_log(20.0)),
                      (math.log(0.9), 3.0, nearest_log(50.0), nearest_log(100.0)),
                      (-1e-3, 3.0, nearest_log(50.0), nearest_log(100.0)),
                      (math.log(0.5), 2.0, -1000.0, -900.0),
                      (-10.0, 3.0, nearest_log(0.1), nearest_log(0.5))]:
    a_m, lo_m, hi_m = mp.mpf(a), mp.mpf(lo), mp.mpf(hi)
    p = mp.exp(mp.mpf(lp))
    if cdf(a_m, hi_m) < mp.mpf(1) / 2:
        target = cdf(a_m, lo_m) + p * (cdf(a_m, hi_m) - cdf(a_m, lo_m))
        u = solve_log_y(a_m, mp.log(target), True)
    else:
        target = sf(a_m, hi_m) + (1 - p) * (sf(a_m, lo_m) - sf(a_m, hi_m))
        u = solve_log_y(a_m, mp.log(target), False)
    rows.append((h(lp), h(a), h(lo), h(hi), d(u)))
write("interval_log_quantile.txt", "log_p a log_lo log_hi expected_log_y", rows)

# ---- log arguments beyond the double range (tests/cpp/range_test.cpp) ------
# Exact log y for the arguments whose direct evaluation overflows; the
# computed log y must lie within its own error bound of these. The last row
# of each kind has y between DBL_MAX and 2^1028 (log y from 709.78 to
# 712.56), where bounds are issued as well.
rows = []
for x, s in [(1e-300, 1e300), (5e-324, 1.7976931348623157e308), (1e-300, 1e10),
             (1e-300, 1e9), (0.5, 1e308)]:
    rows.append(("scale_ratio", h(x), h(s), "0", "0", d(mp.log(mp.mpf(s) / mp.mpf(x)))))
for x, loc, tau in [(1e300, -1e300, 1e-300), (1e-160, 1e160, 1e-300), (2e154, 0.0, 1.0)]:
    m = abs(mp.mpf(x) - mp.mpf(loc))
    rows.append(("moment", h(x), h(loc), h(tau), "0", d(mp.log(m * m / (2 * mp.mpf(tau))))))
for x, loc, tau, power in [(1e-200, 0.0, 1.0, 2.0), (1e-300, 0.0, 1e10, 0.75), (3.0, 1.0, 1e300, 5.0),
                           (7e-155, 0.0, 1.0, 1.0)]:
    m = abs(mp.mpf(x) - mp.mpf(loc))
    rows.append(("invmoment", h(x), h(loc), h(tau), h(power),
                 d(mp.mpf(power) * mp.log(mp.mpf(tau) / (m * m)))))
write("range_log_arguments.txt", "kind x location-or-s tau power exact_log_y", rows)
