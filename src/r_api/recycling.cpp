#include "r_api/recycling.h"

#include "r_api/argument_readers.h"

#include <R_ext/Random.h>
#include <R_ext/Utils.h>

#include <algorithm>
#include <cmath>

namespace quenmark {
namespace r_api {

namespace {

// As in elementwise.cpp: long loops let R act on an interrupt or a time
// limit; only R objects are alive when the check jumps out.
constexpr R_xlen_t interrupt_every = 4096;

bool time_to_check(R_xlen_t i) { return (i + 1) % interrupt_every == 0; }

// The vectors being recycled and where each one stands. Indices wrap
// instead of taking i % length, which costs a division per vector and
// element.
struct Cursor {
    double const *data[max_recycled];
    R_xlen_t length[max_recycled];
    R_xlen_t index[max_recycled];
    int count;
    bool any_empty;
    R_xlen_t longest;
};

Cursor start(SEXP const *vectors, int count) {
    Cursor c = {};
    c.count = count;
    for (int j = 0; j < count; ++j) {
        c.length[j] = XLENGTH(vectors[j]);
        c.data[j] = REAL(vectors[j]);
        c.any_empty = c.any_empty || c.length[j] == 0;
        c.longest = std::max(c.longest, c.length[j]);
    }
    return c;
}

enum class Missing { none, nan, na };

// Copies the current elements into value and moves on. NA wins over NaN
// in any position, as in dgamma(NaN, NA), which is NA.
Missing take(Cursor *c, double *value) {
    Missing missing = Missing::none;
    for (int j = 0; j < c->count; ++j) {
        double const v = c->data[j][c->index[j]];
        value[j] = v;
        if (std::isnan(v)) {
            if (R_IsNA(v)) {
                missing = Missing::na;
            } else if (missing == Missing::none) {
                missing = Missing::nan;
            }
        }
        if (++c->index[j] == c->length[j]) c->index[j] = 0;
    }
    return missing;
}

double missing_value(Missing missing) { return missing == Missing::na ? NA_REAL : R_NaN; }

}  // namespace

SEXP map_recycled(SEXP const *vectors, int count, RecycledFunction f, bool const *flag) {
    Cursor c = start(vectors, count);
    R_xlen_t const n = c.any_empty ? 0 : c.longest;
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    double *out = REAL(result);
    double value[max_recycled];
    bool produced_nan = false;
    for (R_xlen_t i = 0; i < n; ++i) {
        Missing const missing = take(&c, value);
        if (missing != Missing::none) {
            out[i] = missing_value(missing);
        } else {
            out[i] = f(value, flag);
            produced_nan = produced_nan || std::isnan(out[i]);
        }
        if (time_to_check(i)) R_CheckUserInterrupt();
    }
    if (n > 0) {
        for (int j = 0; j < count; ++j) {
            if (c.length[j] == n) {
                SHALLOW_DUPLICATE_ATTRIB(result, vectors[j]);
                break;
            }
        }
    }
    if (produced_nan) Rf_warning("NaNs produced");
    UNPROTECT(1);
    return result;
}

SEXP generate_recycled(R_xlen_t n, SEXP const *parameters, int count, int uniforms,
                       RecycledDraw f) {
    Cursor c = start(parameters, count);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    double *out = REAL(result);
    double value[max_recycled];
    double uniform[max_uniforms];
    bool produced_nan = false;
    GetRNGstate();
    if (c.any_empty) {
        std::fill(out, out + n, NA_REAL);
    } else {
        for (R_xlen_t i = 0; i < n; ++i) {
            Missing const missing = take(&c, value);
            // Taken in order, also for missing parameters: the order of
            // the uniforms fixes the draws of a seed.
            for (int k = 0; k < uniforms; ++k) uniform[k] = unif_rand();
            if (missing != Missing::none) {
                out[i] = missing_value(missing);
            } else {
                out[i] = f(uniform, value);
                produced_nan = produced_nan || std::isnan(out[i]);
            }
            if (time_to_check(i)) {
                // The state is stored first, so that an interrupted call
                // leaves it where the draws so far have taken it.
                PutRNGstate();
                R_CheckUserInterrupt();
                GetRNGstate();
            }
        }
    }
    PutRNGstate();
    if (c.any_empty && n > 0) {
        Rf_warning("NAs produced");
    } else if (produced_nan) {
        Rf_warning("NaNs produced");
    }
    UNPROTECT(1);
    return result;
}

SEXP read_recycled_vector(SEXP arg, char const *name) {
    if (TYPEOF(arg) == LGLSXP) return PROTECT(Rf_coerceVector(arg, REALSXP));
    return as_double_vector(arg, name);
}

R_xlen_t read_draw_count(SEXP arg, char const *name) {
    if (Rf_xlength(arg) != 1 && Rf_isVector(arg)) return Rf_xlength(arg);
    return read_count(arg, name);
}

}  // namespace r_api
}  // namespace quenmark
