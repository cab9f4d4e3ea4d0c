/*
 * Reduces a vector to six numbers: its length, its count of missing elements, and plain and
 * position-weighted sums of the values and of their magnitudes. One pass reads each element as a
 * double and adds it to a lane chosen by position; the lanes are combined only at the end.
 */
#include "r_api/routines.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int lanes = 4;

// Lane k mod 4 receives element k; the four lanes are combined as
// (0 + 1) + (2 + 3). The grouping is part of what a fingerprint is: a single
// running total over all elements would give different bits.
struct LaneSums {
    double plain[lanes] = {0, 0, 0, 0};
    double weighted[lanes] = {0, 0, 0, 0};
    double absolute[lanes] = {0, 0, 0, 0};
    double absolute_weighted[lanes] = {0, 0, 0, 0};
};

double combine(double const (&lane)[lanes]) {
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// A missing integer or logical is an ordinary int in memory, so it is mapped to NA_REAL here for
// the caller's isnan test to catch.
double element_as_double(SEXP values, R_xlen_t k) {
    switch (TYPEOF(values)) {
    case REALSXP:
        return REAL(values)[k];
    case INTSXP: {
        int const v = INTEGER(values)[k];
        return v == NA_INTEGER ? NA_REAL : static_cast<double>(v);
    }
    default: {  // LGLSXP
        int const v = LOGICAL(values)[k];
        return v == NA_LOGICAL ? NA_REAL : static_cast<double>(v);
    }
    }
}

}  // namespace

extern "C" SEXP Quenmark_draw_fingerprint(SEXP values) {
    int const type = TYPEOF(values);
    if (type != LGLSXP && type != INTSXP && type != REALSXP) {
        Rf_error("Draw fingerprints require numeric or logical values.");
    }
    R_xlen_t const n = XLENGTH(values);
    LaneSums sums;
    double missing = 0;
    for (R_xlen_t k = 0; k < n; ++k) {
        double const x = element_as_double(values, k);
        // A missing element still uses up its position, since lane and weight come from k: 5, NA,
        // 7 gives a plain sum of 12 and a weighted sum of 5 + 21 = 26.
        if (std::isnan(x)) {
            missing += 1.0;
            continue;
        }
        int const lane = static_cast<int>(k % lanes);
        // Weights start at 1 so that the first element counts too.
        double const weight = static_cast<double>(static_cast<std::int64_t>(k) + 1);
        double const product = weight * x;
        sums.plain[lane] += x;
        sums.weighted[lane] += product;
        sums.absolute[lane] += std::fabs(x);
        sums.absolute_weighted[lane] += std::fabs(product);
    }
    SEXP result = PROTECT(Rf_allocVector(REALSXP, 6));
    double *out = REAL(result);
    out[0] = static_cast<double>(n);
    out[1] = missing;
    out[2] = combine(sums.plain);
    out[3] = combine(sums.weighted);
    out[4] = combine(sums.absolute);
    out[5] = combine(sums.absolute_weighted);
    UNPROTECT(1);
    return result;
}
