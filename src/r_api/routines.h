#ifndef QUENMARK_ROUTINES_H_
#define QUENMARK_ROUTINES_H_

#define R_NO_REMAP
#include <Rinternals.h>

// Every .Call routine of the package, in the order of the routine table.
extern "C" {
SEXP Quenmark_draw_fingerprint(SEXP values);
SEXP Quenmark_decimal_read(SEXP text);
SEXP Quenmark_jags_threads(SEXP libraries, SEXP threads);
}

#endif
