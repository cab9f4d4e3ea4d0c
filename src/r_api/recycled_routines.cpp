// R routines of the three priors with every numeric argument recycled, as
// R's own d/p/q/r functions recycle theirs. They call the same numeric
// functions, with the same flags and uniforms, as the scalar routines in
// invgamma_routines.cpp and nonlocal_routines.cpp; what differs is R's
// conventions for missing values, attributes and invalid parameters
// (recycling.h), and that the density of invalid parameters is NaN, as
// dgamma(1, -1) is, where the numeric log densities give -Inf.

#include "numeric/invgamma.h"
#include "numeric/nonlocal.h"
#include "r_api/argument_readers.h"
#include "r_api/recycling.h"
#include "r_api/routines.h"

#include <cmath>

namespace {

using quenmark::r_api::RecycledDraw;
using quenmark::r_api::RecycledFunction;
using quenmark::r_api::max_recycled;
namespace invgamma = quenmark::invgamma;
namespace nonlocal = quenmark::nonlocal;

// --- element functions: v[0] is x, q or p; the parameters follow ---------

double plain_or_log(double log_density, bool const *flag) {
    // A log density of -Inf needs no case of its own here: it stays -Inf on the log scale and exp
    // turns it into 0.
    return flag[0] ? log_density : std::exp(log_density);
}

double invgamma_density(double const *v, bool const *flag) {
    // Tested before the log density, because its -Inf for invalid parameters would come out as an
    // ordinary density of 0. A NaN instead makes map_recycled raise "NaNs produced".
    if (!invgamma::valid_parameters(v[1], v[2])) return R_NaN;
    return plain_or_log(invgamma::log_density(v[0], v[1], v[2]), flag);
}

double invgamma_distribution(double const *v, bool const *flag) {
    // The flags arrive in the order tail_routine stores them: flag[0] is lower.tail and flag[1] is
    // log.p. Parameters are passed on unchecked, so the numeric function decides what invalid ones
    // give.
    return invgamma::cdf(v[0], v[1], v[2], flag[0], flag[1]);
}

double invgamma_quantile(double const *v, bool const *flag) {
    return invgamma::quantile(v[0], v[1], v[2], flag[0], flag[1]);
}

// Draw functions get the parameters without a leading value, so shape is p[0] here but v[1] in the
// functions above.
double invgamma_draw(double const *u, double const *p) { return invgamma::rng(u[0], p[0], p[1]); }

double moment_density(double const *v, bool const *flag) {
    // The order follows the args arrays of the entry points: v[1] is location, v[2] tau and v[3]
    // order.
    if (!nonlocal::valid_common_parameters(v[1], v[2], v[3])) return R_NaN;
    return plain_or_log(nonlocal::moment_log_density(v[0], v[1], v[2], v[3]), flag);
}

double moment_distribution(double const *v, bool const *flag) {
    return nonlocal::moment_cdf(v[0], v[1], v[2], v[3], flag[0], flag[1]);
}

double moment_quantile(double const *v, bool const *flag) {
    return nonlocal::moment_quantile(v[0], v[1], v[2], v[3], flag[0], flag[1]);
}

// The first uniform sets the distance, the second the side, as in the
// scalar routines.
double moment_draw(double const *u, double const *p) {
    // The numeric function takes the two uniforms in the reverse of the order they were drawn.
    // Passing u[0] first would still compile but change the draws of a given seed.
    return nonlocal::moment_rng(u[1], u[0], p[0], p[1], p[2]);
}

double invmoment_density(double const *v, bool const *flag) {
    // v[4], the df, is the last slot that max_recycled = 5 provides.
    if (!nonlocal::valid_invmoment_parameters(v[1], v[2], v[3], v[4])) return R_NaN;
    return plain_or_log(nonlocal::invmoment_log_density(v[0], v[1], v[2], v[3], v[4]), flag);
}

double invmoment_distribution(double const *v, bool const *flag) {
    return nonlocal::invmoment_cdf(v[0], v[1], v[2], v[3], v[4], flag[0], flag[1]);
}

double invmoment_quantile(double const *v, bool const *flag) {
    return nonlocal::invmoment_quantile(v[0], v[1], v[2], v[3], v[4], flag[0], flag[1]);
}

double invmoment_draw(double const *u, double const *p) {
    return nonlocal::invmoment_rng(u[1], u[0], p[0], p[1], p[2], p[3]);
}

// --- routine shapes ------------------------------------------------------

// Reads the numeric arguments in order; each stays PROTECTed, so the
// caller owns `count` PROTECTs.
void read_vectors(SEXP const *args, char const *const *names, int count, SEXP *vectors) {
    // Reading in argument order means that the first unsuitable argument is the one reported,
    // under names[j]. If a later read fails, R's error handling unwinds the PROTECTs already made.
    for (int j = 0; j < count; ++j) {
        vectors[j] = quenmark::r_api::read_recycled_vector(args[j], names[j]);
    }
}

SEXP density_routine(SEXP const *args, char const *const *names, int count, SEXP log,
                     RecycledFunction f) {
    // A plain array rather than a container: an R error jumps past destructors, and this has none
    // to skip. It also limits count to max_recycled.
    SEXP vectors[max_recycled];
    read_vectors(args, names, count, vectors);
    // Read after the vectors, so an unsuitable x is reported before an unsuitable log. The second
    // entry is filler, as the density functions look at flag[0] alone.
    bool const flag[2] = {quenmark::r_api::read_logical_flag(log, "log"), false};
    // The vectors must still be PROTECTed here, since map_recycled keeps pointers into their data
    // and copies attributes from one of them. Its result comes back unprotected, which holds
    // because nothing allocates before the return.
    SEXP result = quenmark::r_api::map_recycled(vectors, count, f, flag);
    UNPROTECT(count);
    return result;
}

SEXP tail_routine(SEXP const *args, char const *const *names, int count, SEXP lower_tail,
                  SEXP log_p, RecycledFunction f) {
    SEXP vectors[max_recycled];
    read_vectors(args, names, count, vectors);
    bool flag[2];
    // Both slots are bool, so exchanging them would compile and silently swap the tail and the log
    // scale in each function called through f.
    flag[0] = quenmark::r_api::read_logical_flag(lower_tail, "lower.tail");
    flag[1] = quenmark::r_api::read_logical_flag(log_p, "log.p");
    SEXP result = quenmark::r_api::map_recycled(vectors, count, f, flag);
    UNPROTECT(count);
    return result;
}

SEXP draw_routine(SEXP n, SEXP const *args, char const *const *names, int count, int uniforms,
                  RecycledDraw f) {
    // Read first, so a bad n is reported before a bad parameter. For example, n = c(4, 7, 9) has
    // length 3 and asks for 3 draws. It is a plain number and adds nothing to the PROTECT count.
    R_xlen_t const draws = quenmark::r_api::read_draw_count(n, "n");
    SEXP vectors[max_recycled];
    read_vectors(args, names, count, vectors);
    // The value of uniforms must cover each u[k] that f reads and stay within max_uniforms, or f
    // would read a slot that was never filled.
    SEXP result = quenmark::r_api::generate_recycled(draws, vectors, count, uniforms, f);
    UNPROTECT(count);
    return result;
}

// Entry j names args[j] in error messages, so each table keeps the order of the args array it is
// used with.
char const *const invgamma_names[] = {"x", "shape", "scale"};
char const *const moment_names[] = {"x", "location", "tau", "order"};
char const *const invmoment_names[] = {"x", "location", "tau", "order", "df"};

// The same names with q or p leading, and without it for the draws.
char const *const invgamma_q_names[] = {"q", "shape", "scale"};
char const *const invgamma_p_names[] = {"p", "shape", "scale"};
char const *const moment_q_names[] = {"q", "location", "tau", "order"};
char const *const moment_p_names[] = {"p", "location", "tau", "order"};
char const *const invmoment_q_names[] = {"q", "location", "tau", "order", "df"};
char const *const invmoment_p_names[] = {"p", "location", "tau", "order", "df"};

}  // namespace

extern "C" SEXP Quenmark_moment_d_recycled(SEXP x, SEXP location, SEXP tau, SEXP order, SEXP log) {
    SEXP const args[] = {x, location, tau, order};
    // With x of length 6 and tau of length 2, the result has 6 elements and tau is used as tau[0],
    // tau[1], tau[0] and so on.
    return density_routine(args, moment_names, 4, log, moment_density);
}

extern "C" SEXP Quenmark_moment_p_recycled(SEXP q, SEXP location, SEXP tau, SEXP order,
                                           SEXP lower_tail, SEXP log_p) {
    SEXP const args[] = {q, location, tau, order};
    // The result can be longer than q: one q with three orders gives three probabilities, and
    // attributes then come from the first argument of length 3.
    return tail_routine(args, moment_q_names, 4, lower_tail, log_p, moment_distribution);
}

extern "C" SEXP Quenmark_moment_q_recycled(SEXP p, SEXP location, SEXP tau, SEXP order,
                                           SEXP lower_tail, SEXP log_p) {
    SEXP const args[] = {p, location, tau, order};
    return tail_routine(args, moment_p_names, 4, lower_tail, log_p, moment_quantile);
}

extern "C" SEXP Quenmark_moment_r_recycled(SEXP n, SEXP location, SEXP tau, SEXP order) {
    SEXP const args[] = {location, tau, order};
    // Adding 1 skips "x", so the names line up with args, which starts at location. Count 3 covers
    // the parameters alone. Two uniforms per draw means that 5 draws advance the generator by 10,
    // even where a parameter is NA.
    return draw_routine(n, args, moment_names + 1, 3, 2, moment_draw);
}

extern "C" SEXP Quenmark_invmoment_d_recycled(SEXP x, SEXP location, SEXP tau, SEXP order,
                                              SEXP df, SEXP log) {
    SEXP const args[] = {x, location, tau, order, df};
    // Five vectors fill the array in density_routine completely, so a further parameter needs a
    // larger max_recycled.
    return density_routine(args, invmoment_names, 5, log, invmoment_density);
}

extern "C" SEXP Quenmark_invmoment_p_recycled(SEXP q, SEXP location, SEXP tau, SEXP order,
                                              SEXP df, SEXP lower_tail, SEXP log_p) {
    SEXP const args[] = {q, location, tau, order, df};
    return tail_routine(args, invmoment_q_names, 5, lower_tail, log_p, invmoment_distribution);
}

extern "C" SEXP Quenmark_invmoment_q_recycled(SEXP p, SEXP location, SEXP tau, SEXP order,
                                              SEXP df, SEXP lower_tail, SEXP log_p) {
    SEXP const args[] = {p, location, tau, order, df};
    return tail_routine(args, invmoment_p_names, 5, lower_tail, log_p, invmoment_quantile);
}

extern "C" SEXP Quenmark_invmoment_r_recycled(SEXP n, SEXP location, SEXP tau, SEXP order,
                                              SEXP df) {
    SEXP const args[] = {location, tau, order, df};
    // Takes two uniforms per draw like the moment prior, so for equal n and non-empty parameters
    // both advance the generator equally.
    return draw_routine(n, args, invmoment_names + 1, 4, 2, invmoment_draw);
}

extern "C" SEXP Quenmark_invgamma_d_recycled(SEXP x, SEXP shape, SEXP scale, SEXP log) {
    SEXP const args[] = {x, shape, scale};
    return density_routine(args, invgamma_names, 3, log, invgamma_density);
}

extern "C" SEXP Quenmark_invgamma_p_recycled(SEXP q, SEXP shape, SEXP scale, SEXP lower_tail,
                                             SEXP log_p) {
    SEXP const args[] = {q, shape, scale};
    return tail_routine(args, invgamma_q_names, 3, lower_tail, log_p, invgamma_distribution);
}

extern "C" SEXP Quenmark_invgamma_q_recycled(SEXP p, SEXP shape, SEXP scale, SEXP lower_tail,
                                             SEXP log_p) {
    SEXP const args[] = {p, shape, scale};
    return tail_routine(args, invgamma_p_names, 3, lower_tail, log_p, invgamma_quantile);
}

extern "C" SEXP Quenmark_invgamma_r_recycled(SEXP n, SEXP shape, SEXP scale) {
    SEXP const args[] = {shape, scale};
    // One uniform per draw, matching the single u[0] in invgamma_draw. With n = 5 and two shapes,
    // the draws use shape 0, 1, 0, 1, 0.
    return draw_routine(n, args, invgamma_names + 1, 2, 1, invgamma_draw);
}
