/*
 * Declares the package's .Call entry points with C linkage, so that the routine table and the
 * defining sources agree on unmangled names. Each one takes R objects and returns one, as .Call
 * requires. A source that includes this header may define a routine without repeating extern "C",
 * as marker_declarations.cpp does, because the earlier declaration supplies the linkage. The
 * parameter lists must then match exactly: a differing one would define a C++ overload and leave
 * the declared symbol undefined.
 */
#ifndef QUENMARK_ROUTINES_H_
#define QUENMARK_ROUTINES_H_

#define R_NO_REMAP
#include <Rinternals.h>

// Every .Call routine of the package, in the order of the routine table.
extern "C" {
SEXP Quenmark_lkj_cholesky_from_u(SEXP u, SEXP K);
SEXP Quenmark_lkj_cholesky_from_u_ordered(SEXP u, SEXP K, SEXP position);
SEXP Quenmark_lkj_log_prior_u(SEXP u, SEXP alpha);
SEXP Quenmark_moment_d(SEXP x, SEXP location, SEXP tau, SEXP order, SEXP log);
SEXP Quenmark_moment_p(SEXP q, SEXP location, SEXP tau, SEXP order, SEXP lower_tail, SEXP log_p);
SEXP Quenmark_moment_q(SEXP p, SEXP location, SEXP tau, SEXP order, SEXP lower_tail, SEXP log_p);
SEXP Quenmark_moment_r(SEXP n, SEXP location, SEXP tau, SEXP order);
SEXP Quenmark_invmoment_d(SEXP x, SEXP location, SEXP tau, SEXP order, SEXP df, SEXP log);
SEXP Quenmark_invmoment_p(SEXP q, SEXP location, SEXP tau, SEXP order, SEXP df, SEXP lower_tail,
                          SEXP log_p);
SEXP Quenmark_invmoment_q(SEXP p, SEXP location, SEXP tau, SEXP order, SEXP df, SEXP lower_tail,
                          SEXP log_p);
SEXP Quenmark_invmoment_r(SEXP n, SEXP location, SEXP tau, SEXP order, SEXP df);
SEXP Quenmark_nonlocal_log_interval_mass(SEXP lower, SEXP upper, SEXP location, SEXP tau,
                                         SEXP order, SEXP df, SEXP invmoment);
SEXP Quenmark_nonlocal_truncated_quantile(SEXP p, SEXP lower, SEXP upper, SEXP location,
                                          SEXP tau, SEXP order, SEXP df, SEXP invmoment);
SEXP Quenmark_invgamma_d(SEXP x, SEXP shape, SEXP scale, SEXP log);
SEXP Quenmark_invgamma_p(SEXP q, SEXP shape, SEXP scale, SEXP lower_tail, SEXP log_p);
SEXP Quenmark_invgamma_q(SEXP p, SEXP shape, SEXP scale, SEXP lower_tail, SEXP log_p);
SEXP Quenmark_invgamma_r(SEXP n, SEXP shape, SEXP scale);
SEXP Quenmark_structured_cholesky(SEXP rho, SEXP coordinates, SEXP equicorrelation);
SEXP Quenmark_draw_fingerprint(SEXP values);
// Without the compiled probe the list keeps its twelve elements, but control_word and mxcsr are
// NA, the raw vectors have length zero and representation is "unsupported"; compiled_profile tells
// the two cases apart.
SEXP Quenmark_native_range_environment(void);
SEXP Quenmark_decimal_read(SEXP text);
SEXP Quenmark_prepare_finite_readout(void);
SEXP Quenmark_gate_declarations(SEXP model_pointer);
SEXP Quenmark_block_declarations(SEXP model_pointer);
SEXP Quenmark_marker_declarations(SEXP model_pointer);
SEXP Quenmark_finite_declarations(SEXP model_pointer);
SEXP Quenmark_jags_threads(SEXP libraries, SEXP threads);
// The priors' d/p/q/r with every numeric argument recycled.
SEXP Quenmark_moment_d_recycled(SEXP x, SEXP location, SEXP tau, SEXP order, SEXP log);
SEXP Quenmark_moment_p_recycled(SEXP q, SEXP location, SEXP tau, SEXP order, SEXP lower_tail,
                                SEXP log_p);
SEXP Quenmark_moment_q_recycled(SEXP p, SEXP location, SEXP tau, SEXP order, SEXP lower_tail,
                                SEXP log_p);
SEXP Quenmark_moment_r_recycled(SEXP n, SEXP location, SEXP tau, SEXP order);
SEXP Quenmark_invmoment_d_recycled(SEXP x, SEXP location, SEXP tau, SEXP order, SEXP df,
                                   SEXP log);
// The five numeric arguments q, location, tau, order and df match max_recycled in recycling.h; a
// sixth recycled argument would need that bound raised, since it sizes fixed arrays.
SEXP Quenmark_invmoment_p_recycled(SEXP q, SEXP location, SEXP tau, SEXP order, SEXP df,
                                   SEXP lower_tail, SEXP log_p);
SEXP Quenmark_invmoment_q_recycled(SEXP p, SEXP location, SEXP tau, SEXP order, SEXP df,
                                   SEXP lower_tail, SEXP log_p);
SEXP Quenmark_invmoment_r_recycled(SEXP n, SEXP location, SEXP tau, SEXP order, SEXP df);
SEXP Quenmark_invgamma_d_recycled(SEXP x, SEXP shape, SEXP scale, SEXP log);
SEXP Quenmark_invgamma_p_recycled(SEXP q, SEXP shape, SEXP scale, SEXP lower_tail, SEXP log_p);
SEXP Quenmark_invgamma_q_recycled(SEXP p, SEXP shape, SEXP scale, SEXP lower_tail, SEXP log_p);
SEXP Quenmark_invgamma_r_recycled(SEXP n, SEXP shape, SEXP scale);
// The path is checked before start is acted on, so a stopping call must also pass one non-empty
// file name, although stopping does not use it.
SEXP Quenmark_divert_output(SEXP start, SEXP path);
// Mean, sd, convergence statistics and quantiles of the quantities of chains.
SEXP Quenmark_convergence_statistics(SEXP chains, SEXP probs);
// The multivariate normal through the Cholesky factor of its covariance.
SEXP Quenmark_mnorm_chol_d(SEXP x, SEXP mu, SEXP L, SEXP log);
// K comes from L, and mu holds K shared values or one row per draw. With n = 3 and a 2 x 2 L, six
// normals are taken from R's generator and the result is a 3 x 2 matrix.
SEXP Quenmark_mnorm_chol_r(SEXP n, SEXP mu, SEXP L);
}

#endif
