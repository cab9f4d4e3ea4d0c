#ifndef QUENMARK_ARGUMENT_READERS_H_
#define QUENMARK_ARGUMENT_READERS_H_

#define R_NO_REMAP
#include <Rinternals.h>

namespace quenmark {
namespace r_api {

/*
 * Shared readers of .Call arguments. Each checks its argument completely and
 * raises an R error with the fixed message naming the argument; the first
 * failure ends the call. Nothing here holds C++ resources across Rf_error.
 */

/** Double or integer, and no factor: what the readers take as numbers. */
bool is_numeric_type(SEXP arg);

/** A double or integer vector of any length, coerced to double and
 *  PROTECTed: the caller owns one PROTECT. */
SEXP as_double_vector(SEXP arg, char const *name);

/** A numeric argument of length 1; NA and NaN come back as NaN. */
double read_numeric_scalar(SEXP arg, char const *name);

/** A length-1 argument converted by R's rules for logicals; NA is an error. */
bool read_logical_flag(SEXP arg, char const *name);

/** A number of draws: length 1, numeric or logical, truncated to an
 *  integer, not negative. */
R_xlen_t read_count(SEXP arg, char const *name);

}  // namespace r_api
}  // namespace quenmark

#endif
