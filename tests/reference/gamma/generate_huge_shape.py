#!/usr/bin/env python3
"""Reference values for shapes beyond 2.5327372760800758e305, where the host
library's lgamma overflows (tests/cpp/gamma_test.cpp, HugeShape tests).

mpmath.gammainc does not finish for such shapes, so the smaller tail comes
from Temme's uniform asymptotic expansion (DLMF 8.12.3-8.12.4, 8.12.8):

  Q(a, y) = erfc(eta sqrt(a/2)) / 2 + R,   P(a, y) = erfc(-eta sqrt(a/2)) / 2 - R,
  R = exp(-a eta^2 / 2) / sqrt(2 pi a) (c0(eta) + c1(eta) / a + ...),
  lambda = y / a,  eta^2 / 2 = lambda - 1 - log(lambda),  sign(eta) = sign(lambda - 1),
  c0 = 1 / (lambda - 1) - 1 / eta,
  c1 = 1 / eta^3 - 1 / (lambda - 1)^3 - 1 / (lambda - 1)^2 - 1 / (12 (lambda - 1)).

Here z = |eta| sqrt(a/2) exceeds 1e140, so erfc(z) = exp(-z^2) / (z sqrt(pi))
(1 - 1/(2 z^2) + ...) to far beyond double precision, and the smaller tail is

  exp(-a eta^2 / 2) / sqrt(2 pi a) (1 / |lambda - 1| +- c1 / a),

evaluated at 700 significant digits: exp(-a eta^2 / 2) needs its exponent,
of order 1e308, to about 330 digits before its mantissa has any. The terms
left out are of relative order 1 / a^2 and 1 / z^2, below 1e-280. The larger
tail is log1p of minus the smaller. The log prefix log(y^a e^-y / Gamma(a))
uses mpmath's loggamma. Rows whose smaller tail lies below -DBL_MAX on the
log scale are left out (the C++ tests check those separately).

Run from this folder:  python3 generate_huge_shape.py   (needs python3-mpmath)
"""

import mpmath as mp

mp.mp.dps = 700


def h(x):
    """A double as an exact C hex literal."""
    return float(x).hex()


def d(v):
    """An mpmath value as a 30-digit decimal; below 1e-400, a signed zero."""
    if v != 0 and abs(v) < mp.mpf(10) ** -400:
        return "-0.0" if v < 0 else "0.0"
    return mp.nstr(v, 30, min_fixed=1, max_fixed=0)


def write(name, header, rows):
    with open(name, "w") as f:
        f.write("# " + header + "\n")
        for row in rows:
            f.write(" ".join(row) + "\n")


def tails(a, y):
    """(log P, log Q) of Gamma(a, 1) at y."""
    a, y = mp.mpf(a), mp.mpf(y)
    lam = y / a
    half_eta2 = lam - 1 - mp.log(lam)
    eta = mp.sign(lam - 1) * mp.sqrt(2 * half_eta2)
    c1 = 1 / eta**3 - 1 / (lam - 1) ** 3 - 1 / (lam - 1) ** 2 - 1 / (12 * (lam - 1))
    bracket = 1 / abs(lam - 1) + (c1 / a if lam > 1 else -c1 / a)
    small = -a * half_eta2 - mp.log(2 * mp.pi * a) / 2 + mp.log(bracket)
    large = mp.log1p(-mp.exp(small))
    return (small, large) if lam < 1 else (large, small)


def prefix(a, y):
    a, y = mp.mpf(a), mp.mpf(y)
    return a * mp.log(y) - y - mp.loggamma(a)


shapes = [2.6e305, 1e306, 1.7e308]
offsets = [-0.999, -0.5, -1e-3, -1e-10, 1e-10, 1e-3, 0.5, 3.0]
largest = mp.mpf("1.7976931348623157e308")
rows = []
for a in shapes:
    for off in offsets:
        y = float(mp.mpf(a) * (1 + mp.mpf(off)))
        if not (0 < y <= float(largest)):
            continue
        lp, lq = tails(a, y)
        if min(lp, lq) < -largest:
            continue
        rows.append([h(a), h(y), d(lp), d(lq), d(prefix(a, y))])

write("huge_shape.txt", "a y log_lower log_upper log_prefix", rows)
