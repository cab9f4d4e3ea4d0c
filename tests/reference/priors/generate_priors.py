#!/usr/bin/env python3
"""Reference values for the inverse gamma, moment and inverse moment priors.

Run from this folder: python3 generate_priors.py
It writes priors.txt, and priors_beyond_range.txt with the rows whose gamma
argument y exceeds the largest double at an argument or a finite interval
end: their answers (tails saturated to 0 or 1, densities of 0) rest on the
error bounds that only a build with the x86-64 range probe issues.

Every value is computed with mpmath at 60 significant digits straight from
the definitions (incomplete gamma functions of mpmath, densities written
out from their formulas), checked against a second evaluation at 100 digits,
and printed with 25 significant digits. A value beyond the double range is
printed as it is (1e-600, -5e599); the reader's strtod rounds it to 0 or
+-inf, which is then the exact double answer.

Quantiles whose answer hinges on very little mass (next to the median on the
linear scale, next to an end of a truncation interval) are confirmed once
more by integrating the density itself from the location or the end
(mpmath's quad) and comparing with the mass the quantile should cut off.

Row formats (one row per line, fields separated by spaces; flags are 0/1):
  invgamma_log_density x shape scale                      value
  invgamma_cdf x shape scale lower_tail log_p             value
  invgamma_quantile p shape scale lower_tail log_p        x_low x_high
  invgamma_log_interval_mass shape scale lo hi            value
  invgamma_truncated_quantile u shape scale lo hi         x_low x_high
  moment_log_density x location tau order                 value
  moment_cdf x location tau order lower_tail log_p        value
  moment_quantile p location tau order lower_tail log_p   x_low x_high
  invmoment_log_density x location tau order df           value
  invmoment_cdf x location tau order df lower_tail log_p  value
  invmoment_quantile p location tau order df lower_tail log_p   x_low x_high
  nonlocal_log_interval_mass lo hi location tau order df inverse   value
  nonlocal_truncated_quantile u lo hi location tau order df inverse x_low x_high

Quantile rows give a bracket rather than one value: the exact quantiles of
the probability two units in the last place below and above the given
double p (or log p). A result inside the bracket is the exact answer to a
probability indistinguishable from p in double precision; where the
quantile is well conditioned the bracket is a few ulps wide. Two kinds of
row give the answer in double precision as a bracket of one point instead:
a nonlocal quantile at a linear-scale p near 1/2, where p - 1/2 is exact
and so the exact quantile of p itself is the answer; and a truncated
quantile whose exact value rounds onto a point of the support's edge where
the density is 0 (the location of a nonlocal prior, 0 for the inverse
gamma), whose answer is the nearest double inside the support.
"""

import math
import sys

from mpmath import mp, mpf

DIGITS = 60
CHECK_DIGITS = 100
LARGEST = mpf("1.7976931348623157e308")


def P(a, y):
    return mp.gammainc(a, 0, y, regularized=True)


def Q(a, y):
    return mp.gammainc(a, y, mp.inf, regularized=True)


def log_prob(p, complement):
    """log p, taken as log1p(-complement) when p is near 1."""
    if p < mpf(1) / 4:
        return mp.log(p)
    return mp.log1p(-complement)


# --- gamma quantile by bisection on t = log y --------------------------------

def gamma_log_quantile(a, lower, upper):
    """t = log y with P(a, y) = lower and Q(a, y) = upper (lower + upper = 1).

    The smaller of the two is matched on the log scale, so that neither
    target sits next to 1. Newton steps on t, kept inside a bisection
    bracket."""
    a = mpf(a)
    use_lower = lower <= upper
    target = mp.log(lower if use_lower else upper)
    log_gamma_a = mp.loggamma(a)

    def excess_and_slope(t):
        y = mp.exp(t)
        tail = P(a, y) if use_lower else Q(a, y)
        log_tail = mp.log(tail)
        # d/dt log P(a, e^t) = y^a e^-y / (Gamma(a) P); -d/dt log Q likewise.
        slope = mp.exp(a * t - y - log_gamma_a - log_tail)
        excess = (log_tail - target) if use_lower else (target - log_tail)
        return excess, slope

    lo, hi = mpf(-1), mpf(1)
    while excess_and_slope(lo)[0] > 0:
        lo *= 2
    while excess_and_slope(hi)[0] < 0:
        hi *= 2
    t = (lo + hi) / 2
    for _ in range(600):
        f, slope = excess_and_slope(t)
        if f == 0:
            return t
        if f < 0:
            lo = t
        else:
            hi = t
        step = f / slope if slope > 0 else mpf(0)
        candidate = t - step
        if not (lo < candidate < hi) or slope == 0:
            candidate = (lo + hi) / 2
        if abs(candidate - t) <= mpf(10) ** (-(mp.dps - 5)) * max(1, abs(t)):
            return candidate
        t = candidate
    raise RuntimeError("no convergence")


# --- the three laws ------------------------------------------------------------

def ig_log_density(x, a, s):
    x, a, s = mpf(x), mpf(a), mpf(s)
    return a * mp.log(s) - mp.loggamma(a) - (a + 1) * mp.log(x) - s / x


def ig_tails(x, a, s):
    """(P(X <= x), P(X > x))."""
    x, a, s = mpf(x), mpf(a), mpf(s)
    y = s / x
    return Q(a, y), P(a, y)


def ig_quantile_from_tails(a, s, lower, upper):
    a, s = mpf(a), mpf(s)
    # P(X <= x) = Q(a, s/x): the lower tail of X is the upper tail of y.
    t = gamma_log_quantile(a, upper, lower)
    return s / mp.exp(t)


def moment_log_density(x, m, tau, k):
    x, m, tau = mpf(x), mpf(m), mpf(tau)
    d = abs(x - m)
    return (2 * k * mp.log(d) - d * d / (2 * tau) - k * mp.log(tau)
            - mp.log(mp.fac2(2 * k - 1)) - mp.log(2 * mp.pi * tau) / 2)


def invmoment_log_density(x, m, tau, k, df):
    x, m, tau, df = mpf(x), mpf(m), mpf(tau), mpf(df)
    d = abs(x - m)
    return (mp.log(k) + df / 2 * mp.log(tau) - mp.loggamma(mpf(df) / (2 * k))
            - (df + 1) * mp.log(d) - (tau / (d * d)) ** k)


def nonlocal_shape(k, df, inverse):
    df = mpf(df)
    return mpf(df) / (2 * k) if inverse else k + mpf(1) / 2


def nonlocal_y(x, m, tau, k, inverse):
    x, m, tau = mpf(x), mpf(m), mpf(tau)
    d2 = (x - m) ** 2
    return (tau / d2) ** k if inverse else d2 / (2 * tau)


def outside(x, m, tau, k, df, inverse):
    """(T, 1 - T), T = P(|X - m| > |x - m|)."""
    a = nonlocal_shape(k, df, inverse)
    y = nonlocal_y(x, m, tau, k, inverse)
    if inverse:
        return P(a, y), Q(a, y)
    return Q(a, y), P(a, y)


def nonlocal_tails(x, m, tau, k, df, inverse):
    """(P(X <= x), P(X > x))."""
    x, m = mpf(x), mpf(m)
    if x == m:
        return mpf(1) / 2, mpf(1) / 2
    t, rest = outside(x, m, tau, k, df, inverse)
    if x < m:
        return t / 2, (1 + rest) / 2
    return (1 + rest) / 2, t / 2


def nonlocal_x_from_outside(t, rest, below, m, tau, k, df, inverse):
    """x with P(|X - m| > |x - m|) = t (rest = 1 - t), on the given side."""
    m, tau = mpf(m), mpf(tau)
    a = nonlocal_shape(k, df, inverse)
    if inverse:
        log_y = gamma_log_quantile(a, t, rest)
        d = mp.sqrt(tau) * mp.exp(-log_y / (2 * k))
    else:
        log_y = gamma_log_quantile(a, rest, t)
        d = mp.sqrt(2 * tau * mp.exp(log_y))
    return m - d if below else m + d


def nonlocal_quantile_from_tails(lower, upper, m, tau, k, df, inverse):
    if lower == upper:
        return mpf(m)
    below = lower < upper
    t = 2 * (lower if below else upper)
    rest = (upper - lower) if below else (lower - upper)
    return nonlocal_x_from_outside(t, rest, below, m, tau, k, df, inverse)


def nonlocal_mass_pieces(lo, hi, m, tau, k, df, inverse):
    """Masses of [lo, hi] left and right of m, and T, 1 - T at the ends of
    each piece."""
    lo, hi, m, tau = mpf(lo), mpf(hi), mpf(m), mpf(tau)
    def ends(e):
        if e == m:
            return mpf(0), mpf(1)      # T(m) = 1
        if mp.isinf(e):
            return mpf(0), mpf(1)
        return outside(e, m, tau, k, df, inverse)
    left = right = mpf(0)
    left_info = right_info = None
    if lo < min(m, hi):
        # On the left, T grows towards -inf... P(lo<=X<=b) = (T(b) - T(lo)) / 2
        t_lo, r_lo = ends(lo) if not mp.isinf(lo) else (mpf(0), mpf(1))
        b = min(m, hi)
        t_b, r_b = (mpf(1), mpf(0)) if b == m else outside(b, m, tau, k, df, inverse)
        left = ((r_lo - r_b) if t_b > mpf(1) / 2 else (t_b - t_lo)) / 2
        left_info = (t_lo, r_lo)
    if hi > max(m, lo):
        b = max(m, lo)
        t_b, r_b = (mpf(1), mpf(0)) if b == m else outside(b, m, tau, k, df, inverse)
        t_hi, r_hi = (mpf(0), mpf(1)) if mp.isinf(hi) else outside(hi, m, tau, k, df, inverse)
        right = ((r_hi - r_b) if t_b > mpf(1) / 2 else (t_b - t_hi)) / 2
        right_info = (t_b, r_b)
    return left, right, left_info, right_info


def nonlocal_log_mass(lo, hi, m, tau, k, df, inverse):
    left, right, _, _ = nonlocal_mass_pieces(mpf(lo), mpf(hi), m, tau, k, df, inverse)
    return mp.log(left + right)


def nonlocal_truncated(u, lo, hi, m, tau, k, df, inverse):
    u = mpf(u)
    left, right, left_info, right_info = nonlocal_mass_pieces(lo, hi, m, tau, k, df, inverse)
    target = u * (left + right)
    if target < left:
        t_lo, r_lo = left_info
        # (T(x) - T(lo)) / 2 = target on the left side.
        t = t_lo + 2 * target
        rest = r_lo - 2 * target
        return nonlocal_x_from_outside(t, rest, True, m, tau, k, df, inverse)
    t_b, r_b = right_info
    beyond = target - left
    # (T(b) - T(x)) / 2 = beyond on the right side.
    t = t_b - 2 * beyond
    rest = r_b + 2 * beyond
    return nonlocal_x_from_outside(t, rest, False, m, tau, k, df, inverse)


def ig_mass(a, s, lo, hi):
    """(mass, P(y <= s/hi), Q(y >= s/lo)) of [lo, hi]."""
    a, s, lo, hi = mpf(a), mpf(s), mpf(lo), mpf(hi)
    y_hi = s / hi if not mp.isinf(hi) else mpf(0)
    p_low = P(a, y_hi) if y_hi > 0 else mpf(0)          # P(X > hi)
    q_high = Q(a, s / lo) if lo > 0 else mpf(0)         # P(X < lo)
    q_low = Q(a, y_hi) if y_hi > 0 else mpf(1)
    p_high = P(a, s / lo) if lo > 0 else mpf(1)
    mass = (q_low - q_high) if q_low < mpf(1) / 2 else (p_high - p_low)
    return mass, p_low, q_high


def ig_log_mass(a, s, lo, hi):
    mass, p_low, q_high = ig_mass(a, s, lo, hi)
    # Next to 1 the mass is taken from the two tails outside the interval.
    return mp.log(mass) if mass < mpf(1) / 2 else mp.log1p(-(p_low + q_high))


def ig_truncated(u, a, s, lo, hi):
    u, a, s = mpf(u), mpf(a), mpf(s)
    mass, p_low, q_high = ig_mass(a, s, lo, hi)
    # The fraction u from lo is the fraction 1 - u from y = s / hi.
    lower = p_low + (1 - u) * mass
    upper = q_high + u * mass
    t = gamma_log_quantile(a, lower, upper)
    return s / mp.exp(t)


# --- rows ---------------------------------------------------------------------

def fmt(v):
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, float):
        if math.isinf(v):
            return "inf" if v > 0 else "-inf"
        return repr(v)
    v = mpf(v)
    if mp.isinf(v):
        return "inf" if v > 0 else "-inf"
    if v == 0:
        return "0"
    return mp.nstr(v, 25)


def checked(f, *args):
    """f at DIGITS, confirmed at CHECK_DIGITS (each member of a tuple)."""
    with mp.workdps(CHECK_DIGITS):
        high = f(*args)
    value = f(*args)
    pairs = zip(value, high) if isinstance(value, tuple) else [(value, high)]
    for v, h in pairs:
        # Beyond the double range only the direction matters.
        if abs(v) < mpf("1e-340") and abs(h) < mpf("1e-340"):
            continue
        if abs(v) > mpf("1e320") and abs(h) > mpf("1e320") and v * h > 0:
            continue
        if not (mp.isinf(v) or v == h or abs(v - h) <= mpf(10) ** (-40) * abs(h)):
            raise RuntimeError("unstable reference %s%r: %s vs %s" % (f.__name__, args, v, h))
    return value


ROWS = []          # rows of priors.txt
BEYOND_ROWS = []   # rows of priors_beyond_range.txt


def emit(name, args, values, beyond=False):
    line = " ".join([name] + [fmt(a) for a in args] + [fmt(v) for v in values])
    (BEYOND_ROWS if beyond else ROWS).append(line)


def ig_beyond(s, *xs):
    """Some y = s / x, x a positive finite argument or end, beyond DBL_MAX."""
    return any(0 < x < math.inf and mpf(s) / mpf(x) > LARGEST for x in xs)


def nonlocal_beyond(m, tau, k, inverse, *xs):
    return any(math.isfinite(x) and x != m and nonlocal_y(x, m, tau, k, inverse) > LARGEST
               for x in xs)


def density_mass(log_density, lo, hi):
    """The mass of [lo, hi] from the density itself, by quadrature."""
    return mp.quad(lambda t: mp.exp(log_density(t)), [mpf(lo), mpf(hi)])


def confirm_mass(log_density, lo, hi, mass, what):
    """A quantile's cut-off mass against the density's integral."""
    got = density_mass(log_density, lo, hi)
    if not abs(got - mass) <= mpf(10) ** -30 * mass:
        raise RuntimeError("density integral disagrees for %s: %s vs %s" % (what, got, mass))


def inside_support(x, edge, inward):
    """x in double precision, where rounding onto an edge of the support at
    which the density is 0 gives the nearest double inside instead."""
    d = float(x)
    if d == edge:
        d = math.nextafter(edge, inward)
    return d


def step(v, n):
    for _ in range(abs(n)):
        v = math.nextafter(v, math.inf if n > 0 else -math.inf)
    return v


def bracket(solve, p, valid):
    """Quantiles of p two ulps down and up, ordered."""
    xs = []
    for q in (step(p, -2), step(p, 2)):
        if not valid(q):
            return None
        x = checked(solve, q)
        # A quantile beyond the double range has no double answer to check.
        if abs(x) > mpf("1e308"):
            return None
        xs.append(x)
    return sorted(xs)


def tails_of(p, lower_tail, log_p):
    """(P(X <= x), P(X > x)) asked for by a double p."""
    p = mpf(p)
    given = mp.exp(p) if log_p else p
    other = -mp.expm1(p) if log_p else 1 - p
    return (given, other) if lower_tail else (other, given)


def quantile_rows(name, params, x_values, tails, solve):
    for x in x_values:
        lower, upper = checked(tails, x)
        for lower_tail in (True, False):
            tail = lower if lower_tail else upper
            for log_p in (False, True):
                with mp.workdps(CHECK_DIGITS):
                    other = upper if lower_tail else lower
                    pv = float(log_prob(tail, other)) if log_p else float(tail)
                if log_p and not (-math.inf < pv < 0):
                    continue
                if not log_p and not (0 < pv < 1):
                    continue
                valid = (lambda q: q < 0) if log_p else (lambda q: 0 < q < 1)
                b = bracket(lambda q: solve(*tails_of(q, lower_tail, log_p)), pv, valid)
                if b:
                    emit(name, [pv] + params + [lower_tail, log_p], b)


def near_half_rows(name, params, solve, location, log_density):
    # Linear scale: p - 1/2 is exact, and so is the quantile of p itself.
    for delta in (1e-3, 1e-4, 1e-6, 1e-8, 1e-10, 1e-12, 1e-15):
        for p in (0.5 - delta, 0.5 + delta):
            x = checked(lambda q: solve(*tails_of(q, True, False)), p)
            gap = abs(mpf(p) - mpf(1) / 2)
            confirm_mass(log_density, min(x, location), max(x, location), gap,
                         "%s at p = %r" % (name, p))
            emit(name, [p] + params + [True, False], [x, x])
    # Log scale: the input itself limits the precision; brackets.
    for delta in (1e-3, 1e-8, 1e-12):
        for lp in (-0.6931471805599453 - delta, -0.6931471805599453 + delta):
            b = bracket(lambda q: solve(*tails_of(q, False, True)), lp, lambda q: q < 0)
            if b:
                emit(name, [lp] + params + [False, True], b)


def invgamma_rows():
    laws = [(2.0, 1.0), (0.3, 2.5), (7.5, 0.01), (50.0, 100.0), (1e-3, 1.0)]
    for a, s in laws:
        xs = [s * f for f in (1e-3, 0.05, 0.5, 1.0, 3.0, 40.0, 1e6)]
        for x in xs:
            emit("invgamma_log_density", [x, a, s], [checked(ig_log_density, x, a, s)])
            lower, upper = checked(ig_tails, x, a, s)
            for lower_tail in (True, False):
                v, other = (lower, upper) if lower_tail else (upper, lower)
                emit("invgamma_cdf", [x, a, s, lower_tail, False], [v])
                emit("invgamma_cdf", [x, a, s, lower_tail, True], [log_prob(v, other)])
        quantile_rows("invgamma_quantile", [a, s], xs, lambda x: ig_tails(x, a, s),
                      lambda lo, up: ig_quantile_from_tails(a, s, lo, up))
        intervals = [(0.0, s), (-5.0, s), (0.5 * s, 2 * s), (1e-3 * s, 2e-3 * s),
                     (1e3 * s, 1e4 * s), (s, math.inf)]
        for lo, hi in intervals:
            emit("invgamma_log_interval_mass", [a, s, lo, hi], [checked(ig_log_mass, a, s, lo, hi)],
                 ig_beyond(s, lo, hi))
            for u in (0.1, 0.5, 0.9, 0.999):
                b = bracket(lambda q: ig_truncated(mpf(q), a, s, lo, hi), u, lambda q: 0 < q < 1)
                if b:
                    emit("invgamma_truncated_quantile", [u, a, s, lo, hi], b, ig_beyond(s, lo, hi))
    # Gamma arguments beyond the double range; the last four have y between
    # DBL_MAX and 2^1028 (log y from 709.78 to 712.56).
    extreme = [(1e-300, 2.0, 1e300), (1e300, 2.0, 1e-300), (1e300, 0.3, 1e-300),
               (1e-300, 0.3, 1e300), (1e-10, 3.0, 1e300), (1e290, 4.0, 1e-30),
               (1e-10, 2.0, 1e299), (0.5, 2.0, 1e308), (0.5, 0.3, 1e308), (1e-9, 50.0, 1e300)]
    for x, a, s in extreme:
        beyond = ig_beyond(s, x)
        emit("invgamma_log_density", [x, a, s], [checked(ig_log_density, x, a, s)], beyond)
        lower, upper = checked(ig_tails, x, a, s)
        for lower_tail in (True, False):
            v, other = (lower, upper) if lower_tail else (upper, lower)
            emit("invgamma_cdf", [x, a, s, lower_tail, False], [v], beyond)
            emit("invgamma_cdf", [x, a, s, lower_tail, True], [log_prob(v, other)], beyond)
    # Upper-tail quantiles whose gamma quantile underflows (small-quantile
    # expansion): x far above the scale.
    for lp, a, s in [(-2500.0, 2.0, 1e-300), (-700.0, 0.75, 1e-200), (-7500.0, 10.0, 1e-100)]:
        b = bracket(lambda q: ig_quantile_from_tails(a, s, *tails_of(q, False, True)), lp,
                    lambda q: q < 0)
        if b:
            emit("invgamma_quantile", [lp, a, s, False, True], b)
    # Lower-tail log probabilities so small that y = s / x exceeds 9.7e89,
    # where the host library's gamma quantile gives up.
    for lp, a, s in [(-1e90, 2.0, 1.0), (-1e200, 0.3, 2.5), (-1e300, 50.0, 100.0),
                     (-1e250, 7.5, 0.01)]:
        b = bracket(lambda q: ig_quantile_from_tails(a, s, *tails_of(q, True, True)), lp,
                    lambda q: q < 0)
        if b:
            emit("invgamma_quantile", [lp, a, s, True, True], b)
    for a, s, lo, hi in [(2.0, 1e-300, 1e300, math.inf), (2.0, 1e-300, 1e299, 1e300),
                         (0.3, 1e-300, 1e290, 1e300), (2.0, 1.0, 1e-95, 2e-95)]:
        emit("invgamma_log_interval_mass", [a, s, lo, hi], [checked(ig_log_mass, a, s, lo, hi)],
             ig_beyond(s, lo, hi))
        for u in (0.25, 0.75):
            b = bracket(lambda q: ig_truncated(mpf(q), a, s, lo, hi), u, lambda q: 0 < q < 1)
            if b:
                emit("invgamma_truncated_quantile", [u, a, s, lo, hi], b, ig_beyond(s, lo, hi))
    # Truncated quantiles whose exact value rounds onto an end, confirmed by
    # the density's integral from that end.
    for u, a, s, lo, hi in [(1e-20, 2.0, 1.0, 1.0, 2.0), (1 - 1e-15, 2.0, 1.0, 0.5, 1.0),
                            (1e-20, 0.3, 2.5, 1.25, 5.0)]:
        x = checked(ig_truncated, mpf(u), a, s, lo, hi)
        mass = ig_mass(a, s, lo, hi)[0]
        log_density = lambda t: ig_log_density(t, a, s)
        if u < 0.5:
            confirm_mass(log_density, lo, x, u * mass, "invgamma end %r" % u)
        else:
            confirm_mass(log_density, x, hi, (1 - mpf(u)) * mass, "invgamma end %r" % u)
        b = bracket(lambda q: ig_truncated(mpf(q), a, s, lo, hi), u, lambda q: 0 < q < 1)
        emit("invgamma_truncated_quantile", [u, a, s, lo, hi], b)
    # Scale 5e-323: the lowest quantiles of [0, 2] round to 0, where the
    # density is 0; the answer is the smallest subnormal.
    for u in (1e-20, 1e-300):
        x = checked(ig_truncated, mpf(u), 2.0, 5e-323, 0.0, 2.0)
        d = inside_support(x, 0.0, 1.0)
        emit("invgamma_truncated_quantile", [u, 2.0, 5e-323, 0.0, 2.0], [d, d])


def nonlocal_rows():
    moment_laws = [(0.0, 1.0, 1, 0.0), (1.5, 0.2, 2, 0.0), (-3.0, 40.0, 5, 0.0)]
    invmoment_laws = [(0.0, 1.0, 1, 1.0), (0.5, 2.0, 2, 3.0), (-1.0, 0.05, 1, 0.5),
                      (0.0, 1.0, 3, 2.0)]
    for inverse, laws in ((False, moment_laws), (True, invmoment_laws)):
        prefix = "invmoment" if inverse else "moment"
        for m, tau, k, df in laws:
            params = [m, tau, float(k)] + ([df] if inverse else [])
            scale = math.sqrt(tau)
            offsets = [0.01, 0.3, 1.0, 2.5, 8.0, 30.0]
            xs = [m + sign * f * scale for f in offsets for sign in (-1, 1)]
            extreme = [m + 1e-200, m - 1e-150, m + 1e200, m - 1e250, m + 1e-5]
            # y = 2e308, between DBL_MAX and 2^1028, on either side.
            band = float(mp.sqrt(tau) * mpf("2e308") ** (mpf(-1) / (2 * k)) if inverse
                         else mp.sqrt(tau) * mpf("2e154"))
            extreme += [m + band, m - band]
            # Offsets below half an ulp of the location leave it unchanged.
            extreme = [x for x in extreme if x != m]
            if inverse:
                log_density = lambda t: invmoment_log_density(t, m, tau, k, df)
            else:
                log_density = lambda t: moment_log_density(t, m, tau, k)
            for x in xs + extreme:
                beyond = nonlocal_beyond(m, tau, k, inverse, x)
                if inverse:
                    d = checked(invmoment_log_density, x, m, tau, k, df)
                else:
                    d = checked(moment_log_density, x, m, tau, k)
                emit(prefix + "_log_density", [x] + params, [d], beyond)
                lower, upper = checked(nonlocal_tails, x, m, tau, k, df, inverse)
                for lower_tail in (True, False):
                    v, other = (lower, upper) if lower_tail else (upper, lower)
                    emit(prefix + "_cdf", [x] + params + [lower_tail, False], [v], beyond)
                    emit(prefix + "_cdf", [x] + params + [lower_tail, True],
                         [log_prob(v, other)], beyond)
            solve = lambda lo, up: nonlocal_quantile_from_tails(lo, up, m, tau, k, df, inverse)
            quantile_rows(prefix + "_quantile", params, xs + [m + 1e200, m - 1e250],
                          lambda x: nonlocal_tails(x, m, tau, k, df, inverse), solve)
            near_half_rows(prefix + "_quantile", params, solve, m, log_density)
            if not inverse:
                # Outer tails with log probabilities so small that y exceeds
                # 9.7e89, where the host library's gamma quantile gives up.
                for lp in (-1e90, -1e200, -1e300):
                    for lower_tail in (True, False):
                        b = bracket(lambda q: solve(*tails_of(q, lower_tail, True)), lp,
                                    lambda q: q < 0)
                        if b:
                            emit(prefix + "_quantile", [lp] + params + [lower_tail, True], b)
            intervals = [(-math.inf, math.inf), (m - scale, m + 2 * scale),
                         (m + 0.5 * scale, m + 3 * scale), (m, m + scale),
                         (m - 20 * scale, m - 10 * scale), (m - 3 * scale, m + 3 * scale)]
            if inverse:
                # y beyond the double range at the lower end: the mass is
                # finite only through the error-bounded logarithms.
                intervals.append((m + 1e200, math.inf))
            else:
                # A mass of about e^-800, below the double range itself.
                intervals.append((m + 40 * scale, m + 41 * scale))
                # Far enough out that the host's gamma quantile gives up on
                # the tails, and the truncated law is narrower than an ulp.
                intervals.append((m + 1e50 * scale, m + 2e50 * scale))
            for lo, hi in intervals:
                beyond = nonlocal_beyond(m, tau, k, inverse, lo, hi)
                emit("nonlocal_log_interval_mass", [lo, hi, m, tau, float(k), df, inverse],
                     [checked(nonlocal_log_mass, lo, hi, m, tau, k, df, inverse)], beyond)
                for u in (0.1, 0.3, 0.5, 0.7, 0.999):
                    b = bracket(lambda q: nonlocal_truncated(mpf(q), mpf(lo), mpf(hi), m, tau, k,
                                                             df, inverse), u, lambda q: 0 < q < 1)
                    # The exact midpoint is an edge case tested on its own.
                    if not b or b[0] < m < b[1]:
                        continue
                    emit("nonlocal_truncated_quantile",
                         [u, lo, hi, m, tau, float(k), df, inverse], b, beyond)
            # Quantiles whose exact value rounds onto an end of the interval,
            # confirmed by the density's integral from that end.
            lo, hi = m + 0.5 * scale, m + 3 * scale
            mass = sum(nonlocal_mass_pieces(mpf(lo), mpf(hi), m, tau, k, df, inverse)[:2])
            for u in (1e-20, 1 - 1e-15):
                x = checked(lambda q: nonlocal_truncated(mpf(q), mpf(lo), mpf(hi), m, tau, k, df,
                                                         inverse), u)
                if u < 0.5:
                    confirm_mass(log_density, lo, x, u * mass, "%s end %r" % (prefix, u))
                else:
                    confirm_mass(log_density, x, hi, (1 - mpf(u)) * mass,
                                 "%s end %r" % (prefix, u))
                b = bracket(lambda q: nonlocal_truncated(mpf(q), mpf(lo), mpf(hi), m, tau, k, df,
                                                         inverse), u, lambda q: 0 < q < 1)
                emit("nonlocal_truncated_quantile", [u, lo, hi, m, tau, float(k), df, inverse], b)


def main():
    mp.dps = DIGITS
    invgamma_rows()
    nonlocal_rows()
    header = "# Generated by generate_priors.py (mpmath %s, %d digits); do not edit." % (
        __import__("mpmath").__version__, DIGITS)
    for name, rows in (("priors.txt", ROWS), ("priors_beyond_range.txt", BEYOND_ROWS)):
        with open(name, "w") as f:
            f.write("\n".join([header] + rows) + "\n")


if __name__ == "__main__":
    sys.exit(main())
