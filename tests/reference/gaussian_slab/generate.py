#!/usr/bin/env python3
"""Reference values for integrating a gated coefficient out of a normal likelihood.

Run from this folder: python3 generate.py
It writes gaussian_slab.txt.

A coefficient T has a slab prior and a log likelihood that is quadratic in T,
    l(T) - l(0) = linear T - quadratic T^2 / 2.
The tables give, for a normal slab N(m, 1 / p0) and for the moment slab
(density (T - loc)^(2r) N(T | loc, tau) / (tau^r (2r - 1)!!)), the normal
factor of T's conditional law (its mean and precision) and
    log_marginal = log integral slab(T) exp(linear T - quadratic T^2 / 2) dT,
and the Gaussian even moment log E[X^(2r)] for X ~ N(delta, variance).

Every value is computed with mpmath at 80 significant digits from formulas
other than the ones a double implementation would use:
  - the normal marginal from the completed square in T itself,
        0.5 log(p0 / P) + B^2 / (2 P) - p0 m^2 / 2,   P = p0 + q, B = p0 m + b,
    written as 0.5 log(p0 / P) + (b^2 + 2 p0 m b - p0 q m^2) / (2 P), free
    of the exact cancellation of p0^2 m^2 that no fixed precision survives;
  - the even moment from Kummer's function,
        E[X^(2r)] = (2 v)^r Gamma(r + 1/2) / sqrt(pi) 1F1(-r; 1/2; -delta^2 / (2 v)),
    a series in delta^2 / (2 v) that terminates after r + 1 terms, all positive;
  - the moment slab's marginal as the normal marginal times
    E[(T - loc)^(2r)] under the normal conditional, over tau^r (2r - 1)!!.
Each value is checked against a second evaluation at 120 digits (the two
agreeing to 30 digits), and rows of moderate size once more, to 20 digits,
against direct quadrature of the integral (mpmath's quad). Values are printed with 25 significant digits; arguments as Python's
shortest round-trip form of the double the test passes.

Rows are kept only when every answer is a finite double: the functions have
nothing to say beyond the double range.

Row formats (fields separated by spaces):
  log_even_moment delta variance order                 value
  normal_slab mean precision linear quadratic          mean precision log_marginal
  moment_slab location tau order linear quadratic      mean precision log_marginal
"""

import itertools

import mpmath
from mpmath import mp, mpf

DIGITS = 80
CHECK_DIGITS = 120
LARGEST = mpf("1.7976931348623157e308")
SMALLEST = mpf("2.2250738585072014e-308")


def log_even_moment(delta, variance, order):
    d, v, r = mpf(delta), mpf(variance), int(order)
    x = d * d / (2 * v)
    # 1F1(-r; 1/2; -x) summed term by term: each term is the last times
    # (r - k) x / ((k + 1/2) (k + 1)), all of them positive.
    term, kummer = mpf(1), mpf(1)
    for k in range(r):
        term *= (r - k) * x / ((k + mpf(1) / 2) * (k + 1))
        kummer += term
    return (r * mp.log(2 * v) + mp.loggamma(r + mpf(1) / 2) - mp.log(mp.sqrt(mp.pi))
            + mp.log(kummer))


def normal_slab(m, p0, b, q):
    m, p0, b, q = mpf(m), mpf(p0), mpf(b), mpf(q)
    P = p0 + q
    B = p0 * m + b
    # B^2 / (2 P) - p0 m^2 / 2 with the terms that cancel exactly taken out:
    # at p0 = 1e300 they agree to 300 digits.
    return B / P, P, (mp.log(p0) - mp.log(P)) / 2 + (b * b + 2 * p0 * m * b - p0 * q * m * m) / (2 * P)


def log_double_factorial_odd(r):
    # (2r - 1)!! = (2r)! / (2^r r!)
    return mp.loggamma(2 * r + 1) - r * mp.log(2) - mp.loggamma(r + 1)


def moment_slab(loc, tau, order, b, q):
    mean, precision, log_normal = normal_slab(loc, 1 / mpf(tau), b, q)
    weight = (log_even_moment(mean - mpf(loc), 1 / precision, order)
              - int(order) * mp.log(mpf(tau)) - log_double_factorial_odd(int(order)))
    return mean, precision, log_normal + weight


# --- quadrature, for rows of moderate size --------------------------------------

def pieces(location, mean, s, order):
    """Break points, three standard deviations s apart, over where
    (t - location)^(2 order) N(t | mean, s^2) has its mass: around the mean,
    and around the location as well when that is near enough to matter.
    Beyond 60 s on either side the integrand is below exp(-1700) of its
    peak; tanh-sinh quadrature over long or infinite pieces is not trusted
    with narrow peaks."""
    reach = (mp.sqrt(2 * order) + 60) * s
    if abs(mean - location) > 40 * s:
        lo, hi = mean - reach, mean + reach
    else:
        lo, hi = min(location, mean) - reach, max(location, mean) + reach
    n = int(mp.ceil((hi - lo) / (3 * s)))
    return sorted(set(mp.linspace(lo, hi, n + 1)) | {location})


def log_quad(log_f, points):
    """log of the integral of exp(log_f) over the pieces. The integrand is
    scaled to a peak near 1 first: quad's convergence test is absolute, and
    would pass at once on values of the size exp(-259247)."""
    top = max(log_f(t) for t in points if log_f(t) != -mp.inf)
    return top + mp.log(mp.quad(lambda t: mp.exp(log_f(t) - top), points))


def log_npdf(t, mean, variance):
    return -(t - mean) ** 2 / (2 * variance) - mp.log(2 * mp.pi * variance) / 2


def log_power(u, power):
    return power * mp.log(abs(u)) if u != 0 else (mpf(0) if power == 0 else -mp.inf)


def quad_log_even_moment(delta, variance, order):
    d, v, r = mpf(delta), mpf(variance), int(order)
    log_f = lambda x: log_power(x, 2 * r) + log_npdf(x, d, v)
    return log_quad(log_f, pieces(0, d, mp.sqrt(v), r))


def quad_normal_log_marginal(m, p0, b, q):
    m, p0, b, q = mpf(m), mpf(p0), mpf(b), mpf(q)
    mean, precision, _ = normal_slab(m, p0, b, q)
    log_f = lambda t: log_npdf(t, m, 1 / p0) + b * t - q * t * t / 2
    return log_quad(log_f, pieces(mean, mean, 1 / mp.sqrt(precision), 0))


def quad_moment_log_marginal(loc, tau, order, b, q):
    loc, tau, r, b, q = mpf(loc), mpf(tau), int(order), mpf(b), mpf(q)
    mean, precision, _ = normal_slab(loc, 1 / tau, b, q)
    log_f = lambda t: (log_power(t - loc, 2 * r) + log_npdf(t, loc, tau) - r * mp.log(tau)
                       - mp.log(mp.fac2(2 * r - 1)) + b * t - q * t * t / 2)
    return log_quad(log_f, pieces(loc, mean, 1 / mp.sqrt(precision), r))


# --- output --------------------------------------------------------------------

def representable(x):
    return mp.isfinite(x) and (x == 0 or SMALLEST <= abs(x) <= LARGEST)


def fmt(x):
    return mp.nstr(x, 25, min_fixed=-5, max_fixed=20) if x != 0 else "0"


def arg(x):
    return repr(float(x))


def agree(a, b, digits):
    return abs(a - b) <= mpf(10) ** (-digits) * max(1, abs(b))


def checked(compute, args):
    with mp.workdps(DIGITS):
        values = compute(*args)
    with mp.workdps(CHECK_DIGITS):
        again = compute(*args)
    values = values if isinstance(values, tuple) else (values,)
    again = again if isinstance(again, tuple) else (again,)
    for a, b in zip(values, again):
        if not agree(a, b, 30):
            raise RuntimeError("unstable value for %r: %s vs %s" % (args, a, b))
    return values


def quadrature_check(quad, args, value):
    with mp.workdps(30):
        by_quad = quad(*args)
    if not agree(by_quad, value, 20):
        raise RuntimeError("quadrature disagrees for %r: %s vs %s" % (args, by_quad, value))


def moderate(*xs):
    return all(x == 0 or 1e-6 <= abs(x) <= 1e3 for x in xs)


def main():
    rows = []
    quadrature_checks = 0

    deltas = [0.0, 1e-200, -3e-9, 0.3, -1.7, 5.0, 40.0, -2.5e8, 1e150]
    variances = [1e-300, 4e-11, 0.25, 1.0, 9.0, 3e10, 1e300]
    orders = [0, 1, 2, 3, 7, 25, 100, 1000]
    for delta, variance, order in itertools.product(deltas, variances, orders):
        (value,) = checked(log_even_moment, (delta, variance, order))
        if not representable(value):
            continue
        if order <= 25 and moderate(delta, variance):
            quadrature_check(quad_log_even_moment, (delta, variance, order), value)
            quadrature_checks += 1
        rows.append("log_even_moment %s %s %d %s" % (arg(delta), arg(variance), order, fmt(value)))

    means = [0.0, 1.5, -3.0, 1e6]
    precisions = [1e-300, 1e-8, 0.5, 1.0, 1e8, 1e300]
    linears = [0.0, 2.5, -40.0, 1e100]
    quadratics = [0.0, 0.3, 12.0, 1e10]
    for m, p0, b, q in itertools.product(means, precisions, linears, quadratics):
        values = checked(normal_slab, (m, p0, b, q))
        if not all(representable(v) for v in values):
            continue
        if moderate(m, p0, b, q) and p0 >= 0.5:
            quadrature_check(quad_normal_log_marginal, (m, p0, b, q), values[2])
            quadrature_checks += 1
        rows.append("normal_slab %s %s %s %s %s" % (arg(m), arg(p0), arg(b), arg(q),
                                                   " ".join(fmt(v) for v in values)))

    locations = [0.0, 2.0, -1e3]
    taus = [1e-6, 0.5, 3.0, 1e6]
    moment_orders = [1, 2, 5, 50, 300]
    moment_linears = [0.0, 1.25, -30.0, 1e5]
    moment_quadratics = [0.0, 0.7, 25.0, 1e12]
    for loc, tau, order, b, q in itertools.product(locations, taus, moment_orders,
                                                   moment_linears, moment_quadratics):
        values = checked(moment_slab, (loc, tau, order, b, q))
        if not all(representable(v) for v in values):
            continue
        if order <= 5 and moderate(loc, tau, b, q) and tau >= 0.5 and q <= 25:
            quadrature_check(quad_moment_log_marginal, (loc, tau, order, b, q), values[2])
            quadrature_checks += 1
        rows.append("moment_slab %s %s %d %s %s %s" % (arg(loc), arg(tau), order, arg(b), arg(q),
                                                      " ".join(fmt(v) for v in values)))

    with open("gaussian_slab.txt", "w") as out:
        out.write("# Generated by generate.py (mpmath %s, %d digits); do not edit.\n"
                  % (mpmath.__version__, DIGITS))
        out.write("# %d rows, %d of them also checked by quadrature.\n"
                  % (len(rows), quadrature_checks))
        for row in rows:
            out.write(row + "\n")
    print("%d rows, %d checked by quadrature" % (len(rows), quadrature_checks))


if __name__ == "__main__":
    main()
