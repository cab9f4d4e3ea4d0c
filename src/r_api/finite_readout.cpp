#include "module/QuenmarkModule.h"
#include "r_api/routines.h"

#include <cstdio>
#include <exception>

extern jags::Quenmark::QuenmarkModule _Quenmark_module;

SEXP Quenmark_prepare_finite_readout(void) {
    // Rf_error does not return: the text is copied out of the exception and
    // the handler left before R unwinds the stack.
    char reason[512] = {0};
    try {
        // From now on this process places the finite sampler factory after
        // every loading (load_quenmark_module()), and the tags leave it be.
        // A process that loads the library only through rjags, as the
        // workers of a front end do, never gets here; there the tags place
        // it, as in the jags terminal.
        _Quenmark_module.readout.host_prepares();
        _Quenmark_module.readout.prepare();
        return R_NilValue;
    } catch (std::exception const &e) {
        std::snprintf(reason, sizeof reason, "%s", e.what());
    } catch (...) {
        std::snprintf(reason, sizeof reason, "%s", "unknown exception");
    }
    Rf_error("Could not prepare the Quenmark finite readout: %s", reason);
}
