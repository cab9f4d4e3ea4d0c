#include "r_api/routines.h"

#include "numeric/gamma.h"
#include "numeric/range.h"

#include <cstring>

namespace {

namespace range = quenmark::gamma::range;

char const *const element_names[] = {
    "compiled_profile", "documented_cpu", "hypervisor",  "control_word",
    "mxcsr",            "ln2_raw",        "ln2_lower_raw", "ln2_upper_raw",
    "log2_raw",         "threshold_raw",  "available",   "representation"};
constexpr int element_count = 12;

// A raw vector holding the bytes of `source` in memory order (little-endian
// on the platforms that carry the probe), or an empty one without the probe.
SEXP raw_bytes(void const *source, R_xlen_t length, bool present) {
    SEXP raw = PROTECT(Rf_allocVector(RAWSXP, present ? length : 0));
    if (present) std::memcpy(RAW(raw), source, static_cast<size_t>(length));
    UNPROTECT(1);
    return raw;
}

void set_raw(SEXP list, int index, void const *source, R_xlen_t length, bool present) {
    SEXP raw = PROTECT(raw_bytes(source, length, present));
    SET_VECTOR_ELT(list, index, raw);
    UNPROTECT(1);
}

}  // namespace

// The floating-point environment on which the range error bounds depend, with
// the constants the probe compares against. One probe; never raises.
extern "C" SEXP Quenmark_native_range_environment(void) {
    range::RangeEnvironment const env = range::probe_range_environment();
    bool const probed = env.compiled_profile;

    SEXP list = PROTECT(Rf_allocVector(VECSXP, element_count));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, element_count));
    for (int i = 0; i < element_count; ++i) SET_STRING_ELT(names, i, Rf_mkChar(element_names[i]));

    SET_VECTOR_ELT(list, 0, Rf_ScalarLogical(probed));
    SET_VECTOR_ELT(list, 1, Rf_ScalarLogical(env.documented_cpu));
    SET_VECTOR_ELT(list, 2, Rf_ScalarLogical(env.hypervisor));
    SET_VECTOR_ELT(list, 3, Rf_ScalarInteger(probed ? static_cast<int>(env.control_word) : R_NaInt));
    // MXCSR's defined bits end at bit 17, so the value fits an R integer.
    SET_VECTOR_ELT(list, 4, Rf_ScalarInteger(probed ? static_cast<int>(env.mxcsr) : R_NaInt));

    double const log_two = range::log_two;
    double const threshold = quenmark::gamma::range_threshold;
    set_raw(list, 5, env.ln2_raw.data(), 10, probed);
    set_raw(list, 6, range::ln2_lower_bound.data(), 10, probed);
    set_raw(list, 7, range::ln2_upper_bound.data(), 10, probed);
    set_raw(list, 8, &log_two, 8, probed);
    set_raw(list, 9, &threshold, 8, probed);

    SET_VECTOR_ELT(list, 10, Rf_ScalarLogical(env.available));
    SET_VECTOR_ELT(list, 11,
                   Rf_mkString(probed ? "x87-extended-little-endian-10" : "unsupported"));

    Rf_setAttrib(list, R_NamesSymbol, names);
    UNPROTECT(2);
    return list;
}
