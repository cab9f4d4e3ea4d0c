// Closed-form Cholesky factors of structured correlation matrices, one per
// draw of a correlation parameter rho: compound symmetry (every correlation
// rho) and the first-order Markov structure on increasing coordinates
// (correlation rho^|c_i - c_j|). No general factorisation is needed.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include <R_ext/Utils.h>

#include "numeric/double_classes.h"

#include <R_ext/Utils.h>
#include "r_api/argument_readers.h"
#include "r_api/routines.h"

namespace {

using quenmark::is_finite;
using quenmark::r_api::as_double_vector;

bool all_finite(double const *x, R_xlen_t n) {
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!is_finite(x[i])) return false;
    }
    return true;
}

// Draws are filled in blocks of consecutive draws, row by row and entry by
// entry, so that every store of the inner loop goes to the next draw of the
// same entry, which is the next double of the (n, K, K) array. Filled draw by
// draw, the entries of one factor lie n doubles apart and every store would
// touch a fresh cache line. The arithmetic of every entry is the same in
// either order.
constexpr std::uint64_t block_size = 256;

// A large factor takes long even for one block of draws: R may act on an
// interrupt or a time limit between rows. A long jump from there is safe, as
// only R's own memory and plain arrays are held.
constexpr std::uint64_t rows_between_checks = 64;

// Draws first, ..., first + count - 1 of the (n, K, K) result.
struct Block {
    double *out;
    std::uint64_t n;
    std::uint64_t K;
    std::uint64_t first;
    std::uint64_t count;
    // Entry (i, j) of the block's first draw; the block's draws follow it.
    double *entry(std::uint64_t i, std::uint64_t j) const {
        return out + first + i * n + j * n * K;
    }
};

char const cs_diagonal_message[] =
    "Structured CS Cholesky factor has a non-positive or non-finite diagonal.";

// Equicorrelation: rows below the first share their entries left of the
// diagonal column by column, with
//   L[i][i]^2 = (i rho + 1)(1 - rho) / ((i - 1) rho + 1),
//   L[i][j]   = rho sqrt((1 - rho) / (((j - 1) rho + 1)(j rho + 1))), 0 < j < i.
// The diagonal stays positive exactly for -1/(K - 1) < rho < 1. Every
// failure has the same message, so the order in which draws are checked
// does not show.
void fill_compound_symmetry(Block const &L, double const *rho) {
    std::uint64_t const K = L.K;
    double *below = L.entry(1, 0);
    for (std::uint64_t b = 0; b < L.count; ++b) below[b] = rho[b];
    for (std::uint64_t i = 1; i < K; ++i) {
        if (i % rows_between_checks == 0) R_CheckUserInterrupt();
        double const di = static_cast<double>(i);
        double *diagonal = L.entry(i, i);
        for (std::uint64_t b = 0; b < L.count; ++b) {
            double const d2 = ((di * rho[b] + 1) * (1 - rho[b])) / ((di - 1) * rho[b] + 1);
            double const root = std::sqrt(d2);
            if (d2 < 0 || !is_finite(root) || root <= 0) Rf_error("%s", cs_diagonal_message);
            diagonal[b] = root;
        }
        if (i + 1 < K) {
            double *first_column = L.entry(i + 1, 0);
            for (std::uint64_t b = 0; b < L.count; ++b) first_column[b] = rho[b];
            for (std::uint64_t j = 1; j <= i; ++j) {
                double const dj = static_cast<double>(j);
                double *column = L.entry(i + 1, j);
                for (std::uint64_t b = 0; b < L.count; ++b) {
                    column[b] =
                        std::sqrt((1 - rho[b]) / (((dj - 1) * rho[b] + 1) * (dj * rho[b] + 1))) *
                        rho[b];
                }
            }
        }
    }
}

enum MarkovStatus { MARKOV_OK, MARKOV_GAP, MARKOV_INTEGER_GAP, MARKOV_VARIANCE };

// First-order autoregression on irregular coordinates: row i is a times row
// i - 1 plus an innovation of variance v = 1 - a^2 with a = rho^g for the
// gap g. v is taken as -expm1(2 g log|rho|), which keeps its relative
// accuracy when a is close to 1, where 1 - a^2 would cancel.
MarkovStatus markov_row(double rho, double g, double *a, double *v) {
    if (!is_finite(g) || g <= 0) return MARKOV_GAP;
    *a = 0;
    *v = 1;
    if (rho == 0) return MARKOV_OK;
    double t;
    if (rho > 0) {
        t = g * std::log(std::fabs(rho));
        *a = std::exp(t);
    } else {
        // rho^g is real only for integer gaps; its sign follows their parity.
        if (!quenmark::is_whole_number(g)) {
            return MARKOV_INTEGER_GAP;
        }
        t = std::log(std::fabs(rho)) * g;
        *a = std::exp(t);
        if (std::fmod(g, 2) != 0) *a = -*a;
    }
    double const e = std::expm1(t + t);
    if (!is_finite(e) || e >= 0) return MARKOV_VARIANCE;
    *v = -e;
    return MARKOV_OK;
}

// Raises the error of the first failing draw, row by row within the draw:
// the failure the block met first may belong to a later draw.
[[noreturn]] void raise_first_markov_error(Block const &L, double const *rho,
                                           double const *coordinates) {
    for (std::uint64_t b = 0; b < L.count; ++b) {
        for (std::uint64_t i = 1; i < L.K; ++i) {
            double a, v;
            switch (markov_row(rho[b], coordinates[i] - coordinates[i - 1], &a, &v)) {
                case MARKOV_OK:
                    break;
                case MARKOV_GAP:
                    Rf_error(
                        "Structured Markov Cholesky coordinates must have positive finite gaps.");
                case MARKOV_INTEGER_GAP:
                    Rf_error(
                        "A negative structured Markov correlation requires integer coordinate "
                        "gaps.");
                case MARKOV_VARIANCE:
                    Rf_error(
                        "Structured Markov Cholesky factor has a non-positive or non-finite "
                        "innovation variance.");
            }
        }
    }
    // Not reached: the caller saw a failure in this block.
    Rf_error("Structured Markov Cholesky factor could not be computed.");
}

void fill_markov(Block const &L, double const *rho, double const *coordinates) {
    double a[block_size], root_v[block_size];
    for (std::uint64_t i = 1; i < L.K; ++i) {
        if (i % rows_between_checks == 0) R_CheckUserInterrupt();
        double const g = coordinates[i] - coordinates[i - 1];
        for (std::uint64_t b = 0; b < L.count; ++b) {
            double v;
            if (markov_row(rho[b], g, &a[b], &v) != MARKOV_OK) {
                raise_first_markov_error(L, rho, coordinates);
            }
            root_v[b] = std::sqrt(v);
        }
        // L[i][c] = L[i - 1][c] a for the columns left of the diagonal; the
        // entries right of it stay 0.
        for (std::uint64_t c = 0; c < i; ++c) {
            double const *above = L.entry(i - 1, c);
            double *here = L.entry(i, c);
            for (std::uint64_t b = 0; b < L.count; ++b) here[b] = above[b] * a[b];
        }
        double *diagonal = L.entry(i, i);
        for (std::uint64_t b = 0; b < L.count; ++b) diagonal[b] = root_v[b];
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
    // K is the matrix dimension: JAGS's own bound on one.
    if (K > 65535) Rf_error("'coordinates' must contain at most 65535 values.");
    // n K K must stay an exact double; the first test keeps n K from
    // overflowing. The "dim" attribute is an integer vector, so n and K must
    // also be ints.
    std::uint64_t const q = (std::uint64_t{1} << 52) / K;
    if (q < n || q < n * K || n > INT_MAX || K > INT_MAX) {
        Rf_error(
            "Structured Cholesky output dimensions exceed R's representable double-vector "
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
    for (std::uint64_t first = 0; first < n; first += block_size) {
        if (first != 0 && first % (16 * block_size) == 0) R_CheckUserInterrupt();
        Block const L{out, n, K, first, std::min(block_size, n - first)};
        double *corner = L.entry(0, 0);
        for (std::uint64_t b = 0; b < L.count; ++b) corner[b] = 1;
        // A 1 x 1 factor is 1 whatever rho is.
        if (K == 1) continue;
        if (compound_symmetry) {
            fill_compound_symmetry(L, rho_values + first);
        } else {
            fill_markov(L, rho_values + first, coordinate_values);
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
