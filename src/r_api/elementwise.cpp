#include "r_api/elementwise.h"

#include <R_ext/Random.h>
#include <R_ext/Utils.h>

namespace quenmark {
namespace r_api {

namespace {

// Long loops give R a chance to act on an interrupt or a time limit. The
// check may leave the loop through a long jump, which is safe here: only R
// objects, protected or R-allocated, are alive at that point.
constexpr R_xlen_t interrupt_every = 4096;

bool time_to_check(R_xlen_t i) { return (i + 1) % interrupt_every == 0; }

}  // namespace

SEXP map_elements(SEXP x, ElementFunction f, Arguments const &arguments) {
    R_xlen_t const n = XLENGTH(x);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    double const *in = REAL(x);
    double *out = REAL(result);
    for (R_xlen_t i = 0; i < n; ++i) {
        out[i] = ISNAN(in[i]) ? in[i] : f(in[i], arguments);
        if (time_to_check(i)) R_CheckUserInterrupt();
    }
    UNPROTECT(1);
    return result;
}

SEXP generate(R_xlen_t n, DrawFunction f, Arguments const &arguments) {
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    double *out = REAL(result);
    GetRNGstate();
    for (R_xlen_t i = 0; i < n; ++i) {
        out[i] = f(arguments);
        if (time_to_check(i)) {
            // The generator's state is stored first, so that an interrupted
            // call leaves it where the draws so far have taken it.
            PutRNGstate();
            R_CheckUserInterrupt();
            GetRNGstate();
        }
    }
    PutRNGstate();
    UNPROTECT(1);
    return result;
}

}  // namespace r_api
}  // namespace quenmark
