// The multivariate normal through the lower Cholesky factor of its
// covariance, for R: the log density of each row of a matrix, and draws.
// The numbers are those of the model-language distribution dqm_mnorm_chol.

#include "numeric/mnorm_chol.h"

#include <R_ext/Random.h>
#include <Rmath.h>

#include <cmath>
#include <cstdint>

#include "r_api/argument_readers.h"
#include "r_api/routines.h"

namespace {

using quenmark::r_api::as_double_vector;

// Rows and columns of a double vector: a matrix by its "dim" of two
// integers, else one row. False for a "dim" that does not describe the
// values (damaged serialized data, other packages' C code).
bool rows_and_columns(SEXP arg, std::uint64_t *rows, std::uint64_t *columns, bool *matrix) {
    SEXP dim = Rf_getAttrib(arg, R_DimSymbol);
    *matrix = TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2;
    if (!*matrix) {
        *rows = 1;
        *columns = static_cast<std::uint64_t>(XLENGTH(arg));
        return true;
    }
    int const d0 = INTEGER(dim)[0], d1 = INTEGER(dim)[1];
    if (d0 < 0 || d1 < 0) return false;
    *rows = static_cast<std::uint64_t>(d0);
    *columns = static_cast<std::uint64_t>(d1);
    return *rows * *columns == static_cast<std::uint64_t>(XLENGTH(arg));
}

// L: a square matrix, or one value for K = 1; lower triangular with a
// positive diagonal and finite values. Returns K.
unsigned int read_factor(SEXP L) {
    std::uint64_t rows = 0, columns = 0;
    bool matrix = false;
    bool const honest = rows_and_columns(L, &rows, &columns, &matrix);
    if (!honest || (matrix && rows != columns) || (!matrix && XLENGTH(L) != 1) || columns == 0) {
        Rf_error("'L' must be a square matrix.");
    }
    // A K x K factor of more than 2^31 - 1 values is no covariance R holds.
    unsigned int const K = static_cast<unsigned int>(columns);
    double const *l = REAL(L);
    if (!quenmark::mnorm_chol::all_finite(l, static_cast<unsigned long>(K) * K)) {
        Rf_error("'L' values must be finite.");
    }
    if (!quenmark::mnorm_chol::lower_triangular(l, K)) {
        Rf_error("'L' must be lower triangular: every value above its diagonal must be 0.");
    }
    if (!quenmark::mnorm_chol::valid_factor(l, K)) Rf_error("'L' must have a positive diagonal.");
    return K;
}

// mu: K values shared by every row, or one row per row of the values.
bool read_mean(SEXP mu, std::uint64_t rows, unsigned int K) {
    std::uint64_t mu_rows = 0, mu_columns = 0;
    bool matrix = false;
    bool const honest = rows_and_columns(mu, &mu_rows, &mu_columns, &matrix);
    bool shared = false;
    if (honest && !matrix && mu_columns == K) {
        shared = true;
    } else if (honest && matrix && mu_columns == K && mu_rows == rows) {
        shared = false;
    } else {
        Rf_error("'mu' must have K elements (the order of 'L'), or one row per row of the values.");
    }
    if (!quenmark::mnorm_chol::all_finite(REAL(mu), static_cast<unsigned long>(XLENGTH(mu)))) {
        Rf_error("'mu' values must be finite.");
    }
    return shared;
}

SEXP mnorm_chol_d(SEXP x, SEXP mu, SEXP L, SEXP log) {
    x = as_double_vector(x, "x");
    mu = as_double_vector(mu, "mu");
    L = as_double_vector(L, "L");
    bool const give_log = quenmark::r_api::read_logical_flag(log, "log");
    unsigned int const K = read_factor(L);
    std::uint64_t rows = 0, columns = 0;
    bool matrix = false;
    if (!rows_and_columns(x, &rows, &columns, &matrix) || columns != K) {
        Rf_error("'x' must have K columns (the order of 'L'), or K elements for one row.");
    }
    bool const shared = read_mean(mu, rows, K);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(rows)));
    double *out = REAL(result);
    double *row = reinterpret_cast<double *>(R_alloc(2 * K, sizeof(double)));
    double *mean = reinterpret_cast<double *>(R_alloc(K, sizeof(double)));
    double *scratch = row + K;
    double const *xv = REAL(x), *mv = REAL(mu), *lv = REAL(L);
    for (std::uint64_t i = 0; i < rows; ++i) {
        // A missing value makes the row's density missing: NA if some value
        // is NA, else NaN.
        bool na = false, nan = false;
        for (unsigned int k = 0; k < K; ++k) {
            double const v = xv[i + k * rows];
            row[k] = v;
            mean[k] = shared ? mv[k] : mv[i + k * rows];
            if (ISNA(v)) na = true;
            else if (ISNAN(v)) nan = true;
        }
        if (na || nan) {
            out[i] = na ? NA_REAL : R_NaN;
            continue;
        }
        double const d = quenmark::mnorm_chol::log_density(row, 1, K, mean, true, lv, scratch);
        out[i] = give_log ? d : std::exp(d);
    }
    UNPROTECT(4);
    return result;
}

SEXP mnorm_chol_r(SEXP n, SEXP mu, SEXP L) {
    R_xlen_t const draws = quenmark::r_api::read_count(n, "n");
    mu = as_double_vector(mu, "mu");
    L = as_double_vector(L, "L");
    unsigned int const K = read_factor(L);
    bool const shared = read_mean(mu, static_cast<std::uint64_t>(draws), K);
    std::uint64_t const size = static_cast<std::uint64_t>(draws) * K;
    if (size > 4503599627370496ULL) Rf_error("Native output is unavailable for %lld draws.",
                                            static_cast<long long>(draws));
    SEXP result = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(draws), static_cast<int>(K)));
    double *normals = reinterpret_cast<double *>(R_alloc(size == 0 ? 1 : size, sizeof(double)));
    GetRNGstate();
    for (std::uint64_t i = 0; i < size; ++i) normals[i] = norm_rand();
    PutRNGstate();
    quenmark::mnorm_chol::draw(REAL(result), static_cast<unsigned long>(draws), K, REAL(mu), shared,
                               REAL(L), normals);
    UNPROTECT(3);
    return result;
}

}  // namespace

extern "C" SEXP Quenmark_mnorm_chol_d(SEXP x, SEXP mu, SEXP L, SEXP log) {
    return mnorm_chol_d(x, mu, L, log);
}

extern "C" SEXP Quenmark_mnorm_chol_r(SEXP n, SEXP mu, SEXP L) { return mnorm_chol_r(n, mu, L); }
