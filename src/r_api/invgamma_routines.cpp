// R routines of the inverse gamma prior: density, distribution function,
// quantile and random generation over quenmark::invgamma.

#include "numeric/invgamma.h"
#include "r_api/argument_readers.h"
#include "r_api/elementwise.h"
#include "r_api/routines.h"

#include <R_ext/Random.h>

#include <cmath>

namespace {

using quenmark::r_api::Arguments;

// These two accessors fix the layout of the parameters: slot 0 is the shape and slot 1 the scale.
// read_leading and Quenmark_invgamma_r must write them in that order.
double shape(Arguments const &a) { return a.parameter[0]; }
double scale(Arguments const &a) { return a.parameter[1]; }

// Works on the log scale and exponentiates only if the log flag is off: a log density of -2 is
// returned as -2 or as about 0.135.
double density(double x, Arguments const &a) {
    double const log_density = quenmark::invgamma::log_density(x, shape(a), scale(a));
    return a.flag[0] ? log_density : std::exp(log_density);
}

// Here flag 0 is lower.tail and flag 1 is log.p, whereas density takes flag 0 as log.
double distribution(double q, Arguments const &a) {
    return quenmark::invgamma::cdf(q, shape(a), scale(a), a.flag[0], a.flag[1]);
}

double quantile(double p, Arguments const &a) {
    return quenmark::invgamma::quantile(p, shape(a), scale(a), a.flag[0], a.flag[1]);
}

// Uses one uniform for each draw and relies on generate to have fetched R's random state
// beforehand.
double draw(Arguments const &a) {
    return quenmark::invgamma::rng(unif_rand(), shape(a), scale(a));
}

// Reads the leading vector and the two parameters; the caller reads the
// flags. Leaves the coerced vector PROTECTed.
SEXP read_leading(SEXP values, char const *name, SEXP shape_arg, SEXP scale_arg,
                  Arguments *a) {
    SEXP coerced = quenmark::r_api::as_double_vector(values, name);
    a->parameter[0] = quenmark::r_api::read_numeric_scalar(shape_arg, "shape");
    a->parameter[1] = quenmark::r_api::read_numeric_scalar(scale_arg, "scale");
    return coerced;
}

// Ends the protection that read_leading began. map_elements leaves the PROTECT count as it found
// it, so the coerced vector is on top when one entry is popped.
SEXP map_and_release(SEXP coerced, quenmark::r_api::ElementFunction f, Arguments const &a) {
    SEXP result = quenmark::r_api::map_elements(coerced, f, a);
    UNPROTECT(1);  // the coerced leading vector
    return result;
}

}  // namespace

// Inside the exported routines, shape and scale are the R arguments and hide the accessors of the
// same names.
extern "C" SEXP Quenmark_invgamma_d(SEXP x, SEXP shape, SEXP scale, SEXP log) {
    Arguments a = {};
    SEXP coerced = read_leading(x, "x", shape, scale, &a);
    a.flag[0] = quenmark::r_api::read_logical_flag(log, "log");
    return map_and_release(coerced, density, a);
}

extern "C" SEXP Quenmark_invgamma_p(SEXP q, SEXP shape, SEXP scale, SEXP lower_tail,
                                    SEXP log_p) {
    Arguments a = {};
    SEXP coerced = read_leading(q, "q", shape, scale, &a);
    a.flag[0] = quenmark::r_api::read_logical_flag(lower_tail, "lower.tail");
    a.flag[1] = quenmark::r_api::read_logical_flag(log_p, "log.p");
    return map_and_release(coerced, distribution, a);
}

extern "C" SEXP Quenmark_invgamma_q(SEXP p, SEXP shape, SEXP scale, SEXP lower_tail,
                                    SEXP log_p) {
    Arguments a = {};
    SEXP coerced = read_leading(p, "p", shape, scale, &a);
    a.flag[0] = quenmark::r_api::read_logical_flag(lower_tail, "lower.tail");
    a.flag[1] = quenmark::r_api::read_logical_flag(log_p, "log.p");
    return map_and_release(coerced, quantile, a);
}

// There is no leading vector to coerce, so this routine holds no PROTECT of its own and reads the
// parameters directly.
extern "C" SEXP Quenmark_invgamma_r(SEXP n, SEXP shape, SEXP scale) {
    R_xlen_t const count = quenmark::r_api::read_count(n, "n");
    Arguments a = {};
    a.parameter[0] = quenmark::r_api::read_numeric_scalar(shape, "shape");
    a.parameter[1] = quenmark::r_api::read_numeric_scalar(scale, "scale");
    return quenmark::r_api::generate(count, draw, a);
}
