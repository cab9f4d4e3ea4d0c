#!/usr/bin/env python3
"""Reference moments of the Polya-Gamma law PG(b, c) for the C++ tests
(tests/cpp/polya_gamma_test.cpp).

Computed with mpmath at 50 significant digits from the law's definition as an
infinite sum of gamma variates, omega = 1/(2 pi^2) sum_k g_k / d_k with
g_k ~ Gamma(b, 1) and d_k = (k - 1/2)^2 + c^2 / (4 pi^2), so that

  E[omega]   = b / (2 pi^2) sum_k 1 / d_k,
  Var[omega] = b / (4 pi^4) sum_k 1 / d_k^2,

summed by mpmath.nsum, and independent of the closed forms the library
evaluates. Beyond |c| = 100 the sums converge too slowly for nsum's
extrapolation; there the closed forms b / (2c) tanh(c/2) and
b / (4 c^3) (sinh c - c) sech^2(c/2) are evaluated at 1000 digits (which
also covers their cancellation), after both routes are checked to agree to
40 digits on 0.5 <= |c| <= 100. Inputs are written as C99 hexadecimal floats (exact doubles, read
back with strtod); expected values as 30-digit decimals.

Run from this folder:  python3 generate.py   (needs python3-mpmath)
"""

import mpmath as mp

mp.mp.dps = 50


def h(x):
    return float(x).hex()


def d(v):
    return mp.nstr(v, 30, min_fixed=1, max_fixed=0)


def closed_moments(b, c):
    with mp.workdps(1000):
        b, c = mp.mpf(b), abs(mp.mpf(c))
        m = b / (2 * c) * mp.tanh(c / 2)
        v = b / (4 * c ** 3) * (mp.sinh(c) - c) * mp.sech(c / 2) ** 2
        return +m, +v


def series_moments(b, c):
    b = mp.mpf(b)
    c2 = mp.mpf(c) ** 2 / (4 * mp.pi ** 2)
    s1 = mp.nsum(lambda k: 1 / ((k - mp.mpf(1) / 2) ** 2 + c2), [1, mp.inf])
    s2 = mp.nsum(lambda k: 1 / ((k - mp.mpf(1) / 2) ** 2 + c2) ** 2, [1, mp.inf])
    return b * s1 / (2 * mp.pi ** 2), b * s2 / (4 * mp.pi ** 4)


shapes = [1.0, 2.0, 5.0, 0.3, 1e6]
# Around the switches between series and closed forms (1e-4 for the mean,
# 2 for the variance), both signs, and far into the tails.
points = [0.0, 1e-300, 1e-8, 9.9e-5, 1e-4, 0.01, 0.5, -0.5, 0.999, 1.0, 1.001, 1.999, 2.0, 2.001,
          3.0, -3.0,
          20.0, 100.0, 800.0, 1e10, 1e200]

def moments(b, c):
    if abs(c) <= 100:
        return series_moments(b, c)
    return closed_moments(b, c)


for c in [0.5, 3.0, 20.0, 100.0]:
    for a, e in zip(series_moments(2.0, c), closed_moments(2.0, c)):
        assert abs(a / e - 1) < mp.mpf(10) ** -40, (c, a, e)

with open("moments.txt", "w") as out:
    out.write("# b c mean variance   (PG(b, c), mpmath at 50 digits; see generate.py)\n")
    for b in shapes:
        for c in points:
            m, v = moments(b, c)
            out.write(f"{h(b)} {h(c)} {d(m)} {d(v)}\n")
