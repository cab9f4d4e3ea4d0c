#!/usr/bin/env python3
"""Reference values of the priors at random parameters over the whole double range.

Run from this folder: python3 generate_whole_range.py [worker processes, 4]
It writes whole_range.txt. The draws are fixed by SEED; a run takes about a
minute on four processes.

Parameters are drawn at random over the whole double range: magnitudes
log-uniform from the smallest subnormal to the largest double, locations
with random signs (a quarter of them 0), orders mostly small (1 to 10) but
also up to 2^60 and up to the largest double, df and shapes as any positive
double. A few laws (15% of the inverse gamma's, 10% of the moment prior's)
take a shape or order above 2^1000 with y between a / 2 and 20 a, mostly
beyond the double range. Arguments of the densities and distribution functions are drawn
both at random and where the gamma variable lies near the bulk of its law;
probabilities of the quantiles both linear (next to 0, next to 1, or
anywhere) and on the log scale (from -1e-320 to -1e308). Many quantiles of
the nonlocal priors lie closer to their location than half its ulp, so that
their exact value rounds onto the location.

Each row holds an envelope [low, high] instead of one value: the exact
answers when the input is moved by one unit in the last place, so that a
result inside it (up to the small relative allowance of the test) is the
exact answer of an input indistinguishable from the given one:
  - densities and distribution functions: log y of the gamma variable moved
    by +-u (inverse gamma), +-2u (moment prior: the square of x - location)
    and +-2ku (inverse moment prior: the power k), with u = 2^-52, which
    covers the rounding of the difference x - location and of the ratios
    that form y;
  - quantiles: the log of the smaller tail probability (log min(p, 1 - p),
    or for a log probability p itself or log(1 - e^p), whichever is below
    -ln 2: the log the code rounds and inverts) moved by one relative unit
    2^-52.
Where the answer is well conditioned the envelope is a few ulps wide;
where it is ill conditioned (huge shapes, y next to the shape, orders such
that y = r^k) it is as wide as the input's own rounding makes it.

Exact values: the gamma tails of generate_extreme_sweep.py (mpmath's
incomplete gamma, power and asymptotic series, Temme's uniform expansion),
with two changes: Temme's expansion from shape 1e8 on (there its first
omitted term is below 1e-19 relative), and from 1e3 to 1e8 the power series
of P (below the shape) or Legendre's continued fraction of Q (above it)
summed here, where mpmath's own series give up. Values at 60 digits are
confirmed at 100 (checked()); quantiles are solved by bracketing the exact
tail (log_quantile of generate_extreme_sweep.py).

Row format: the function names and argument orders of generate_priors.py
(arguments written as hex floats, flags 0/1), then low and high.
"""

import math
import random
import sys

from mpmath import mp, mpf

import generate_extreme_sweep as sweep

SEED = 20270102
LAWS_PER_FAMILY = int(__import__("os").environ.get("LAWS", 160))
DIGITS = 60
TEMME_SHAPE = mpf("1e8")
MID_SHAPE = mpf("1e3")
UNIT = mpf(2) ** -52

original_log_tails = sweep.log_tails


def mid_log_tails(a, t):
    """1e3 <= a < 1e8: the series of P below the shape, the continued
    fraction of Q above it; the other tail as the complement."""
    y = mp.exp(t)
    log_front = a * t - y - mp.loggamma(a)
    if y <= a:
        # P = y^a e^-y / Gamma(a + 1) 1F1(1; a + 1; y)
        s = mp.hyp1f1(1, a + 1, y, maxterms=10 ** 8)
        lp = log_front - mp.log(a) + mp.log(s)
        return lp, sweep.log1mexp(lp)
    # Q = y^a e^-y / Gamma(a) K, K = 1 / (y + 1 - a - 1 (1 - a) / (y + 3 - a - ...))
    tiny = mpf(10) ** (-3 * mp.dps)
    b = y + 1 - a
    c, d = 1 / tiny, 1 / b
    h, i = d, 0
    while True:
        i += 1
        an = -i * (i - a)
        b += 2
        d = an * d + b
        d = tiny if abs(d) < tiny else d
        c = b + an / c
        c = tiny if abs(c) < tiny else c
        d = 1 / d
        delta = d * c
        h *= delta
        if abs(delta - 1) < mp.eps * 1e-5:
            break
    lq = log_front + mp.log(h)
    return sweep.log1mexp(lq), lq


def log_tails(a, t):
    a, t = mpf(a), mpf(t)
    if mp.isinf(t):
        return original_log_tails(a, t)
    if a >= TEMME_SHAPE:
        # y / a - 1 is of order a^-1/2 in the body: digits to spare for it,
        # or the bracketing of a quantile stalls on rounding noise.
        with mp.extradps(int(mp.log10(a)) + 10):
            lp, lq = sweep.temme_log_tails(a, t)
        return +lp, +lq
    if a >= MID_SHAPE and mp.log(mpf(1) / 4) < t < mp.log(200 + 4 * a):
        return mid_log_tails(a, t)
    return original_log_tails(a, t)


original_log_quantile = sweep.log_quantile


def log_quantile(a, log_lower, log_upper):
    """As the sweep's solver, but from shape 1e8 on solved in z = (log y -
    log a) a^(1/2), the scale on which the tails move: in log y itself the
    tail is a step of width a^-1/2 that regula falsi cannot resolve."""
    a = mpf(a)
    if a < TEMME_SHAPE:
        return original_log_quantile(a, log_lower, log_upper)
    use_lower = log_lower <= log_upper
    target = log_lower if use_lower else log_upper
    log_a, root_a = mp.log(a), mp.sqrt(a)
    tolerance = mpf(10) ** (-(mp.dps - 5))

    def t_of(z):
        return log_a + z / root_a

    def excess(z):
        lp, lq = log_tails(a, t_of(z))
        return (lp - target) if use_lower else (target - lq)

    lo, hi = mpf(-1), mpf(1)
    f_lo, f_hi = excess(lo), excess(hi)
    while f_lo > 0:
        hi, f_hi = lo, f_lo
        lo *= 2
        f_lo = excess(lo)
    while f_hi < 0:
        lo, f_lo = hi, f_hi
        hi *= 2
        f_hi = excess(hi)
    side = 0
    for i in range(3000):
        if i % 4 == 3:
            z = (lo + hi) / 2  # a bisection now and then: steps of bounded count
        else:
            z = (lo * f_hi - hi * f_lo) / (f_hi - f_lo)
            if not lo < z < hi:
                z = (lo + hi) / 2
        f = excess(z)
        if f == 0:
            return t_of(z)
        if f < 0:
            lo, f_lo = z, f
            if side < 0:
                f_hi /= 2
            side = -1
        else:
            hi, f_hi = z, f
            if side > 0:
                f_lo /= 2
            side = 1
        t = t_of(z)
        if t_of(hi) - t_of(lo) <= tolerance * max(1, abs(t)):
            return t
    raise RuntimeError("no convergence: a %s, log tails %s %s" % (
        a, mp.nstr(log_lower, 10), mp.nstr(log_upper, 10)))


# The sweep's priors and quantile solver find these by name.
sweep.log_tails = log_tails
sweep.log_quantile = log_quantile


# --- random doubles -----------------------------------------------------------

def magnitude(rng, low=-1074.0, high=1024.0):
    """A positive double, log2 uniform in [low, high)."""
    while True:
        e = rng.uniform(low, high)
        k = math.floor(e)
        v = math.ldexp(2.0 ** (e - k), k)
        if 0 < v < math.inf:
            return v


def signed(rng, v):
    return v if rng.random() < 0.5 else -v


def to_double(v):
    """The double nearest the mpf v (0 or +-inf beyond the range)."""
    with mp.workdps(30):
        if abs(v) > mpf("1e400"):
            return math.inf if v > 0 else -math.inf
        if abs(v) < mpf("1e-400"):
            return 0.0
        return float(v)


def order(rng):
    r = rng.random()
    if r < 0.6:
        return float(rng.randint(1, 10))
    if r < 0.85:
        return float(math.floor(magnitude(rng, 0, 60)))
    return magnitude(rng, 53, 1024)


def location(rng):
    return 0.0 if rng.random() < 0.25 else signed(rng, magnitude(rng))


def log_y_near_bulk(rng, a):
    """A log y from the body to the far tails of Gamma(a, 1)."""
    a = mpf(a)
    spread = 10 ** mpf(rng.uniform(-16, 3))
    if a >= 1:
        return mp.log(a) + (1 if rng.random() < 0.5 else -1) * spread / mp.sqrt(a) * 3
    # Small shapes: P(a, y) ~ y^a / Gamma(a + 1), so log y runs on the scale 1 / a.
    return (1 if rng.random() < 0.3 else -1) * spread / a


def probability(rng):
    """(p, log_p flag): linear p anywhere, next to 0 or next to 1, or a log p."""
    r = rng.random()
    if r < 0.2:
        return rng.random() or 0.5, False
    if r < 0.4:
        return magnitude(rng, -1074, -1), False
    if r < 0.6:
        return 1 - magnitude(rng, -53, -2), False
    return -magnitude(rng, -1074, 1024) if rng.random() < 0.3 else -magnitude(rng, -60, 40), True


# --- envelopes ----------------------------------------------------------------

def envelope(f, width, peak=None):
    """The least and largest of f over [-width, width], f monotonic there
    except for a maximum at the shift peak (a density's mode); each value
    confirmed at more digits."""
    shifts = [mpf(-width), mpf(0), mpf(width)]
    if peak is not None and abs(peak) < width:
        shifts.append(peak)
    values = [sweep.checked(f, h) for h in shifts]
    return min(values), max(values)


ROWS = []


def hexed(v):
    if isinstance(v, bool):
        return "1" if v else "0"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return float(v).hex()


SKIPPED = []


def emit(name, args, make_envelope):
    """One row; a case whose reference the solver cannot settle is left out
    (and counted), never written with an unconfirmed value."""
    try:
        low_high = make_envelope()
    except RuntimeError as e:
        SKIPPED.append("%s %s: %s" % (name, " ".join(hexed(a) for a in args), str(e)[:200]))
        return
    ROWS.append(" ".join([name] + [hexed(a) for a in args] + [sweep.fmt(v) for v in low_high]))


def plain(log_v):
    return sweep.plain(log_v)


def quantile_envelope(solve, p, lower_tail, log_p):
    """solve(log_lower, log_upper) with the log of the smaller tail moved by
    one relative unit: the code inverts that log (log p or log(1 - p), or
    log1mexp of a log p above -ln 2), rounded to a double."""
    p = mpf(p)
    if log_p:
        given = p
        smaller = p if p < -mp.log(2) else sweep.log1mexp(p)
    else:
        given = mp.log(p)
        smaller = mp.log(min(p, 1 - p))
    # Whether the smaller tail is the lower one.
    smaller_is_lower = (smaller == given) == lower_tail

    def at(shift):
        ls = smaller * (1 - shift)
        other = sweep.log1mexp(ls)
        return solve(ls, other) if smaller_is_lower else solve(other, ls)
    return envelope(at, UNIT)


# --- the families -------------------------------------------------------------

def huge_shape_log_y(rng, a):
    """A log y from a / 2 to 20 a: for a shape above 1e300 mostly beyond
    the double range, where log y alone would not resolve the tails."""
    return mp.log(a) + rng.uniform(-0.7, 3)


def invgamma_rows(rng):
    a, s = magnitude(rng), magnitude(rng)
    huge = rng.random() < 0.15
    if huge:
        a = magnitude(rng, 1000, 1024)
    t = huge_shape_log_y(rng, a) if huge else log_y_near_bulk(rng, a)
    xs = [to_double(mpf(s) * mp.exp(-t)), magnitude(rng)]
    for i, x in enumerate(xs):
        if not 0 < x < math.inf:
            continue
        t0 = sweep.ig_log_y(x, s)
        if i == 0:
            # The density of log y peaks at y = a.
            peak = mp.log(a) - t0
            emit("invgamma_log_density", [x, a, s],
                 lambda: envelope(lambda h: ig_density(x, a, s, h), UNIT, peak))
        lower_tail, log_p = rng.random() < 0.5, rng.random() < 0.5

        def cdf(h):
            lp, lq = log_tails(a, t0 + h)
            v = lq if lower_tail else lp
            return v if log_p else plain(v)
        emit("invgamma_cdf", [x, a, s, lower_tail, log_p], lambda: envelope(cdf, UNIT))
    for _ in range(2):
        p, log_p = probability(rng)
        lower_tail = rng.random() < 0.5
        emit("invgamma_quantile", [p, a, s, lower_tail, log_p],
             lambda: quantile_envelope(lambda lo, up: sweep.ig_quantile(lo, up, a, s), p, lower_tail,
                               log_p))


def ig_density(x, a, s, h):
    """log of y^a e^-y / Gamma(a) / x at log y = log(s / x) + h (terms as
    large as a log y cancel: digits to spare for them)."""
    a = mpf(a)
    with mp.extradps(sweep.digits_for(a)):
        t = sweep.ig_log_y(x, s) + h
        v = a * t - mp.exp(t) - mp.loggamma(a) - mp.log(mpf(x))
    return +v


def nl_density(x, m, tau, k, df, inverse, h):
    """The nonlocal log density at log y moved by h: half the gamma density
    of y times |dy/dx|, that is y g(y) / |x - m| (times k for the inverse
    prior)."""
    with mp.extradps(sweep.digits_for(max(k, mpf(df)))):
        a = sweep.shape_of(k, df, inverse)
        t = sweep.nl_log_y(x, m, tau, k, inverse) + h
        v = a * t - mp.exp(t) - mp.loggamma(a) - mp.log(abs(mpf(x) - mpf(m)))
        if inverse:
            v += mp.log(k)
    return +v


def nonlocal_rows(rng, inverse):
    m, tau, k = location(rng), magnitude(rng), order(rng)
    df = magnitude(rng) if inverse else 0.0
    huge = not inverse and rng.random() < 0.1
    if huge:
        k = magnitude(rng, 1000, 1024)
    a = sweep.shape_of(k, df, inverse)
    params = [m, tau, k] + ([df] if inverse else [])
    prefix = "invmoment" if inverse else "moment"
    width = 2 * k * UNIT if inverse else 2 * UNIT
    t_bulk = huge_shape_log_y(rng, a) if huge else log_y_near_bulk(rng, a)
    side = 1 if rng.random() < 0.5 else -1
    distance = (mp.exp(mp.log(mpf(tau)) / 2 - t_bulk / (2 * k)) if inverse
                else mp.exp((mp.log(2 * mpf(tau)) + t_bulk) / 2))
    xs = [to_double(mpf(m) + side * distance), to_double(mpf(m) + signed(rng, magnitude(rng)))]
    for i, x in enumerate(xs):
        if not math.isfinite(x) or x == m:
            continue
        t0 = sweep.nl_log_y(x, m, tau, k, inverse)
        if i == 0:
            # In log y the density peaks at y = a - 1/2 (moment) or a + 1/(2k).
            peak = mp.log(a + 1 / (2 * mpf(k)) if inverse else a - mpf(1) / 2) - t0
            emit(prefix + "_log_density", [x] + params,
                 lambda: envelope(lambda h: nl_density(x, m, tau, k, df, inverse, h), width, peak))
        lower_tail, log_p = rng.random() < 0.5, rng.random() < 0.5
        outer = lower_tail == (x < m)

        def cdf(h):
            lp, lq = log_tails(a, t0 + h)
            log_t = lp if inverse else lq
            v = log_t - mp.log(2) if outer else sweep.log1mexp(log_t - mp.log(2))
            return v if log_p else plain(v)
        emit(prefix + "_cdf", [x] + params + [lower_tail, log_p], lambda: envelope(cdf, width))
    for _ in range(2):
        p, log_p = probability(rng)
        if (not log_p and p == 0.5) or (log_p and p == -math.log(2)):
            continue
        lower_tail = rng.random() < 0.5
        emit(prefix + "_quantile", [p] + params + [lower_tail, log_p],
             lambda: quantile_envelope(lambda lo, up: sweep.nl_quantile(lo, up, m, tau, k, df, inverse),
                               p, lower_tail, log_p))


def family_rows(job):
    """The rows of one law (run in a worker process)."""
    family, i = job
    mp.dps = DIGITS
    del ROWS[:]
    del SKIPPED[:]
    rng = random.Random("%d %s %d" % (SEED, family, i))
    try:
        if family == "invgamma":
            invgamma_rows(rng)
        else:
            nonlocal_rows(rng, family == "invmoment")
    except RuntimeError as e:
        raise RuntimeError("%s %d: %s" % (family, i, e))
    return list(ROWS), list(SKIPPED)


def main():
    import multiprocessing
    jobs = [(f, i) for f in ("invgamma", "moment", "invmoment") for i in range(LAWS_PER_FAMILY)]
    workers = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    rows, skipped = [], []
    with multiprocessing.Pool(workers) as pool:
        for n, (law, left_out) in enumerate(pool.imap(family_rows, jobs)):
            rows += law
            skipped += left_out
            if (n + 1) % 30 == 0:
                print("%d/%d laws" % (n + 1, len(jobs)), file=sys.stderr, flush=True)
    header = ("# Generated by generate_whole_range.py (mpmath %s, %d digits, seed %d); "
              "do not edit." % (__import__("mpmath").__version__, DIGITS, SEED))
    with open("whole_range.txt", "w") as f:
        f.write("\n".join([header] + rows) + "\n")
    print("%d rows, %d cases left out:" % (len(rows), len(skipped)), file=sys.stderr)
    for s in skipped:
        print("  " + s, file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
