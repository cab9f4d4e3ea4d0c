// Closed-form Cholesky factors of structured correlation matrices, one per
// draw of a correlation parameter rho: compound symmetry (every correlation
// rho) and the first-order Markov structure on increasing coordinates
// (correlation rho^|c_i - c_j|). No general factorisation is needed.

#include "r_api/argument_readers.h"
#include "r_api/routines.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

using quenmark::r_api::as_double_vector;

bool is_finite(double x) { return std::fabs(x) <= DBL_MAX; }

bool all_finite(double const *x, R_xlen_t n) {
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!is_finite(x[i])) return false;
    }
    return true;
}

// Entry (i, j) of draw d's factor in the (n, K, K) array.
struct FactorArray {
    double *out;
    std::uint64_t n;
    std::uint64_t K;
    std::uint64_t d;
    double &operator()(std::uint64_t i, std::uint64_t j) const { return out[d + i * n + j * n * K]; }
};

// Equicorrelation: rows below the first share their entries left of the
// diagonal column by column, with
//   L[i][i]^2 = (i rho + 1)(1 - rho) / ((i - 1) rho + 1),
//   L[i][j]   = rho sqrt((1 - rho) / (((j - 1) rho + 1)(j rho + 1))), 0 < j < i.
// The diagonal stays positive exactly for -1/(K - 1) < rho < 1.
void fill_compound_symmetry(FactorArray const &L, double rho) {
    std::uint64_t const K = L.K;
    double const one_minus = 1 - rho;
    L(1, 0) = rho;
    for (std::uint64_t i = 1; i < K; ++i) {
        double const di = static_cast<double>(i);
        double const d2 = ((di * rho + 1) * one_minus) / ((di - 1) * rho + 1);
        double const diagonal = std::sqrt(d2);
        if (d2 < 0 || !is_finite(diagonal) || diagonal <= 0) {
            Rf_error("Structured CS Cholesky factor has a non-positive or non-finite diagonal.");
        }
        L(i, i) = diagonal;
        if (i + 1 < K) {
            L(i + 1, 0) = rho;
            for (std::uint64_t j = 1; j <= i; ++j) {
                double const dj = static_cast<double>(j);
                L(i + 1, j) = std::sqrt(one_minus / (((dj - 1) * rho + 1) * (dj * rho + 1))) * rho;
            }
        }
    }
}

// First-order autoregression on irregular coordinates: row i is a times row
// i - 1 plus an innovation of variance v = 1 - a^2 with a = rho^g for the
// gap g. v is taken as -expm1(2 g log|rho|), which keeps its relative
// accuracy when a is close to 1, where 1 - a^2 would cancel.
void fill_markov(FactorArray const &L, double rho, double const *coordinates) {
    for (std::uint64_t i = 1; i < L.K; ++i) {
        double const g = coordinates[i] - coordinates[i - 1];
        if (!is_finite(g) || g <= 0) {
            Rf_error("Structured Markov Cholesky coordinates must have positive finite gaps.");
        }
        double a = 0;
        double v = 1;
        if (rho != 0) {
            double t;
            if (rho > 0) {
                t = g * std::log(std::fabs(rho));
                a = std::exp(t);
            } else {
                // rho^g is real only for integer gaps; its sign follows their parity.
                if (!(std::fabs(g) >= 4503599627370496.0 || std::floor(g) == g)) {
                    Rf_error(
                        "A negative structured Markov correlation requires integer coordinate "
                        "gaps.");
                }
                t = std::log(std::fabs(rho)) * g;
                a = std::exp(t);
                if (std::fmod(g, 2) != 0) a = -a;
            }
            double const e = std::expm1(t + t);
            if (!is_finite(e) || e >= 0) {
                Rf_error(
                    "Structured Markov Cholesky factor has a non-positive or non-finite "
                    "innovation variance.");
            }
            v = -e;
        }
        // Columns right of i - 1 are zero in row i - 1 and stay zero.
        for (std::uint64_t c = 0; c < i; ++c) L(i, c) = L(i - 1, c) * a;
        L(i, i) = std::sqrt(v);
    }
}

}  // namespace

extern "C" SEXP Quenmark_structured_cholesky(SEXP rho, SEXP coordinates, SEXP equicorrelation) {
    SEXP rho_real = as_double_vector(rho, "rho");
    SEXP coordinates_real = as_double_vector(coordinates, "coordinates");
    if (Rf_length(equicorrelation) != 1) {
        Rf_error("'%s' must be one logical value.", "equicorrelation");
    }
    int const flag = Rf_asLogical(equicorrelation);
    if (flag == NA_LOGICAL) Rf_error("'%s' must not be missing.", "equicorrelation");
    bool const compound_symmetry = flag != 0;

    std::uint64_t const n = static_cast<std::uint64_t>(XLENGTH(rho_real));
    if (n == 0) Rf_error("'rho' must contain at least one draw.");
    std::uint64_t const K = static_cast<std::uint64_t>(XLENGTH(coordinates_real));
    if (K == 0) Rf_error("'coordinates' must contain at least one value.");
    // n K K must stay an exact double; the first test keeps n K from
    // overflowing. The "dim" attribute is an integer vector, so n and K must
    // also be ints.
    std::uint64_t const q = (std::uint64_t{1} << 52) / K;
    if (q < n || q < n * K || n > INT_MAX || K > INT_MAX) {
        Rf_error("Structured Cholesky output dimensions exceed R's representable double-vector "
                 "length.");
    }
    double const *rho_values = REAL(rho_real);
    double const *coordinate_values = REAL(coordinates_real);
    if (!all_finite(rho_values, static_cast<R_xlen_t>(n))) {
        Rf_error("'rho' must contain only finite values.");
    }
    if (!all_finite(coordinate_values, static_cast<R_xlen_t>(K))) {
        Rf_error("'coordinates' must contain only finite values.");
    }

    SEXP result = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n * K * K)));
    double *out = REAL(result);
    std::fill(out, out + n * K * K, 0.0);
    for (std::uint64_t d = 0; d < n; ++d) {
        FactorArray const L{out, n, K, d};
        L(0, 0) = 1;
        if (K == 1) continue;
        if (compound_symmetry) {
            fill_compound_symmetry(L, rho_values[d]);
        } else {
            fill_markov(L, rho_values[d], coordinate_values);
        }
    }

    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(dim)[0] = static_cast<int>(n);
    INTEGER(dim)[1] = static_cast<int>(K);
    INTEGER(dim)[2] = static_cast<int>(K);
    Rf_setAttrib(result, R_DimSymbol, dim);
    UNPROTECT(4);
    return result;
}
