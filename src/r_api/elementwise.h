#ifndef QUENMARK_R_API_ELEMENTWISE_H_
#define QUENMARK_R_API_ELEMENTWISE_H_

#define R_NO_REMAP
#include <Rinternals.h>

namespace quenmark {
namespace r_api {

/**
 * The scalar arguments of one distribution routine, already read and
 * checked, in the order the routine reads them: up to four numeric
 * parameters, then up to two flags.
 */
struct Arguments {
    double parameter[4];
    bool flag[2];
};

/** The numeric function of one routine at element x. */
using ElementFunction = double (*)(double x, Arguments const &arguments);

/** One draw, taking its uniforms from R's generator. */
using DrawFunction = double (*)(Arguments const &arguments);

/**
 * Applies f to each element of the double vector x (already coerced).
 * NA and NaN elements are copied unchanged, so NA stays NA, without calling
 * f. Returns a fresh, attribute-free double vector; the caller's PROTECT
 * count is unchanged.
 */
SEXP map_elements(SEXP x, ElementFunction f, Arguments const &arguments);

/**
 * n draws of f in index order between GetRNGstate and PutRNGstate, which
 * run also for n = 0, so that every call fetches and stores R's random
 * state. The caller's PROTECT count is unchanged.
 */
SEXP generate(R_xlen_t n, DrawFunction f, Arguments const &arguments);

}  // namespace r_api
}  // namespace quenmark

#endif
