// Deliberate faults, compiled with the package's sanitizer flags by
// scripts/sanitize.sh: if these go unreported, a clean sanitized run of the
// package would prove nothing.

#define R_NO_REMAP
#include <Rinternals.h>

#include <climits>

// Reads one element past the end of a double vector long enough to be
// allocated by malloc (R keeps short vectors in its own pages).
extern "C" SEXP canary_read_past_end(SEXP x) {
    volatile R_xlen_t past = XLENGTH(x);
    return Rf_ScalarReal(REAL(x)[past]);
}

extern "C" SEXP canary_signed_overflow(SEXP x) {
    volatile int big = INT_MAX;
    return Rf_ScalarInteger(big + Rf_asInteger(x));
}
