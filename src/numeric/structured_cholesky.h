#ifndef QUENMARK_NUMERIC_STRUCTURED_CHOLESKY_H_
#define QUENMARK_NUMERIC_STRUCTURED_CHOLESKY_H_

/*
 * DESCRIPTION
 *   Closed-form lower Cholesky factors of structured K x K correlation
 *   matrices, one per draw of a correlation parameter rho: compound symmetry
 *   (every correlation rho) and the first-order Markov structure on
 *   increasing coordinates c (correlation rho^|c_i - c_j|). No general
 *   factorisation is needed.
 *
 * LAYOUT
 *   The n factors form one column-major (n, K, K) array, R's layout: entry
 *   (i, j) of draw b, all 0-based, at b + i n + j n K.
 *
 * NOTES
 *   Nothing here raises, prints or allocates; a failure is the returned
 *   status, and the array's contents are then unspecified.
 */

#include <cstdint>

namespace quenmark {
namespace structured_cholesky {

enum class Status {
    ok,
    // Compound symmetry outside -1/(K - 1) < rho < 1.
    equicorrelation_diagonal,
    // Markov: a gap between consecutive coordinates not positive and finite.
    markov_gap,
    // Markov: a negative rho with a gap that is not a whole number.
    markov_integer_gap,
    // Markov: an innovation variance 1 - rho^(2 gap) not positive and finite.
    markov_variance,
};

/**
 * Fills out, n K K doubles, with the factors of the n draws rho[0], ...,
 * rho[n - 1]; coordinates, K values, are read for the Markov structure only.
 * A Markov failure is that of the first failing draw, row by row within the
 * draw; every compound-symmetry failure is the same. n >= 1, 1 <= K; rho and
 * coordinates finite (the caller checks).
 *
 * pause, when not null, is called between rows of large factors and between
 * groups of draws, for the caller to act on an interrupt: it may leave by a
 * long jump, as nothing here needs unwinding.
 */
Status fill(double *out, std::uint64_t n, std::uint64_t K, double const *rho,
            double const *coordinates, bool compound_symmetry, void (*pause)());

}  // namespace structured_cholesky
}  // namespace quenmark

#endif
