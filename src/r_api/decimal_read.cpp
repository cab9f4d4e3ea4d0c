#include "r_api/routines.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// strtod's whole-string syntax in the "C" locale; anything left over, or
// nothing consumed, is not a number.
double parse_whole_string(char const *text) {
    char *end = nullptr;
    double const value = std::strtod(text, &end);
    if (end == text || *end != '\0') return NA_REAL;
    return value;
}

}  // namespace

extern "C" SEXP Quenmark_decimal_read(SEXP text) {
    if (TYPEOF(text) != STRSXP) Rf_error("'text' must be a character vector.");
    R_xlen_t const n = XLENGTH(text);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    double *out = REAL(result);

    // The saved name lives in R_alloc memory, which R reclaims after the
    // call; nothing between the switch and the restore can raise an error.
    char *saved_locale = nullptr;
    char const *current = std::setlocale(LC_NUMERIC, nullptr);
    if (current != nullptr && std::strcmp(current, "C") != 0) {
        saved_locale = R_alloc(std::strlen(current) + 1, 1);
        std::strcpy(saved_locale, current);
        std::setlocale(LC_NUMERIC, "C");
    }
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP element = STRING_ELT(text, i);
        out[i] = element == NA_STRING ? NA_REAL : parse_whole_string(CHAR(element));
    }
    if (saved_locale != nullptr) std::setlocale(LC_NUMERIC, saved_locale);

    UNPROTECT(1);
    return result;
}
