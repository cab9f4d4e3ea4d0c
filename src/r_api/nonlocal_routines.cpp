// R routines of the moment and inverse moment priors, and the interval mass
// and truncated quantile shared by both, over quenmark::nonlocal. Each
// moment/inverse-moment pair is one implementation that differs only in the
// numeric function it calls; the inverse moment prior reads df after order.

#include "numeric/nonlocal.h"
#include "r_api/argument_readers.h"
#include "r_api/elementwise.h"
#include "r_api/routines.h"

#include <R_ext/Random.h>

#include <cmath>

namespace {

using quenmark::r_api::Arguments;
using quenmark::r_api::read_logical_flag;
using quenmark::r_api::read_numeric_scalar;
namespace nonlocal = quenmark::nonlocal;

// The four accessors fix the slots that read_parameters fills: location, tau, order, df. A change
// to one side needs the same change to the other.
double location_of(Arguments const &a) { return a.parameter[0]; }
double tau_of(Arguments const &a) { return a.parameter[1]; }
double order_of(Arguments const &a) { return a.parameter[2]; }
// For the moment prior this slot is never read from R and keeps the zero it was initialised with,
// so the moment functions must not use it.
double df_of(Arguments const &a) { return a.parameter[3]; }

// The numeric function gives the log density, which is exponentiated only when flag 0, here log,
// is off.
double moment_density(double x, Arguments const &a) {
    double const v = nonlocal::moment_log_density(x, location_of(a), tau_of(a), order_of(a));
    return a.flag[0] ? v : std::exp(v);
}

double invmoment_density(double x, Arguments const &a) {
    double const v = nonlocal::invmoment_log_density(x, location_of(a), tau_of(a), order_of(a), df_of(a));
    return a.flag[0] ? v : std::exp(v);
}

// In the distribution and quantile functions flag 0 is lower.tail and flag 1 is log.p, as
// tail_routine sets them.
double moment_distribution(double q, Arguments const &a) {
    return nonlocal::moment_cdf(q, location_of(a), tau_of(a), order_of(a), a.flag[0], a.flag[1]);
}

double invmoment_distribution(double q, Arguments const &a) {
    return nonlocal::invmoment_cdf(q, location_of(a), tau_of(a), order_of(a), df_of(a), a.flag[0],
                                   a.flag[1]);
}

double moment_quantile(double p, Arguments const &a) {
    return nonlocal::moment_quantile(p, location_of(a), tau_of(a), order_of(a), a.flag[0], a.flag[1]);
}

double invmoment_quantile(double p, Arguments const &a) {
    return nonlocal::invmoment_quantile(p, location_of(a), tau_of(a), order_of(a), df_of(a), a.flag[0],
                                        a.flag[1]);
}

// u1 sets the distance and u2 the side; the two calls are separate
// statements so that their order, which fixes the draws of a seed, is
// not left to the compiler.
double moment_draw(Arguments const &a) {
    double const u1 = unif_rand();
    double const u2 = unif_rand();
    // The side uniform is passed first although it was drawn second. Swapping either the draws or
    // the arguments would change the values a seed gives.
    return nonlocal::moment_rng(u2, u1, location_of(a), tau_of(a), order_of(a));
}

// Draws in the same order as moment_draw, so both priors use two uniforms per draw, distance
// first.
double invmoment_draw(Arguments const &a) {
    double const u1 = unif_rand();
    double const u2 = unif_rand();
    return nonlocal::invmoment_rng(u2, u1, location_of(a), tau_of(a), order_of(a), df_of(a));
}

// location, tau, order and, for the inverse moment prior (df not null), df.
void read_parameters(SEXP location_arg, SEXP tau_arg, SEXP order_arg, SEXP df_arg,
                     Arguments *a) {
    // The reading order also decides which argument is reported when several are bad: location
    // comes before tau.
    a->parameter[0] = read_numeric_scalar(location_arg, "location");
    a->parameter[1] = read_numeric_scalar(tau_arg, "tau");
    a->parameter[2] = read_numeric_scalar(order_arg, "order");
    // The test is for a C null pointer, which the moment routines pass. An R NULL is a real object
    // and does reach the reader.
    if (df_arg) a->parameter[3] = read_numeric_scalar(df_arg, "df");
}

// Shared by both density routines; f and df_arg must belong to the same prior, since a null df_arg
// leaves the df slot at zero.
SEXP density_routine(SEXP x, SEXP location_arg, SEXP tau_arg, SEXP order_arg, SEXP df_arg,
                     SEXP log, quenmark::r_api::ElementFunction f) {
    Arguments a = {};
    SEXP values = quenmark::r_api::as_double_vector(x, "x");
    read_parameters(location_arg, tau_arg, order_arg, df_arg, &a);
    a.flag[0] = read_logical_flag(log, "log");
    SEXP result = quenmark::r_api::map_elements(values, f, a);
    // Pops the coerced vector, which as_double_vector left protected. The result is then
    // unprotected, and nothing allocates before it is returned.
    UNPROTECT(1);
    return result;
}

// Distribution functions and quantiles: leading vector, parameters, then
// lower.tail and log.p.
SEXP tail_routine(SEXP values_arg, char const *name, SEXP location_arg, SEXP tau_arg,
                  SEXP order_arg, SEXP df_arg, SEXP lower_tail, SEXP log_p,
                  quenmark::r_api::ElementFunction f) {
    // Clearing the whole struct gives every slot that is not read a defined value.
    Arguments a = {};
    SEXP values = quenmark::r_api::as_double_vector(values_arg, name);
    read_parameters(location_arg, tau_arg, order_arg, df_arg, &a);
    a.flag[0] = read_logical_flag(lower_tail, "lower.tail");
    a.flag[1] = read_logical_flag(log_p, "log.p");
    SEXP result = quenmark::r_api::map_elements(values, f, a);
    UNPROTECT(1);
    return result;
}

// The count and the parameters are all read before generate fetches the random state, so an
// argument error raised by a reader happens before any draw.
SEXP draw_routine(SEXP n, SEXP location_arg, SEXP tau_arg, SEXP order_arg, SEXP df_arg,
                  quenmark::r_api::DrawFunction f) {
    R_xlen_t const count = quenmark::r_api::read_count(n, "n");
    Arguments a = {};
    read_parameters(location_arg, tau_arg, order_arg, df_arg, &a);
    return quenmark::r_api::generate(count, f, a);
}

}  // namespace

// The moment routines pass nullptr for df, which makes read_parameters skip it; the inverse moment
// ones pass the R argument on.
extern "C" SEXP Quenmark_moment_d(SEXP x, SEXP location, SEXP tau, SEXP order, SEXP log) {
    return density_routine(x, location, tau, order, nullptr, log, moment_density);
}

extern "C" SEXP Quenmark_moment_p(SEXP q, SEXP location, SEXP tau, SEXP order, SEXP lower_tail,
                                  SEXP log_p) {
    return tail_routine(q, "q", location, tau, order, nullptr, lower_tail, log_p,
                        moment_distribution);
}

extern "C" SEXP Quenmark_moment_q(SEXP p, SEXP location, SEXP tau, SEXP order, SEXP lower_tail,
                                  SEXP log_p) {
    return tail_routine(p, "p", location, tau, order, nullptr, lower_tail, log_p,
                        moment_quantile);
}

extern "C" SEXP Quenmark_moment_r(SEXP n, SEXP location, SEXP tau, SEXP order) {
    return draw_routine(n, location, tau, order, nullptr, moment_draw);
}

extern "C" SEXP Quenmark_invmoment_d(SEXP x, SEXP location, SEXP tau, SEXP order, SEXP df,
                                     SEXP log) {
    return density_routine(x, location, tau, order, df, log, invmoment_density);
}

extern "C" SEXP Quenmark_invmoment_p(SEXP q, SEXP location, SEXP tau, SEXP order, SEXP df,
                                     SEXP lower_tail, SEXP log_p) {
    return tail_routine(q, "q", location, tau, order, df, lower_tail, log_p,
                        invmoment_distribution);
}

extern "C" SEXP Quenmark_invmoment_q(SEXP p, SEXP location, SEXP tau, SEXP order, SEXP df,
                                     SEXP lower_tail, SEXP log_p) {
    return tail_routine(p, "p", location, tau, order, df, lower_tail, log_p,
                        invmoment_quantile);
}

extern "C" SEXP Quenmark_invmoment_r(SEXP n, SEXP location, SEXP tau, SEXP order, SEXP df) {
    return draw_routine(n, location, tau, order, df, invmoment_draw);
}

// Takes bounds in pairs, one interval per element, with a single set of parameters for all of
// them. Both priors share the routine, and invmoment selects between them.
extern "C" SEXP Quenmark_nonlocal_log_interval_mass(SEXP lower, SEXP upper, SEXP location,
                                                    SEXP tau, SEXP order, SEXP df,
                                                    SEXP invmoment) {
    SEXP lo = quenmark::r_api::as_double_vector(lower, "lower");
    SEXP hi = quenmark::r_api::as_double_vector(upper, "upper");
    // Bounds are not recycled: lengths 1 and 3 are an error, while two empty vectors give an empty
    // result.
    if (XLENGTH(lo) != XLENGTH(hi)) Rf_error("'lower' and 'upper' must have equal lengths.");
    Arguments a = {};
    // df comes from R here and is not a C null, so it is read and checked even when invmoment is
    // FALSE.
    read_parameters(location, tau, order, df, &a);
    bool const inverse = read_logical_flag(invmoment, "invmoment");

    R_xlen_t const n = XLENGTH(lo);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    double const *l = REAL(lo);
    double const *h = REAL(hi);
    double *out = REAL(result);
    for (R_xlen_t i = 0; i < n; ++i) {
        // A missing bound is copied to the result without calling the numeric function, and the
        // lower one wins: NA below and NaN above give NA.
        if (ISNAN(l[i])) {
            out[i] = l[i];
        } else if (ISNAN(h[i])) {
            out[i] = h[i];
        } else {
            // The null last argument means that the split at the location is not asked for, unlike
            // in the truncated quantile.
            out[i] = nonlocal::log_interval_mass(l[i], h[i], location_of(a), tau_of(a),
                                                 order_of(a), df_of(a), inverse, nullptr);
        }
    }
    // Releases lo, hi and the result.
    UNPROTECT(3);
    return result;
}

// Quantiles of the prior restricted to one interval. Only p is a vector; the bounds are scalars,
// so every element refers to the same interval.
extern "C" SEXP Quenmark_nonlocal_truncated_quantile(SEXP p, SEXP lower, SEXP upper,
                                                     SEXP location, SEXP tau, SEXP order,
                                                     SEXP df, SEXP invmoment) {
    SEXP probabilities = quenmark::r_api::as_double_vector(p, "p");
    double const lo = read_numeric_scalar(lower, "lower");
    double const hi = read_numeric_scalar(upper, "upper");
    Arguments a = {};
    read_parameters(location, tau, order, df, &a);
    bool const inverse = read_logical_flag(invmoment, "invmoment");

    // The interval's mass and its split at the location are the same for
    // every element, so they are computed once and handed to each quantile.
    double pieces[2];
    // Must run before the loop, because it fills pieces, which each quantile then reads.
    double const log_normalizer = nonlocal::log_interval_mass(
        lo, hi, location_of(a), tau_of(a), order_of(a), df_of(a), inverse, pieces);

    R_xlen_t const n = XLENGTH(probabilities);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    double const *in = REAL(probabilities);
    double *out = REAL(result);
    for (R_xlen_t i = 0; i < n; ++i) {
        // An ElementFunction receives only Arguments, which has no place for the bounds or pieces,
        // so the loop is written out here with the same rule as map_elements: NA and NaN pass
        // through unchanged.
        out[i] = ISNAN(in[i]) ? in[i]
                              : nonlocal::truncated_quantile(in[i], lo, hi, location_of(a),
                                                             tau_of(a), order_of(a), df_of(a),
                                                             inverse, pieces);
    }
    // Protected because setting the attribute can allocate. The log mass is attached even when p
    // is empty, so the caller can get it without asking for a quantile.
    SEXP normalizer = PROTECT(Rf_ScalarReal(log_normalizer));
    Rf_setAttrib(result, Rf_install("log_normalizer"), normalizer);
    // Releases the probabilities, the result and the normalizer.
    UNPROTECT(3);
    return result;
}
