#!/usr/bin/env python3
"""Reference values for the LKJ geometry tests, computed with mpmath at 60
significant digits and printed to 17 (enough to pin a double).

cholesky.txt:    K m u[1..m] L[1..K*K]   (L row-major, lower triangular)
log_density.txt: n u[1..n] alpha[1..n] log_density

The factor is built from the partial correlations z = 2u - 1 directly:
L[r][c] = z(r,c) * sqrt(prod_{c'<c} (1 - z(r,c')^2)), L[r][r] = the remaining
root, which is the construction the library implements with a different
floating-point evaluation order.

Run: python3 generate.py   (writes both files next to this script)
"""
import os
import mpmath as mp

mp.mp.dps = 60
HERE = os.path.dirname(os.path.abspath(__file__))


def fmt(x):
    return mp.nstr(x, 17, min_fixed=1, max_fixed=0) if x != 0 else "0"


def factor(u, K):
    L = [[mp.mpf(0)] * K for _ in range(K)]
    L[0][0] = mp.mpf(1)
    t = 0
    for r in range(1, K):
        rest = mp.mpf(1)
        for c in range(r):
            z = 2 * mp.mpf(u[t]) - 1
            t += 1
            L[r][c] = z * mp.sqrt(rest)
            rest *= 1 - z * z
        L[r][r] = mp.sqrt(rest)
    return [x for row in L for x in row]


def log_beta_density(u, a):
    u, a = mp.mpf(u), mp.mpf(a)
    return (a - 1) * mp.log(u) + (a - 1) * mp.log1p(-u) - mp.log(mp.beta(a, a))


# u values are exact binary fractions or short decimals, read by C++ strtod
# to the same doubles that mpmath converts here.
CHOLESKY_CASES = [
    (2, ["0.75"]),
    (2, ["1e-12"]),
    (3, ["0.9", "0.2", "0.65"]),
    (4, ["0.1", "0.35", "0.5", "0.999", "0.42", "0.001"]),
    (5, ["0.3", "0.6", "0.7", "0.05", "0.95", "0.5", "0.81", "0.12", "0.44", "0.66"]),
]

LOG_DENSITY_CASES = [
    (["0.5", "0.5", "0.5"], ["1", "1", "1"]),
    (["0.25", "0.9", "0.01"], ["2.5", "0.5", "3"]),
    (["1e-300", "0.999999"], ["0.01", "40"]),
]


def main():
    with open(os.path.join(HERE, "cholesky.txt"), "w") as out:
        for K, u in CHOLESKY_CASES:
            u_values = [mp.mpf(float(x)) for x in u]  # the doubles the test uses
            L = factor(u_values, K)
            out.write(" ".join([str(K), str(len(u))] + u + [fmt(x) for x in L]) + "\n")
    with open(os.path.join(HERE, "log_density.txt"), "w") as out:
        for u, alpha in LOG_DENSITY_CASES:
            total = mp.fsum(log_beta_density(mp.mpf(float(x)), mp.mpf(float(a)))
                            for x, a in zip(u, alpha))
            out.write(" ".join([str(len(u))] + u + alpha + [fmt(total)]) + "\n")


if __name__ == "__main__":
    main()
