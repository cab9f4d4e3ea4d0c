#ifndef QUENMARK_CONDITIONAL_DRAWS_H_
#define QUENMARK_CONDITIONAL_DRAWS_H_

namespace jags {

class RNG;

namespace Quenmark {

/**
 * An exact draw of X with density proportional to
 *     (X - location)^(2 order) N(X | mean, 1 / precision),
 * the conditional law of a coefficient with a moment slab and a normal
 * likelihood. Rejection from a mixture envelope: with u = X - location and
 * delta = mean - location, |u|^(2k) <= (|u - delta| + |delta|)^(2k), whose
 * binomial terms are chi-type laws about delta. The even terms alone carry
 * the target's mass, so at least one proposal in 2^(2k - 1) is accepted, and
 * in practice about half. NaN when no draw is accepted in a bounded number
 * of tries (not seen for any order up to 50).
 */
double draw_moment_weighted_normal(double location, double mean, double precision,
                                   unsigned int order, RNG *rng);

/** A Student-t variate with df degrees of freedom. */
double draw_student_t(double df, RNG *rng);

}  // namespace Quenmark
}  // namespace jags

#endif
