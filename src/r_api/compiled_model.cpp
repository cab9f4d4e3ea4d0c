#include "r_api/compiled_model.h"

#include <Console.h>
#include <model/BUGSModel.h>

jags::BUGSModel *read_compiled_model(SEXP model_pointer) {
    // rjags hands out its console as an external pointer with this tag.
    if (TYPEOF(model_pointer) != EXTPTRSXP ||
        R_ExternalPtrTag(model_pointer) != Rf_install("JAGS_CONSOLE_TAG")) {
        Rf_error("'model' must be a model compiled by rjags.");
    }
    auto *console = static_cast<jags::Console *>(R_ExternalPtrAddr(model_pointer));
    if (!console) Rf_error("The JAGS model must be recompiled.");
    return const_cast<jags::BUGSModel *>(console->model());
}
