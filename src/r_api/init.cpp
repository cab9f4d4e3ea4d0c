/*
 * Gives R the table of native routines callable through .Call, with their argument counts, when
 * the package's library is loaded.
 */
#include "r_api/routines.h"

#include <R_ext/Rdynload.h>

// The registered string and the address come from one token, so they cannot differ; n must equal
// the routine's number of SEXP parameters.
#define CALLDEF(name, n) {#name, reinterpret_cast<DL_FUNC>(&name), n}

namespace {

R_CallMethodDef const routine_table[] = {
    // LKJ geometry
    CALLDEF(Quenmark_lkj_cholesky_from_u, 2),
    CALLDEF(Quenmark_lkj_cholesky_from_u_ordered, 3),
    CALLDEF(Quenmark_lkj_log_prior_u, 2),
    // Structured correlation factors
    CALLDEF(Quenmark_structured_cholesky, 3),
    // Utilities
    CALLDEF(Quenmark_draw_fingerprint, 1),
    CALLDEF(Quenmark_decimal_read, 1),
    // Host engine
    CALLDEF(Quenmark_jags_threads, 2),
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_Quenmark(DllInfo *dll) {
    R_registerRoutines(dll, nullptr, routine_table, nullptr, nullptr);
    // Limits symbol lookup by name to the registered table.
    R_useDynamicSymbols(dll, FALSE);
}
