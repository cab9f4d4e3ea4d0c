// LKJ geometry for R: Cholesky factors of the correlation matrices given by
// partial-correlation values u (one vector, or one row per draw of a matrix),
// in the natural or a reordered variable order, and the log prior of u.

#include "numeric/lkj.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "r_api/argument_readers.h"
#include "r_api/routines.h"

namespace {

using quenmark::r_api::as_double_vector;

// A "dim" attribute of two integers makes u a matrix of draws, one row per
// draw, read in place. R's dim<- keeps rows * columns equal to the length,
// but unserialize() of damaged data or other C code can attach any dim, so
// the shape is checked against the values before anything is read: false
// with a dim that does not describe u.
bool matrix_shape(SEXP arg, bool *matrix, std::uint64_t *rows, std::uint64_t *columns) {
    SEXP dim = Rf_getAttrib(arg, R_DimSymbol);
    *matrix = TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2;
    if (!*matrix) return true;
    int const d0 = INTEGER(dim)[0], d1 = INTEGER(dim)[1];
    // NA_INTEGER is negative.
    if (d0 < 0 || d1 < 0) return false;
    *rows = static_cast<std::uint64_t>(d0);
    *columns = static_cast<std::uint64_t>(d1);
    return *rows * *columns == static_cast<std::uint64_t>(XLENGTH(arg));
}

// m = 0 (K = 1) hands the geometry a null u, never R's pointer to nothing.
double const *values_or_null(SEXP arg) { return XLENGTH(arg) == 0 ? nullptr : REAL(arg); }

void set_dim(SEXP result, int d0, int d1) {
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = d0;
    INTEGER(dim)[1] = d1;
    Rf_setAttrib(result, R_DimSymbol, dim);
    UNPROTECT(1);
}

void set_dim(SEXP result, int d0, int d1, int d2) {
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(dim)[0] = d0;
    INTEGER(dim)[1] = d1;
    INTEGER(dim)[2] = d2;
    Rf_setAttrib(result, R_DimSymbol, dim);
    UNPROTECT(1);
}

char const out_of_memory_message[] = "Native LKJ scratch memory could not be allocated.";

// The only C++ allocation on these paths (valid_position's bit set) may
// throw; the exception is turned into a flag here so that the R error is
// raised with no C++ frame left to unwind.
bool position_is_permutation(double const *position, unsigned int k, bool *out_of_memory) {
    try {
        return quenmark::lkj::valid_position(position, k);
    } catch (std::bad_alloc const &) {
        *out_of_memory = true;
        return false;
    }
}

// reorder_scratch: K^2 doubles for the reordered fill, from R's allocator,
// so that a loop over draws allocates nothing per draw.
void fill_factor(double *factor, double const *u, unsigned int k, unsigned int stride,
                 double const *position, double *reorder_scratch) {
    if (position == nullptr) {
        quenmark::lkj::fill_cholesky_from_u_strided(factor, u, k, stride);
    } else {
        quenmark::lkj::fill_cholesky_from_u_ordered_strided(factor, u, k, stride, position,
                                                            reorder_scratch);
    }
}

char const bad_u_message[] = "'u' values must be finite and strictly between 0 and 1.";

SEXP lkj_cholesky(SEXP u, SEXP K, SEXP position) {
    if (Rf_length(K) != 1) Rf_error("'K' must be an integer scalar.");
    // Checked before converting, as for a number of draws.
    if (!quenmark::r_api::is_numeric_type(K) && TYPEOF(K) != LGLSXP) {
        Rf_error("'K' must be numeric.");
    }
    SEXP K_int = PROTECT(Rf_coerceVector(K, INTSXP));
    int const k = INTEGER(K_int)[0];
    UNPROTECT(1);
    // NA_INTEGER is the most negative int.
    if (k <= 0) Rf_error("'K' must be a positive integer scalar.");
    // JAGS's own bound on a dimension, which also keeps K (K - 1) below 2^32.
    if (k > 65535) Rf_error("'K' must be at most 65535.");
    std::uint64_t const k64 = static_cast<std::uint64_t>(k);
    unsigned int const kk = static_cast<unsigned int>(k);
    unsigned int const m = quenmark::lkj::n_cpc(kk);
    int protected_count = 0;

    double const *order = nullptr;
    if (position != R_NilValue) {
        SEXP position_real = as_double_vector(position, "position");
        ++protected_count;
        bool out_of_memory = false;
        bool const valid = XLENGTH(position_real) == k &&
                           position_is_permutation(REAL(position_real), kk, &out_of_memory);
        if (out_of_memory) Rf_error("%s", out_of_memory_message);
        if (!valid) Rf_error("'position' must be a permutation of 1, ..., K.");
        order = REAL(position_real);
    }

    SEXP u_real = as_double_vector(u, "u");
    ++protected_count;
    bool matrix;
    std::uint64_t rows = 0, columns = 0;
    char const shape_message[] = "'u' must have K * (K - 1) / 2 columns or elements.";
    if (!matrix_shape(u, &matrix, &rows, &columns)) Rf_error("%s", shape_message);
    std::uint64_t draws = 1;
    if (matrix) {
        if (columns != m) Rf_error("%s", shape_message);
        draws = rows;
        if (draws == 0) {
            SEXP empty = PROTECT(Rf_allocVector(REALSXP, 0));
            set_dim(empty, 0, k, k);
            UNPROTECT(protected_count + 1);
            return empty;
        }
    } else if (static_cast<std::uint64_t>(XLENGTH(u_real)) != m) {
        Rf_error("%s", shape_message);
    }

    // Every index of the strided reads and of the output stays below 2^32,
    // which also keeps the output length exact in a double.
    std::uint64_t const cells = k64 * k64;
    if (4294967295u / cells < draws) {
        Rf_error("Native LKJ output is unavailable for %u draws with 'K' = %d.",
                 static_cast<unsigned int>(draws), k);
    }

    // A matrix of draws is handled in blocks of consecutive draws whose
    // factors are gathered in the scratch before they are stored: stored
    // draw by draw, the K^2 entries of one factor lie `draws` apart in the
    // result and every store would touch a fresh cache line. The block keeps
    // the scratch within 256 KiB (at least one factor).
    std::uint64_t const block =
        matrix ? std::max<std::uint64_t>(1, std::min<std::uint64_t>(draws, 32768 / cells)) : 1;
    double *scratch = reinterpret_cast<double *>(R_alloc(block * cells, sizeof(double)));
    double *reorder_scratch =
        order ? reinterpret_cast<double *>(R_alloc(cells, sizeof(double))) : nullptr;
    SEXP result = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells * draws)));
    ++protected_count;
    double *out = REAL(result);
    double const *values = values_or_null(u_real);

    if (!matrix) {
        if (!quenmark::lkj::valid_u(values, m)) Rf_error("%s", bad_u_message);
        fill_factor(scratch, values, kk, 1, order, reorder_scratch);
        // Row-major L read column-major would be t(L): transpose so R sees L.
        for (unsigned int i = 0; i < kk; ++i) {
            for (unsigned int j = 0; j < kk; ++j) out[i + j * kk] = scratch[i * kk + j];
        }
        set_dim(result, k, k);
    } else {
        unsigned int const stride = static_cast<unsigned int>(draws);
        for (unsigned int first = 0; first < stride; first += block) {
            unsigned int const count =
                static_cast<unsigned int>(std::min<std::uint64_t>(block, stride - first));
            for (unsigned int b = 0; b < count; ++b) {
                // Draw d is row d of the column-major matrix: read in place.
                double const *row = values == nullptr ? nullptr : values + first + b;
                if (!quenmark::lkj::valid_u_strided(row, m, stride)) Rf_error("%s", bad_u_message);
                fill_factor(scratch + b * cells, row, kk, stride, order, reorder_scratch);
            }
            // Entry (i, j) of draw d goes to d + i draws + j draws K.
            for (unsigned int i = 0; i < kk; ++i) {
                for (unsigned int j = 0; j < kk; ++j) {
                    double *dst = out + first + static_cast<std::uint64_t>(i) * stride +
                                  static_cast<std::uint64_t>(j) * stride * kk;
                    double const *src = scratch + i * kk + j;
                    for (unsigned int b = 0; b < count; ++b) dst[b] = src[b * cells];
                }
            }
        }
        set_dim(result, static_cast<int>(draws), k, k);
    }
    UNPROTECT(protected_count);
    return result;
}

}  // namespace

extern "C" SEXP Quenmark_lkj_cholesky_from_u(SEXP u, SEXP K) {
    return lkj_cholesky(u, K, R_NilValue);
}

extern "C" SEXP Quenmark_lkj_cholesky_from_u_ordered(SEXP u, SEXP K, SEXP position) {
    return lkj_cholesky(u, K, position);
}

extern "C" SEXP Quenmark_lkj_log_prior_u(SEXP u, SEXP alpha) {
    SEXP u_real = as_double_vector(u, "u");
    SEXP alpha_real = as_double_vector(alpha, "alpha");
    R_xlen_t const n_long = XLENGTH(alpha_real);
    // The geometry counts and indexes in 32 bits.
    if (n_long > 4294967295 || XLENGTH(u_real) > 4294967295) {
        Rf_error("Native LKJ log prior is unavailable for more than 4294967295 values.");
    }
    unsigned int const n = static_cast<unsigned int>(n_long);
    double const *a = values_or_null(alpha_real);
    if (!quenmark::lkj::valid_alpha(a, n)) Rf_error("'alpha' values must be positive and finite.");
    char const shape_message[] = "'u' must have length or column count matching 'alpha'.";
    bool matrix;
    std::uint64_t rows = 0, columns = 0;
    if (!matrix_shape(u, &matrix, &rows, &columns)) Rf_error("%s", shape_message);
    double const *values = values_or_null(u_real);

    if (!matrix) {
        if (XLENGTH(u_real) != n_long) Rf_error("%s", shape_message);
        SEXP result = PROTECT(Rf_allocVector(REALSXP, 1));
        REAL(result)[0] = quenmark::lkj::log_density_u(values, a, n);
        UNPROTECT(3);
        return result;
    }
    if (columns != static_cast<std::uint64_t>(n_long)) Rf_error("%s", shape_message);
    unsigned int const draws = static_cast<unsigned int>(rows);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, draws));
    double *out = REAL(result);
    for (unsigned int d = 0; d < draws; ++d) {
        double const *row = values == nullptr ? nullptr : values + d;
        out[d] = quenmark::lkj::log_density_u_strided_valid_alpha(row, a, n, draws);
    }
    UNPROTECT(3);
    return result;
}
