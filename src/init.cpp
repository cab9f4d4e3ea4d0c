// R's entry to the library: the table of .Call routines, registered when R
// loads the shared library. The routines themselves live in r_api/.

#include "r_api/routines.h"

#include <R_ext/Rdynload.h>

#define CALLDEF(name, n) {#name, reinterpret_cast<DL_FUNC>(&name), n}

namespace {

R_CallMethodDef const routine_table[] = {
    // LKJ geometry
    CALLDEF(Quenmark_lkj_cholesky_from_u, 2),
    CALLDEF(Quenmark_lkj_cholesky_from_u_ordered, 3),
    CALLDEF(Quenmark_lkj_log_prior_u, 2),
    // Nonlocal priors
    CALLDEF(Quenmark_moment_d, 5),
    CALLDEF(Quenmark_moment_p, 6),
    CALLDEF(Quenmark_moment_q, 6),
    CALLDEF(Quenmark_moment_r, 4),
    CALLDEF(Quenmark_invmoment_d, 6),
    CALLDEF(Quenmark_invmoment_p, 7),
    CALLDEF(Quenmark_invmoment_q, 7),
    CALLDEF(Quenmark_invmoment_r, 5),
    CALLDEF(Quenmark_nonlocal_log_interval_mass, 7),
    CALLDEF(Quenmark_nonlocal_truncated_quantile, 8),
    // Inverse gamma prior
    CALLDEF(Quenmark_invgamma_d, 4),
    CALLDEF(Quenmark_invgamma_p, 5),
    CALLDEF(Quenmark_invgamma_q, 5),
    CALLDEF(Quenmark_invgamma_r, 3),
    // Structured correlation factors
    CALLDEF(Quenmark_structured_cholesky, 3),
    // Utilities
    CALLDEF(Quenmark_draw_fingerprint, 1),
    CALLDEF(Quenmark_native_range_environment, 0),
    CALLDEF(Quenmark_decimal_read, 1),
    // Finite readout
    CALLDEF(Quenmark_prepare_finite_readout, 0),
    // Host engine
    CALLDEF(Quenmark_jags_threads, 2),
    // Routines beyond the table's first rows come after them, so those keep
    // their places. Declarations of a compiled model:
    CALLDEF(Quenmark_gate_declarations, 1),
    // The priors with recycled arguments, as the package's R functions call them
    CALLDEF(Quenmark_moment_d_recycled, 5),
    CALLDEF(Quenmark_moment_p_recycled, 6),
    CALLDEF(Quenmark_moment_q_recycled, 6),
    CALLDEF(Quenmark_moment_r_recycled, 4),
    CALLDEF(Quenmark_invmoment_d_recycled, 6),
    CALLDEF(Quenmark_invmoment_p_recycled, 7),
    CALLDEF(Quenmark_invmoment_q_recycled, 7),
    CALLDEF(Quenmark_invmoment_r_recycled, 5),
    CALLDEF(Quenmark_invgamma_d_recycled, 4),
    CALLDEF(Quenmark_invgamma_p_recycled, 5),
    CALLDEF(Quenmark_invgamma_q_recycled, 5),
    CALLDEF(Quenmark_invgamma_r_recycled, 3),
    // What native code prints while a chain runs
    CALLDEF(Quenmark_divert_output, 2),
    // Summaries of the chains of a fit
    CALLDEF(Quenmark_convergence_statistics, 2),
    // The move each declared block gets
    CALLDEF(Quenmark_block_declarations, 1),
    // The multivariate normal through the Cholesky factor of its covariance
    CALLDEF(Quenmark_mnorm_chol_d, 4),
    CALLDEF(Quenmark_mnorm_chol_r, 3),
    // Every marker of a compiled model, and why a finite tag has no sampler
    CALLDEF(Quenmark_marker_declarations, 1),
    CALLDEF(Quenmark_finite_declarations, 1),
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_Quenmark(DllInfo *dll) {
    R_registerRoutines(dll, nullptr, routine_table, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
