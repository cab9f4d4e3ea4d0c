#ifndef QUENMARK_ROUTINES_H_
#define QUENMARK_ROUTINES_H_

#define R_NO_REMAP
#include <Rinternals.h>

// Every .Call routine of the package, in the order of the routine table.
extern "C" {
SEXP Quenmark_lkj_cholesky_from_u(SEXP u, SEXP K);
SEXP Quenmark_lkj_cholesky_from_u_ordered(SEXP u, SEXP K, SEXP position);
SEXP Quenmark_lkj_log_prior_u(SEXP u, SEXP alpha);
SEXP Quenmark_structured_cholesky(SEXP rho, SEXP coordinates, SEXP equicorrelation);
SEXP Quenmark_draw_fingerprint(SEXP values);
SEXP Quenmark_decimal_read(SEXP text);
SEXP Quenmark_jags_threads(SEXP libraries, SEXP threads);
}

#endif
