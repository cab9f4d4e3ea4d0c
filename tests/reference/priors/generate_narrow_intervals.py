#!/usr/bin/env python3
"""Reference values of nonlocal interval masses and truncated quantiles on
narrow intervals.

Run from this folder: python3 generate_narrow_intervals.py [worker processes, 4]
It writes narrow_intervals.txt with rows

  nonlocal_log_interval_mass lo hi location tau order df invmoment  log_mass slack
  nonlocal_truncated_quantile p lo hi location tau order df invmoment  x slack

(arguments as C99 hex floats, so that they are the exact doubles asked
about; answers as 25-digit decimals). Parameters are drawn at random (fixed
seed) over the whole double range for both priors: location, tau and df
with random exponents from -1022 to 1023, orders from 1 to 2^30. Half of the
intervals are one to eight doubles wide at a random place; the others lie at
a random distance from the location chosen so that log y falls within 60 of
the log of the gamma shape (the tails and the mode, far from the location
on the prior's own scale), with widths from 10^-0.5 to 10^-16 of that
distance. No interval contains the location.

On one side of the location the mass of [lo, hi] is half the Gamma(a, 1)
mass between the gamma arguments of its ends; with t = log y, t_lo the
smaller and y_lo = e^t_lo,
  log mass = log f(t_lo) - log 2 + log K,
  f(t) = e^(a t - e^t) / Gamma(a)    (the density of t),
  K = int_0^D exp((a - y_lo) s - y_lo (e^s - 1 - s)) ds,
where D = t_hi - t_lo is formed from the ends' distances d to the location
as 2 c log(1 + (hi - lo) / d_near), c = 1 for the moment prior and the order
for the inverse moment prior, so that it keeps its digits however narrow
the interval. K is integrated with mpmath's tanh-sinh quadrature over
pieces on which the integrand changes by a factor of at most e^4, from its
maximum outward until it has fallen by e^-200. The truncated quantile is the
x whose gamma offset s solves int_0^s = w K (w the fraction on the t_lo
side), by Newton steps inside the piece of the quadrature that holds it.
Each value is computed at 40 digits (more for large shapes) and confirmed at 55 (to 20 digits); where the tails can
be had from mpmath's incomplete gamma function, the mass is confirmed once
more as their difference. A case whose values do not settle is left out
(and reported when the script runs).

slack is the part of the answer that a double computation cannot resolve:
the change of the answer when the gamma arguments of both ends move by the
rounding of a computed log y, 4 units of 2^-53 times (2 c + |t| + 1),
taken from the derivative of the answer along such a move (analytic for the
mass, by a difference for the quantile). It is 0 where the answer does not
depend on such a move.
"""

import math
import random
import sys

from mpmath import mp, mpf

DIGITS = 40
CHECK_DIGITS = 55
SEED = 20270102
INTERVALS = 480
EPS = mpf(2) ** -53


def em(s):
    """e^s - 1 - s without the cancellation of the two terms near 0."""
    if abs(s) < mpf(1) / 2:
        term, total, k = s * s / 2, mpf(0), 2
        while True:
            total += term
            k += 1
            term = term * s / k
            if abs(term) <= mp.eps * abs(total) * mpf(10) ** -5:
                return total + term
    return mp.expm1(s) - s


class Piece:
    """One side of the location: [lo, hi], neither end the location.

    Positions in t are kept relative to the integrand's maximum (the anchor),
    where the quadrature starts, so that steps far below the width of the
    interval stay exact."""

    def __init__(self, lo, hi, m, tau, k, df, inverse):
        lo, hi, m, tau = mpf(lo), mpf(hi), mpf(m), mpf(tau)
        self.inverse = inverse
        self.c = mpf(k) if inverse else mpf(1)
        self.a = mpf(df) / (2 * k) if inverse else k + mpf(1) / 2
        self.right = lo > m
        near, far = (lo, hi) if self.right else (hi, lo)
        d_near, d_far = abs(near - m), abs(far - m)
        self.D = 2 * self.c * mp.log1p((hi - lo) / d_near)
        # t_lo is the near end for the moment prior, the far end otherwise.
        self.e_lo, self.d_lo = (far, d_far) if inverse else (near, d_near)
        self.e_hi, self.d_hi = (near, d_near) if inverse else (far, d_far)
        if inverse:
            self.t_lo = k * (mp.log(tau) - 2 * mp.log(d_far))
        else:
            self.t_lo = 2 * mp.log(d_near) - mp.log(2 * tau)
        self.prepare()

    def prepare(self):
        """Everything that follows from t_lo and D."""
        a, D = self.a, self.D
        y_lo = mp.exp(self.t_lo)
        top = mp.log(a) - self.t_lo
        if top <= 0:
            self.lo_offset, self.y_anchor = mpf(0), y_lo
        elif top >= D:
            self.lo_offset, self.y_anchor = D, mp.exp(self.t_lo + D)
        else:
            self.lo_offset, self.y_anchor = top, a
        # The ends relative to the anchor.
        self.s_lo, self.s_hi = -self.lo_offset, D - self.lo_offset
        t_anchor = self.t_lo + self.lo_offset
        self.log_f_anchor = a * t_anchor - self.y_anchor - mp.loggamma(a)
        self.knots = self.plan()
        parts = [self.integral(u, v) for u, v in zip(self.knots, self.knots[1:])]
        self.cumulative = [mpf(0)]
        for p in parts:
            self.cumulative.append(self.cumulative[-1] + p)
        self.K = self.cumulative[-1]

    def phi(self, s):
        return (self.a - self.y_anchor) * s - self.y_anchor * em(s)

    def slope(self, s):
        return self.a - self.y_anchor * mp.exp(s)

    def integral(self, u, v):
        return mp.quad(lambda s: mp.exp(self.phi(s)), [u, v])

    def plan(self):
        """Knots from the anchor outward, each step changing the log of the
        integrand by at most about 4, until it has fallen by 200 or the end."""
        knots = [mpf(0)]
        self.cut_low = self.cut_high = False
        for direction, end in ((1, self.s_hi), (-1, self.s_lo)):
            s = mpf(0)
            while (s < end if direction > 0 else s > end):
                y = self.y_anchor * mp.exp(s)
                h = 4 / (abs(self.slope(s)) + 2 * mp.sqrt(y) + 4 / self.D)
                # y changes by e^h over a step: at most by a factor e, or up
                # to y^(1/2) while it is far below 1.
                h = min(h, max(mpf(1), -mp.log(y) / 2) if y < 1 else mpf(1))
                s = min(s + h, end) if direction > 0 else max(s - h, end)
                knots.append(s)
                if self.phi(s) < -200 and s != end:
                    if direction > 0:
                        self.cut_high = True
                    else:
                        self.cut_low = True
                    break
        return sorted(set(knots))

    def log_mass(self):
        return self.log_f_anchor - mp.log(2) + mp.log(self.K)

    def log_mass_shift(self):
        """d log mass / d t of both ends."""
        upper = 0 if self.cut_high else mp.exp(self.phi(self.s_hi))
        lower = 0 if self.cut_low else mp.exp(self.phi(self.s_lo))
        return (upper - lower) / self.K

    def position(self, w):
        """s (from the anchor) with the fraction w of K below it."""
        target = w * self.K
        j = max(i for i, c in enumerate(self.cumulative) if c <= target)
        j = min(j, len(self.knots) - 2)
        u, v = self.knots[j], self.knots[j + 1]
        rest = target - self.cumulative[j]
        s = u + (v - u) * rest / (self.cumulative[j + 1] - self.cumulative[j])
        for _ in range(100):
            g = self.integral(u, s) - rest
            step = g / mp.exp(self.phi(s))
            s_new = min(max(s - step, u), v)
            if s_new == s or abs(s_new - s) <= mp.eps * 10 * max(abs(s_new - u), abs(s_new)):
                return s_new
            s = s_new
        raise RuntimeError("no convergence")

    def x_at(self, s):
        side = 1 if self.right else -1
        if s - self.s_lo <= self.s_hi - s:
            off = s - self.s_lo
            dlogd = -off / (2 * self.c) if self.inverse else off / 2
            return self.e_lo + side * self.d_lo * mp.expm1(dlogd)
        off = self.s_hi - s
        dlogd = off / (2 * self.c) if self.inverse else -off / 2
        return self.e_hi + side * self.d_hi * mp.expm1(dlogd)

    def quantile(self, p):
        # p is measured from lo; the t_lo end is lo when (right) == (not inverse).
        from_lo = self.right != self.inverse
        w = mpf(p) if from_lo else 1 - mpf(p)
        return self.x_at(self.position(w))


def hexf(v):
    if isinstance(v, bool):
        return "1" if v else "0"
    return float(v).hex()


def dec(v):
    v = mpf(v)
    if mp.isinf(v):
        return "inf" if v > 0 else "-inf"
    if v == 0:
        return "0"
    if abs(v) > mpf("1e400"):
        return "inf" if v > 0 else "-inf"
    return mp.nstr(v, 25)


def agree(a, b, digits=20):
    if abs(a) > mpf("1e400") and abs(b) > mpf("1e400") and a * b > 0:
        return True  # both the same infinity as doubles
    return abs(a - b) <= mpf(10) ** -digits * max(abs(b), 1)


def rounding_move(piece):
    t = max(abs(piece.t_lo), abs(piece.t_lo + piece.D))
    return 4 * EPS * (2 * piece.c + t + 1)


def tail_difference(piece):
    """The mass as a difference of incomplete gamma functions, where mpmath
    can form them: None elsewhere."""
    a, y1 = piece.a, mp.exp(piece.t_lo)
    if not (mpf("1e-20") < y1 < mpf("1e4") and mpf("1e-3") < a < mpf("1e4")):
        return None
    with mp.extradps(int(-mp.log10(piece.D)) + 20 if piece.D < 1 else 20):
        y2 = y1 * mp.exp(piece.D)
        g = mp.gammainc(a, y1, y2, regularized=True)
        return mp.log(g) - mp.log(2)


def rows_of(case):
    lo, hi, m, tau, k, df, inverse, p = case
    args = [lo, hi, m, tau, float(k), df, inverse]
    results = []
    # Near the mode of a large shape the law is 1 / sqrt(a) wide in t, and
    # the ends' places on it need that many more digits.
    a = df / (2 * k) if inverse else k + 0.5
    extra = int(math.log10(1 + math.sqrt(a)) + math.log10(1 + k)) + 1
    for dps in (DIGITS + extra, CHECK_DIGITS + extra):
        mp.dps = dps
        piece = Piece(lo, hi, m, tau, k, df, inverse)
        mass = piece.log_mass()
        slack_mass = abs(piece.log_mass_shift()) * rounding_move(piece)
        x = piece.quantile(p)
        # The quantile of the law moved by the rounding of log y.
        moved = Piece(lo, hi, m, tau, k, df, inverse)
        h = mpf(10) ** -(dps // 2)
        moved.t_lo += h
        moved.prepare()
        slack_x = abs(moved.quantile(p) - x) / h * rounding_move(piece)
        results.append((mass, slack_mass, x, slack_x, piece))
    (mass, slack_mass, x, slack_x, piece), (mass2, _, x2, _, _) = results
    if not agree(mass, mass2) or not (abs(x - x2) <= mpf(10) ** -22 * abs(x2)):
        raise RuntimeError("unstable reference %r: %s %s, %s %s" % (case, mass, mass2, x, x2))
    mp.dps = CHECK_DIGITS
    other = tail_difference(piece)
    if other is not None and not agree(other, mass2, 18):
        raise RuntimeError("quadrature and tails disagree %r: %s %s" % (case, mass2, other))
    mp.dps = DIGITS
    return ["nonlocal_log_interval_mass " + " ".join(hexf(v) for v in args) + " " +
            dec(mass) + " " + mp.nstr(slack_mass, 3),
            "nonlocal_truncated_quantile " + " ".join(hexf(v) for v in [p] + args) + " " +
            dec(x) + " " + mp.nstr(slack_x, 3)]


def settled_rows_of(case):
    """The rows of a case, or None when its reference does not settle
    (the quadrature missing the narrow peak of a huge shape at one of the
    two precisions): such cases are left out rather than guessed."""
    try:
        return rows_of(case)
    except RuntimeError as e:
        print("left out: %s" % e, file=sys.stderr)
        return None


def random_magnitude(rng):
    return math.ldexp(1 + rng.getrandbits(52) / 2.0 ** 52, rng.randint(-1022, 1023))


def random_case(rng):
    """One case, or None when the draw gives no usable interval."""
    inverse = rng.random() < 0.5
    m = 0.0 if rng.random() < 0.2 else random_magnitude(rng) * rng.choice((-1, 1))
    tau = random_magnitude(rng)
    k = int(2 ** rng.uniform(0, 30)) if rng.random() < 0.5 else rng.randint(1, 5)
    k = max(k, 1)
    df = random_magnitude(rng) if inverse else 0.0
    side = rng.choice((-1, 1))
    if rng.random() < 0.5:
        lo = random_magnitude(rng) * rng.choice((-1, 1))
        width_ulps = rng.choice((1, 1, 1, 2, 3, 5, 8))
        hi = lo
        for _ in range(width_ulps):
            hi = math.nextafter(hi, math.inf)
    else:
        mp.dps = 30
        a = mpf(df) / (2 * k) if inverse else k + mpf(1) / 2
        t = mp.log(a) + rng.uniform(-60, 60)
        if inverse:
            d = mp.exp(mp.log(mpf(tau)) / 2 - t / (2 * k))
        else:
            d = mp.exp((mp.log(2 * mpf(tau)) + t) / 2)
        if not mpf("1e-300") < d < mpf("1e300"):
            return None
        x = float(mpf(m) + side * d)
        width = float(d * mpf(10) ** -rng.uniform(0.5, 16))
        lo, hi = (x, x + width) if rng.random() < 0.5 else (x - width, x)
        if not lo < hi:
            hi = math.nextafter(lo, math.inf)
    if not (math.isfinite(lo) and math.isfinite(hi)) or lo <= m <= hi:
        return None
    r = rng.random()
    p = rng.random() if r < 0.8 else (10 ** -rng.uniform(1, 12) if r < 0.9 else
                                      1 - 10 ** -rng.uniform(1, 12))
    return lo, hi, m, tau, k, df, inverse, p


def cases():
    rng = random.Random(SEED)
    out = []
    while len(out) < INTERVALS:
        c = random_case(rng)
        if c is not None:
            out.append(c)
    return out


def main():
    import multiprocessing
    workers = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    rows = []
    dropped = 0
    all_cases = cases()
    with multiprocessing.Pool(workers) as pool:
        for i, r in enumerate(pool.imap(settled_rows_of, all_cases, chunksize=4)):
            if r is None:
                dropped += 1
            else:
                rows += r
            if (i + 1) % 40 == 0:
                print("%d/%d intervals" % (i + 1, len(all_cases)), file=sys.stderr, flush=True)
    print("%d intervals whose reference did not settle were left out" % dropped, file=sys.stderr)
    header = ("# Generated by generate_narrow_intervals.py (mpmath %s, %d digits confirmed at %d); "
              "do not edit." % (__import__("mpmath").__version__, DIGITS, CHECK_DIGITS))
    with open("narrow_intervals.txt", "w") as f:
        f.write("\n".join([header] + rows) + "\n")


if __name__ == "__main__":
    sys.exit(main())
