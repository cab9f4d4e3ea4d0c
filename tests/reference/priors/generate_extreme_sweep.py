#!/usr/bin/env python3
"""Reference values of the priors over a grid of extreme parameters.

Run from this folder: python3 generate_extreme_sweep.py [worker processes, 2]
It writes extreme_sweep.txt, in the row formats of generate_priors.py (see
there), for every density, distribution function, quantile, interval mass
and truncated quantile of the inverse gamma, moment and inverse moment
priors, with shapes and scales from 1e-300 to 1e300 (and the largest
doubles), orders 1 to 50 and df up to 1e300.

Every answer on the grid is a real number, so every row has a double
answer: a finite number, or 0 or +-inf where the exact value lies beyond
the double range (written as it is, 1e-600 or -1.2e43429, which the
reader's strtod rounds; values beyond 1e400 in magnitude are written as the
infinity and those below 1e-400 as the zero they round to). None of the
rows asks for an undefined value.

The gamma tails are computed in log space, so that tails such as
exp(-1e600) keep their exponent:
  - shape below 1e15: mpmath's incomplete gamma function, except for
    y <= 1/4 (the power series of P, summed here) and y >= 200 + 4a (the
    asymptotic series of Q, summed to its smallest term, below e^-100
    relative), where mpmath would have to form e^-y itself;
  - shape 1e15 and above, where mpmath's series do not converge: Temme's
    uniform expansion (DLMF 8.12.3-8.12.4, 8.12.10) with the terms c0 and
    c1; the first omitted term is below 1e-29 relative.
Every value is computed at 60 digits and confirmed at 100, as in
generate_priors.py; quantiles are brackets of the quantiles of the
probability two units in the last place below and above the given one.
"""

import functools
import math
import sys

from mpmath import mp, mpf

DIGITS = 60
CHECK_DIGITS = 100
HUGE_SHAPE = mpf("1e15")
# A log tail below this is a tail whose complement is 1 to far more digits
# than any double carries; e^(this) is not formed.
NEGLIGIBLE = mpf(-100000)


def log1mexp(x):
    """log(1 - e^x), x <= 0, without forming e^x when it is negligible."""
    if x == -mp.inf or x < NEGLIGIBLE:
        return -mp.exp(x) if x > -mp.inf and x > -mpf(10) ** 6 else mpf(0)
    if x == 0:
        return -mp.inf
    if x < -mp.log(2):
        return mp.log1p(-mp.exp(x))
    return mp.log(-mp.expm1(x))


def logaddexp(a, b):
    if a == -mp.inf:
        return b
    if b == -mp.inf:
        return a
    m, n = max(a, b), min(a, b)
    return m + mp.log1p(mp.exp(n - m)) if n - m > NEGLIGIBLE else m


def logdiffexp(a, b):
    """log(e^a - e^b), a >= b."""
    if b == -mp.inf:
        return a
    return a + log1mexp(b - a)


# --- gamma tails in log space -------------------------------------------------

@functools.lru_cache(maxsize=None)
def log_gamma_1p(a):
    """log Gamma(1 + a), without the rounding of 1 + a for tiny a."""
    if a >= mpf("1e-3"):
        return mp.loggamma(1 + a)
    s, k = -mp.euler * a, 2
    while True:
        term = (-1) ** k * mp.zeta(k) / k * a ** k
        s += term
        if abs(term) < mp.eps * 1e-5 * abs(s):
            return s
        k += 1


def small_y_log_tails(a, t):
    """y <= 1/4: P(a, y) = y^a / Gamma(a + 1) sum (-y)^k a / ((a + k) k!)."""
    y = mp.exp(t)
    # The sum is 1 + a s with s over k >= 1, kept apart for tiny a.
    s, term, k = mpf(0), mpf(1), 0
    while True:
        k += 1
        term *= -y / k
        s += term / (a + k)
        if abs(term) < mp.eps * 1e-5:
            break
    log_p = a * t - log_gamma_1p(a) + mp.log1p(a * s)
    return log_p, log1mexp(log_p)


def large_y_log_tails(a, t):
    """y >= 200 + 4a: Q(a, y) = y^(a-1) e^-y / Gamma(a) sum (a-1)..(a-k) / y^k."""
    y = mp.exp(t)
    s, term, k = mpf(0), mpf(1), 0
    while True:
        s += term
        k += 1
        nxt = term * (a - k) / y
        if abs(nxt) >= abs(term) or abs(nxt) < mp.eps * 1e-5:
            break
        term = nxt
    log_q = (a - 1) * t - y - mp.loggamma(a) + mp.log(s)
    return log1mexp(log_q), log_q


def temme_log_tails(a, t):
    """Temme's uniform expansion, a >= 1e15."""
    log_a = mp.log(a)
    ratio = mp.exp(t - log_a)
    d = ratio - 1
    if d == 0:
        half = mpf(1) / 2
        r = 1 / mp.sqrt(2 * mp.pi * a) * (mpf(-1) / 3 - mpf(1) / (540 * a))
        return mp.log(half - r), mp.log(half + r)
    # Cancellation in c0 and c1 next to the centre: more digits for it.
    extra = max(0, int(-3 * mp.log10(abs(d)))) + 10 if abs(d) < 1 else 10
    with mp.extradps(extra):
        log1p_d = t - log_a if ratio < mpf(1) / 2 else mp.log1p(d)
        eta = mp.sqrt(2 * (d - log1p_d))
        if d < 0:
            eta = -eta
        c0 = 1 / d - 1 / eta
        c1 = 1 / eta ** 3 - 1 / d ** 3 - 1 / d ** 2 - 1 / (12 * d)
        r_terms = c0 + c1 / a  # R = e^(-a eta^2 / 2) / sqrt(2 pi a) (c0 + c1 / a)
        w = a * eta ** 2
        log_front = -w / 2 - mp.log(2 * mp.pi * a) / 2
        if w >= 300:
            # erfc(z) / 2 = e^(-w/2) / (|eta| sqrt(2 pi a)) sum (-1)^n (2n-1)!! / w^n
            # s - 1 is summed apart: with c0 = 1/d - 1/eta the bracket is
            # 1/d + (s - 1)/eta + c1/a, free of the cancellation of 1/eta.
            s1, term, n = mpf(0), mpf(1), 0
            while True:
                n += 1
                nxt = -term * (2 * n - 1) / w
                if abs(nxt) >= abs(term) or abs(nxt) < mp.eps * 1e-5:
                    break
                term = nxt
                s1 += term
            if d > 0:
                log_small = log_front + mp.log(1 / d + s1 / eta + c1 / a)
                return log1mexp(log_small), log_small
            log_small = log_front + mp.log(-1 / d - s1 / eta - c1 / a)
            return log_small, log1mexp(log_small)
        z = eta * mp.sqrt(a / 2)
        r = mp.exp(log_front) * r_terms
        q = mp.erfc(z) / 2 + r
        p = mp.erfc(-z) / 2 - r
        return mp.log(p), mp.log(q)


def log_tails(a, t):
    """(log P(a, y), log Q(a, y)) at y = e^t."""
    a, t = mpf(a), mpf(t)
    if t == -mp.inf:
        return -mp.inf, mpf(0)
    if t == mp.inf:
        return mpf(0), -mp.inf
    if a >= HUGE_SHAPE:
        return temme_log_tails(a, t)
    if t <= mp.log(mpf(1) / 4):
        return small_y_log_tails(a, t)
    if t >= mp.log(200 + 4 * a):
        return large_y_log_tails(a, t)
    y = mp.exp(t)
    if a < mpf("1e-3"):
        # The regularised form would divide by Gamma(a) with 1 + a rounded.
        q = mp.gammainc(a, y, mp.inf) * a / mp.exp(log_gamma_1p(a))
        return mp.log1p(-q), mp.log(q)
    p = mp.gammainc(a, 0, y, regularized=True)
    q = mp.gammainc(a, y, mp.inf, regularized=True)
    if p <= q:
        return mp.log(p), mp.log1p(-p)
    return mp.log1p(-q), mp.log(q)


def log_quantile(a, log_lower, log_upper):
    """t = log y with log P(a, y) = log_lower, log Q(a, y) = log_upper.

    The smaller tail is matched, by the Illinois variant of regula falsi
    on t inside a bracket (no slope is needed, which would be a difference
    of terms as large as the target)."""
    a = mpf(a)
    use_lower = log_lower <= log_upper
    target = log_lower if use_lower else log_upper
    tolerance = mpf(10) ** (-(mp.dps - 5))

    def excess(t):
        lp, lq = log_tails(a, t)
        return (lp - target) if use_lower else (target - lq)

    # A start from the leading behaviour of the tail: P ~ y^a / Gamma(a + 1)
    # for small y, Q ~ e^-y for large y; then a bracket around it.
    if use_lower:
        guess = min((target + log_gamma_1p(a)) / a, mp.log(a + 1))
    else:
        # Small y where 1 - Q ~ y^a / Gamma(a + 1) is still far from 1 (a < 1).
        guess = (log1mexp(target) + log_gamma_1p(a)) / a
        if guess > -1:
            guess = mp.log(-target + max(a, 1))
    start = max(mpf(1), abs(guess) * mpf(10) ** -20)
    width, lo = start, guess - start
    f_lo = excess(lo)
    while f_lo > 0:
        lo -= width
        width *= 2
        f_lo = excess(lo)
    width, hi = start, guess + start
    f_hi = excess(hi)
    while f_hi < 0:
        hi += width
        width *= 2
        f_hi = excess(hi)
    side = 0
    for _ in range(1000):
        t = (lo * f_hi - hi * f_lo) / (f_hi - f_lo)
        if not lo < t < hi:
            t = (lo + hi) / 2
        f = excess(t)
        if f == 0:
            return t
        if f < 0:
            lo, f_lo = t, f
            if side < 0:
                f_hi /= 2
            side = -1
        else:
            hi, f_hi = t, f
            if side > 0:
                f_lo /= 2
            side = 1
        if hi - lo <= tolerance * max(1, abs(t)):
            return t
    raise RuntimeError("no convergence: a %s, log tails %s %s, in [%s, %s]" % (
        a, mp.nstr(log_lower, 10), mp.nstr(log_upper, 10), lo, hi))


def log_interval(a, t1, t2):
    """log(P(a, e^t2) - P(a, e^t1)), t1 < t2."""
    lp1, lq1 = log_tails(a, t1)
    lp2, lq2 = log_tails(a, t2)
    if lp2 < -mp.log(2):
        return logdiffexp(lp2, lp1)
    if lq1 < -mp.log(2):
        return logdiffexp(lq1, lq2)
    return log1mexp(logaddexp(lp1, lq2))


def interval_quantile(a, t1, t2, log_w, log_rest):
    """t in (t1, t2) with the fraction e^log_w of the interval's mass below
    and e^log_rest above (each given, so that neither is a complement taken
    next to 1)."""
    g = log_interval(a, t1, t2)
    lp1 = log_tails(a, t1)[0]
    lq2 = log_tails(a, t2)[1]
    log_lower = logaddexp(lp1, log_w + g)
    log_upper = logaddexp(lq2, log_rest + g)
    return log_quantile(a, log_lower, log_upper)


# --- the priors ---------------------------------------------------------------

def ig_log_y(x, s):
    return mp.log(mpf(s)) - mp.log(mpf(x))


def digits_for(size):
    """Digits lost when terms of this size cancel."""
    return int(mp.log10(max(1, abs(mpf(size))))) + 5


def ig_log_density(x, a, s):
    x, a, s = mpf(x), mpf(a), mpf(s)
    with mp.extradps(digits_for(a)):
        v = a * mp.log(s) - mp.loggamma(a) - (a + 1) * mp.log(x) - mp.exp(ig_log_y(x, s))
    return +v


def ig_log_cdf(x, a, s, lower_tail):
    lp, lq = log_tails(a, ig_log_y(x, s))
    return lq if lower_tail else lp


def ig_quantile(log_lower, log_upper, a, s):
    # P(X <= x) = Q(a, s / x).
    t = log_quantile(a, log_upper, log_lower)
    return mpf(s) * mp.exp(-t)


def ig_end(e, s):
    if e <= 0:
        return mp.inf
    if mp.isinf(e):
        return -mp.inf
    return ig_log_y(e, s)


def ig_log_mass(a, s, lo, hi):
    return log_interval(a, ig_end(mpf(hi), s), ig_end(mpf(lo), s))


def ig_truncated(u, a, s, lo, hi):
    # The fraction u from lo is the fraction 1 - u from y = s / hi.
    t = interval_quantile(a, ig_end(mpf(hi), s), ig_end(mpf(lo), s), mp.log1p(-mpf(u)),
                          mp.log(mpf(u)))
    return mpf(s) * mp.exp(-t)


def shape_of(k, df, inverse):
    return mpf(df) / (2 * k) if inverse else k + mpf(1) / 2


def nl_log_y(x, m, tau, k, inverse):
    log_d2 = 2 * mp.log(abs(mpf(x) - mpf(m)))
    if inverse:
        return k * (mp.log(mpf(tau)) - log_d2)
    return log_d2 - mp.log(2 * mpf(tau))


def nl_log_density(x, m, tau, k, df, inverse):
    """The densities written out from their formulas."""
    x, m, tau = mpf(x), mpf(m), mpf(tau)
    d = abs(x - m)
    if inverse:
        df = mpf(df)
        with mp.extradps(digits_for(df)):
            v = (mp.log(k) + df / 2 * mp.log(tau) - mp.loggamma(df / (2 * k))
                 - (df + 1) * mp.log(d) - mp.exp(k * (mp.log(tau) - 2 * mp.log(d))))
        return +v
    return (2 * k * mp.log(d) - mp.exp(2 * mp.log(d) - mp.log(2 * tau)) - k * mp.log(tau)
            - mp.log(mp.fac2(2 * k - 1)) - mp.log(2 * mp.pi * tau) / 2)


def nl_log_outside(x, m, tau, k, df, inverse):
    """(log T, log(1 - T)), T = P(|X - m| > |x - m|)."""
    lp, lq = log_tails(shape_of(k, df, inverse), nl_log_y(x, m, tau, k, inverse))
    return (lp, lq) if inverse else (lq, lp)


def nl_log_cdf(x, m, tau, k, df, inverse, lower_tail):
    log_t, _ = nl_log_outside(x, m, tau, k, df, inverse)
    outer = lower_tail == (mpf(x) < mpf(m))
    return log_t - mp.log(2) if outer else log1mexp(log_t - mp.log(2))


def nl_x(t, below, m, tau, k, inverse):
    m, tau = mpf(m), mpf(tau)
    if inverse:
        d = mp.exp(mp.log(tau) / 2 - t / (2 * k))
    else:
        d = mp.exp((mp.log(2 * tau) + t) / 2)
    return m - d if below else m + d


def nl_quantile(log_lower, log_upper, m, tau, k, df, inverse):
    if log_lower == log_upper:
        return mpf(m)
    below = log_lower < log_upper
    log_t = (log_lower if below else log_upper) + mp.log(2)
    log_rest = log1mexp(log_t)
    a = shape_of(k, df, inverse)
    t = log_quantile(a, log_t, log_rest) if inverse else log_quantile(a, log_rest, log_t)
    return nl_x(t, below, m, tau, k, inverse)


def nl_end(e, m, tau, k, inverse):
    if e == m:
        return mp.inf if inverse else -mp.inf
    if mp.isinf(e):
        return -mp.inf if inverse else mp.inf
    return nl_log_y(e, m, tau, k, inverse)


def nl_side(b1, b2, m, tau, k, df, inverse):
    t1, t2 = nl_end(b1, m, tau, k, inverse), nl_end(b2, m, tau, k, inverse)
    return log_interval(shape_of(k, df, inverse), min(t1, t2), max(t1, t2)) - mp.log(2)


def nl_pieces(lo, hi, m, tau, k, df, inverse):
    lo, hi, m = mpf(lo), mpf(hi), mpf(m)
    left = nl_side(lo, min(m, hi), m, tau, k, df, inverse) if lo < min(m, hi) else -mp.inf
    right = nl_side(max(lo, m), hi, m, tau, k, df, inverse) if hi > max(lo, m) else -mp.inf
    return left, right


def nl_log_mass(lo, hi, m, tau, k, df, inverse):
    return logaddexp(*nl_pieces(lo, hi, m, tau, k, df, inverse))


def nl_truncated(u, lo, hi, m, tau, k, df, inverse):
    u, lo, hi, m = mpf(u), mpf(lo), mpf(hi), mpf(m)
    left, right = nl_pieces(lo, hi, m, tau, k, df, inverse)
    # The pieces' shares of the mass, taken from their difference (the
    # masses themselves may be e^-1e600, whose logs absorb a log u).
    if left == -mp.inf:
        left_share, right_share = -mp.inf, mpf(0)
    elif right == -mp.inf:
        left_share, right_share = mpf(0), -mp.inf
    else:
        left_share = -mp.log1p(mp.exp(right - left)) if right - left < 10 ** 6 else left - right
        right_share = -mp.log1p(mp.exp(left - right)) if left - right < 10 ** 6 else right - left
    log_u = mp.log(u)
    # The fractions of the chosen piece from its ends b1 and b2.
    if left_share > log_u:
        below, b1, b2 = True, lo, min(m, hi)
        log_w = log_u - left_share
        log_rest = logdiffexp(left_share, log_u) - left_share
    else:
        below, b1, b2 = False, max(lo, m), hi
        log_w = logdiffexp(log_u, left_share) - right_share
        log_rest = mp.log1p(-u) - right_share
    t1, t2 = nl_end(b1, m, tau, k, inverse), nl_end(b2, m, tau, k, inverse)
    # In y the fraction from b1 is measured from t1's side.
    if t1 > t2:
        log_w, log_rest = log_rest, log_w
    t = interval_quantile(shape_of(k, df, inverse), min(t1, t2), max(t1, t2), log_w, log_rest)
    return nl_x(t, below, m, tau, k, inverse)


# --- rows ---------------------------------------------------------------------

def plain(log_v):
    """e^log_v, or 0 where it lies far below the double range."""
    return mp.exp(log_v) if log_v > -mpf(10) ** 6 else mpf(0)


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
    # Far beyond the double range only the rounded answer is written: the
    # exponents of such values run to hundreds of digits.
    if abs(v) > mpf("1e400"):
        return "inf" if v > 0 else "-inf"
    if abs(v) < mpf("1e-400"):
        return "0" if v > 0 else "-0"
    return mp.nstr(v, 25)


def agree(v, h):
    if mp.isinf(v) or mp.isinf(h):
        return v == h
    if v == h:
        return True
    # Beyond the double range only the direction matters.
    if abs(v) < mpf("1e-340") and abs(h) < mpf("1e-340"):
        return True
    if abs(v) > mpf("1e320") and abs(h) > mpf("1e320") and v * h > 0:
        return True
    return abs(v - h) <= mpf(10) ** (-40) * abs(h)


def checked(f, *args):
    """f at DIGITS, confirmed at CHECK_DIGITS."""
    with mp.workdps(CHECK_DIGITS):
        high = f(*args)
    value = f(*args)
    if not agree(value, high):
        raise RuntimeError("unstable reference %s%r: %s vs %s" % (f.__name__, args, value, high))
    return value


ROWS = []


def emit(name, args, values):
    ROWS.append(" ".join([name] + [fmt(a) for a in args] + [fmt(v) for v in values]))


def step(v, n):
    for _ in range(abs(n)):
        v = math.nextafter(v, math.inf if n > 0 else -math.inf)
    return v


def log_tails_of(p, lower_tail, log_p):
    """(log P(X <= x), log P(X > x)) asked for by a double p."""
    p = mpf(p)
    given = p if log_p else mp.log(p)
    other = log1mexp(p) if log_p else mp.log1p(-p)
    return (given, other) if lower_tail else (other, given)


def bracket(solve, p, log_p, ends=()):
    """Quantiles of p two ulps down and up, ordered (0 or +-inf where the
    exact quantile is beyond the double range). ends: (edge, inward) pairs
    of a truncated quantile's support where the density is 0 (an infinite
    end, the location of a nonlocal prior, 0 for the inverse gamma); an
    exact value that rounds onto one of them is answered, as in
    generate_priors.py, by the nearest double inside."""
    xs = []
    for q in (step(p, -2), step(p, 2)):
        if (log_p and not q < 0) or (not log_p and not 0 < q < 1):
            q = p
        x = checked(solve, q)
        for edge, inward in ends:
            with mp.workdps(20):
                rounded = float(x) if abs(x) < mpf("1e400") else (math.inf if x > 0 else -math.inf)
            if rounded == edge:
                if inward is None:  # inward is the side the exact value lies on
                    inward = -math.inf if x < edge else math.inf
                x = mpf(math.nextafter(edge, inward))
        xs.append(x)
    return sorted(xs)


PROBABILITIES = [1e-300, 1e-10, 0.25, 0.9999999999]
LOG_PROBABILITIES = [-1e300, -1e10, -1e-10, -1e-300]


def quantile_rows(name, params, solve):
    for log_p, values in ((False, PROBABILITIES), (True, LOG_PROBABILITIES)):
        for p in values:
            for lower_tail in (True, False):
                b = bracket(lambda q: solve(*log_tails_of(q, lower_tail, log_p)), p, log_p)
                emit(name, [p] + params + [lower_tail, log_p], b)


INVGAMMA_XS = [1e-300, 1e-10, 1.0, 1e10, 1e300, 1.7e308]
INVGAMMA_INTERVALS = [(0.0, 1e-300), (1e-300, 2e-300), (1e-10, 1e10), (1e300, 1.7e308),
                      (1e300, math.inf)]
NONLOCAL_OFFSETS = [1e-300, -1e-150, 1.0, -1e150, 1e300, -1.7e308]


def invgamma_laws():
    shapes = [1e-300, 1e-10, 0.5, 2.0, 1e20, 1e300]
    scales = [1e-300, 1e-10, 1.0, 1e10, 1e300]
    return [(a, s) for a in shapes for s in scales] + [(1.7e308, 1e10)]


def nonlocal_laws():
    laws = []
    for inverse in (False, True):
        dfs = [1e-300, 3.0, 1e20, 1e300] if inverse else [0.0]
        laws += [(m, tau, k, df, inverse) for m in (0.0, 1e300) for tau in (1e-300, 1.0, 1e300)
                 for k in (1, 2, 50) for df in dfs]
    return laws + [(0.0, 1.0, 1, 1e306, True)]


def invgamma_rows(law):
    a, s = law
    for x in INVGAMMA_XS:
        emit("invgamma_log_density", [x, a, s], [checked(ig_log_density, x, a, s)])
        for lower_tail in (True, False):
            lv = checked(ig_log_cdf, x, a, s, lower_tail)
            emit("invgamma_cdf", [x, a, s, lower_tail, True], [lv])
            emit("invgamma_cdf", [x, a, s, lower_tail, False], [plain(lv)])
    quantile_rows("invgamma_quantile", [a, s], lambda lo, up: ig_quantile(lo, up, a, s))
    for lo, hi in INVGAMMA_INTERVALS:
        emit("invgamma_log_interval_mass", [a, s, lo, hi], [checked(ig_log_mass, a, s, lo, hi)])
        for u in (0.25, 0.9):
            ends = ([(0.0, math.inf)] if lo <= 0 else []) + \
                   ([(hi, 0.0)] if hi == math.inf else [])
            b = bracket(lambda q: ig_truncated(q, a, s, lo, hi), u, False, ends)
            emit("invgamma_truncated_quantile", [u, a, s, lo, hi], b)


def nonlocal_rows(law):
    m, tau, k, df, inverse = law
    prefix = "invmoment" if inverse else "moment"
    params = [m, tau, float(k)] + ([df] if inverse else [])
    xs = [x for x in (m + o for o in NONLOCAL_OFFSETS) if x != m and math.isfinite(x)]
    for x in xs:
        emit(prefix + "_log_density", [x] + params,
             [checked(nl_log_density, x, m, tau, k, df, inverse)])
        for lower_tail in (True, False):
            lv = checked(nl_log_cdf, x, m, tau, k, df, inverse, lower_tail)
            emit(prefix + "_cdf", [x] + params + [lower_tail, True], [lv])
            emit(prefix + "_cdf", [x] + params + [lower_tail, False], [plain(lv)])
    # The location only shifts the quantiles; they are swept at 0.
    if m == 0.0:
        quantile_rows(prefix + "_quantile", params,
                      lambda lo, up: nl_quantile(lo, up, m, tau, k, df, inverse))
    intervals = [(m + 1e-300, m + 2e-300), (m - 1e300, m + 1.0), (m + 1e150, m + 1e300),
                 (m + 1e300, math.inf), (-math.inf, m - 1e-300)]
    for lo, hi in intervals:
        if not lo < hi:
            continue
        emit("nonlocal_log_interval_mass", [lo, hi] + [m, tau, float(k), df, inverse],
             [checked(nl_log_mass, lo, hi, m, tau, k, df, inverse)])
        for u in (0.25, 0.9):
            ends = [(e, inward) for e, inward in ((lo, math.inf), (hi, -math.inf))
                    if math.isinf(e)] + [(m, None)]
            b = bracket(lambda q: nl_truncated(q, lo, hi, m, tau, k, df, inverse), u, False, ends)
            emit("nonlocal_truncated_quantile",
                 [u, lo, hi] + [m, tau, float(k), df, inverse], b)


def law_rows(job):
    """The rows of one law (run in a worker process)."""
    mp.dps = DIGITS
    del ROWS[:]
    kind, law = job
    try:
        (invgamma_rows if kind == "invgamma" else nonlocal_rows)(law)
    except RuntimeError as e:
        raise RuntimeError("%s %r: %s" % (kind, law, e))
    return list(ROWS)


def main():
    import multiprocessing
    jobs = [("invgamma", law) for law in invgamma_laws()]
    jobs += [("nonlocal", law) for law in nonlocal_laws()]
    workers = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    rows = []
    with multiprocessing.Pool(workers) as pool:
        for i, law in enumerate(pool.imap(law_rows, jobs)):
            rows += law
            print("%d/%d laws" % (i + 1, len(jobs)), file=sys.stderr, flush=True)
    header = "# Generated by generate_extreme_sweep.py (mpmath %s, %d digits); do not edit." % (
        __import__("mpmath").__version__, DIGITS)
    with open("extreme_sweep.txt", "w") as f:
        f.write("\n".join([header] + rows) + "\n")


if __name__ == "__main__":
    sys.exit(main())
