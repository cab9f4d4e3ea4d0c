#include "r_api/routines.h"

#include <dlfcn.h>

namespace {

using GetMaxThreads = int (*)();
using SetNumThreads = void (*)(int);

struct OpenMPRuntime {
    GetMaxThreads get_max_threads = nullptr;
    SetNumThreads set_num_threads = nullptr;
};

// RTLD_NOLOAD finds a library only if the process has already loaded it; the
// extra reference that dlopen takes is given back at once. The functions stay
// valid because the library stays loaded by whoever loaded it first.
bool find_loaded_library(char const *name, OpenMPRuntime *runtime) {
    void *handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    runtime->get_max_threads =
        reinterpret_cast<GetMaxThreads>(dlsym(handle, "omp_get_max_threads"));
    runtime->set_num_threads =
        reinterpret_cast<SetNumThreads>(dlsym(handle, "omp_set_num_threads"));
    dlclose(handle);
    return true;
}

}  // namespace

extern "C" SEXP Quenmark_jags_threads(SEXP libraries, SEXP threads) {
    if (TYPEOF(libraries) != STRSXP) Rf_error("'libraries' must be a character vector.");
    if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1) {
        Rf_error("'threads' must be one integer.");
    }
    int const requested = INTEGER(threads)[0];
    if (requested != NA_INTEGER && requested <= 0) {
        Rf_error("'threads' must be NA or a positive integer.");
    }

    OpenMPRuntime runtime;
    bool found = false;
    for (R_xlen_t i = 0; i < XLENGTH(libraries) && !found; ++i) {
        SEXP name = STRING_ELT(libraries, i);
        if (name == NA_STRING) continue;
        found = find_loaded_library(CHAR(name), &runtime);
    }
    if (!found || runtime.get_max_threads == nullptr || runtime.set_num_threads == nullptr) {
        return Rf_ScalarInteger(NA_INTEGER);
    }
    int const previous = runtime.get_max_threads();
    if (requested != NA_INTEGER) runtime.set_num_threads(requested);
    return Rf_ScalarInteger(previous);
}
