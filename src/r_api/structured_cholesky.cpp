// Closed-form Cholesky factors of structured correlation matrices for R, one
// per draw of a correlation parameter rho (see numeric/structured_cholesky.h).

#include "numeric/structured_cholesky.h"

#include <climits>
#include <cstdint>

#include <R_ext/Utils.h>

#include "numeric/double_classes.h"
#include "r_api/argument_readers.h"
#include "r_api/routines.h"

namespace {

using quenmark::is_finite;
using quenmark::r_api::as_double_vector;
using quenmark::structured_cholesky::Status;

bool all_finite(double const *x, R_xlen_t n) {
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!is_finite(x[i])) return false;
    }
    return true;
}

char const *failure_message(Status status) {
    switch (status) {
        case Status::equicorrelation_diagonal:
            return "Structured CS Cholesky factor has a non-positive or non-finite diagonal.";
        case Status::markov_gap:
            return "Structured Markov Cholesky coordinates must have positive finite gaps.";
        case Status::markov_integer_gap:
            return "A negative structured Markov correlation requires integer coordinate gaps.";
        case Status::markov_variance:
            return "Structured Markov Cholesky factor has a non-positive or non-finite "
                   "innovation variance.";
        case Status::ok:
            break;
    }
    return "Structured Cholesky factor could not be computed.";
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
    // An interrupt leaves by a long jump, which the fill allows.
    Status const status = quenmark::structured_cholesky::fill(
        REAL(result), n, K, rho_values, coordinate_values, compound_symmetry, R_CheckUserInterrupt);
    if (status != Status::ok) Rf_error("%s", failure_message(status));

    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(dim)[0] = static_cast<int>(n);
    INTEGER(dim)[1] = static_cast<int>(K);
    INTEGER(dim)[2] = static_cast<int>(K);
    Rf_setAttrib(result, R_DimSymbol, dim);
    UNPROTECT(4);
    return result;
}
