#include "r_api/argument_readers.h"

namespace quenmark {
namespace r_api {

// A factor is an integer vector underneath, but its codes are no numbers;
// R's own arithmetic refuses it too.
bool is_numeric_type(SEXP arg) {
    return (TYPEOF(arg) == REALSXP || TYPEOF(arg) == INTSXP) && !Rf_isFactor(arg);
}

SEXP as_double_vector(SEXP arg, char const *name) {
    if (!is_numeric_type(arg)) Rf_error("'%s' must be numeric.", name);
    return PROTECT(Rf_coerceVector(arg, REALSXP));
}

double read_numeric_scalar(SEXP arg, char const *name) {
    if (Rf_length(arg) != 1) Rf_error("'%s' must be a numeric scalar.", name);
    if (!is_numeric_type(arg)) Rf_error("'%s' must be numeric.", name);
    if (TYPEOF(arg) == INTSXP) {
        int const value = INTEGER(arg)[0];
        return value == NA_INTEGER ? R_NaN : static_cast<double>(value);
    }
    double const value = REAL(arg)[0];
    return ISNAN(value) ? R_NaN : value;
}

bool read_logical_flag(SEXP arg, char const *name) {
    if (Rf_length(arg) != 1) Rf_error("'%s' must be a logical scalar.", name);
    int const value = Rf_asLogical(arg);
    if (value == NA_LOGICAL) Rf_error("'%s' must not be NA.", name);
    return value == TRUE;
}

R_xlen_t read_count(SEXP arg, char const *name) {
    if (Rf_length(arg) != 1) Rf_error("'%s' must be an integer scalar.", name);
    // Checked before converting: R's conversion of a symbol or a function
    // fails with a message about R's internals, not about the argument.
    // A logical counts, as in rnorm(TRUE).
    if (!is_numeric_type(arg) && TYPEOF(arg) != LGLSXP) Rf_error("'%s' must be numeric.", name);
    SEXP as_integer = PROTECT(Rf_coerceVector(arg, INTSXP));
    int const value = INTEGER(as_integer)[0];
    UNPROTECT(1);
    // NA_INTEGER is the most negative int, so this also rejects NA.
    if (value < 0) Rf_error("'%s' must be non-negative.", name);
    return static_cast<R_xlen_t>(value);
}

}  // namespace r_api
}  // namespace quenmark
