#ifndef QUENMARK_R_API_RECYCLING_H_
#define QUENMARK_R_API_RECYCLING_H_

#define R_NO_REMAP
#include <Rinternals.h>

namespace quenmark {
namespace r_api {

/*
 * Element-wise evaluation over several vectors recycled to the longest, by
 * the rules of R's own d/p/q/r functions (dgamma, dnorm, rgamma):
 *   - a zero-length argument gives a zero-length result;
 *   - an element with NA in any argument is NA, else one with NaN in any
 *     argument is NaN, and the numeric function is not called for it;
 *   - a NaN that the numeric function returns for arguments without NA or
 *     NaN raises R's warning "NaNs produced" once per call;
 *   - the result takes all attributes (names, dim, class, ...) of the first
 *     argument whose length equals the result's, and none when the result
 *     is empty, as R's functions of three or more numeric arguments do.
 * Nothing here holds C++ resources across an R error, an interrupt or a
 * warning (which options(warn = 2) turns into an error).
 */

/** x, q or p and the four parameters of the inverse moment prior. */
constexpr int max_recycled = 5;

/** The most uniforms one draw takes. */
constexpr int max_uniforms = 2;

/**
 * The numeric function of a routine at one element: value[0] is the leading
 * value (x, q or p), value[1], ... the parameters in argument order, none of
 * them NA or NaN; flag holds the routine's flags in argument order.
 */
using RecycledFunction = double (*)(double const *value, bool const *flag);

/**
 * One draw from uniform[0], uniform[1], ... (taken from R's generator in
 * that order) and the parameters, none of them NA or NaN.
 */
using RecycledDraw = double (*)(double const *uniform, double const *parameter);

/**
 * f over count (<= max_recycled) coerced double vectors recycled to the
 * longest. The caller's PROTECT count is unchanged.
 */
SEXP map_recycled(SEXP const *vectors, int count, RecycledFunction f, bool const *flag);

/**
 * n draws of f in index order, draw i with every parameter vector recycled
 * to i, between GetRNGstate and PutRNGstate (which run also for n = 0).
 * Each draw takes its `uniforms` uniforms whatever its parameters are, so
 * that the draws of valid elements do not depend on the others. A
 * zero-length parameter vector with n > 0 gives n NA without drawing and
 * R's warning "NAs produced", as rnorm(3, numeric(0)) does. The result has
 * no attributes. The caller's PROTECT count is unchanged.
 */
SEXP generate_recycled(R_xlen_t n, SEXP const *parameters, int count, int uniforms,
                       RecycledDraw f);

/**
 * A numeric argument as R's d/p/q/r functions take it: double, integer or
 * logical (a bare NA is logical), coerced to double and PROTECTed, so the
 * caller owns one PROTECT. Factors and every other type fail with
 * "'%s' must be numeric.".
 */
SEXP read_recycled_vector(SEXP arg, char const *name);

/**
 * The number of draws as rnorm reads n: a vector whose length is not 1
 * stands for its length; otherwise read_count's rules and messages.
 */
R_xlen_t read_draw_count(SEXP arg, char const *name);

}  // namespace r_api
}  // namespace quenmark

#endif
