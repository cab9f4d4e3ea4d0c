#include "r_api/elementwise.h"

#include <R_ext/Random.h>

namespace quenmark {
namespace r_api {

SEXP map_elements(SEXP x, ElementFunction f, Arguments const &arguments) {
    R_xlen_t const n = XLENGTH(x);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    double const *in = REAL(x);
    double *out = REAL(result);
    for (R_xlen_t i = 0; i < n; ++i) {
        out[i] = ISNAN(in[i]) ? in[i] : f(in[i], arguments);
    }
    UNPROTECT(1);
    return result;
}

SEXP generate(R_xlen_t n, DrawFunction f, Arguments const &arguments) {
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    double *out = REAL(result);
    GetRNGstate();
    for (R_xlen_t i = 0; i < n; ++i) out[i] = f(arguments);
    PutRNGstate();
    UNPROTECT(1);
    return result;
}

}  // namespace r_api
}  // namespace quenmark
