#ifndef QUENMARK_NUMERIC_TAPE_DENSITIES_H_
#define QUENMARK_NUMERIC_TAPE_DENSITIES_H_

/*
 * Log densities of the distributions a block's compiled graph evaluates,
 * with their partial derivatives, and the log mass of a truncation interval
 * with its partial derivatives in the parameters. Parameters follow JAGS's
 * conventions (precisions, rates; dbin(p, n)).
 *
 * A discrete family leaves out the terms that depend on its value alone
 * (log factorials, binomial coefficients): those are constant whenever the
 * value is data or sits outside the block, the only cases the compiled graph
 * evaluates. Every other family gives its full normalised log density.
 *
 * Failures follow the numeric core: a value outside the support or invalid
 * parameters give -infinity, and the partials are then left unspecified.
 */

namespace quenmark {
namespace tape {

enum class Family : unsigned char {
    normal,           // (mu, tau)
    student_t,        // (mu, tau, k)
    logistic,         // (mu, tau)
    bernoulli,        // (p)
    binomial,         // (p, n)
    poisson,          // (lambda)
    gamma,            // (shape, rate)
    exponential,      // (rate)
    lognormal,        // (mu, tau)
    beta,             // (a, b)
    uniform,          // (lower, upper)
    invgamma,         // (shape, scale)
    moment,           // (location, tau, order)
    invmoment,        // (location, tau, order, df)
    symmetric_beta,   // (alpha): one element of an LKJ node
    bernoulli_logit,  // (eta), p = ilogit(eta)
    binomial_logit,   // (eta, n)
    poisson_log,      // (eta), lambda = exp(eta)
};

constexpr unsigned int max_parameters = 4;

unsigned int parameter_count(Family family);
bool is_discrete(Family family);
/** Whether parameter j may be a discrete count that the graph never moves (n, order). */
bool is_fixed_count(Family family, unsigned int j);

/**
 * Log density at x; d[0] receives d/dx (0 for discrete families) and
 * d[1 + j] the derivative in parameter j.
 */
double log_density(Family family, double x, double const *par, double *d);

/**
 * Whether log_mass can give the derivatives of the truncation mass in every
 * parameter of the family (not the LKJ element, which JAGS cannot truncate,
 * nor the forms on the link scale).
 */
bool has_mass_gradient(Family family);

/**
 * Log of the probability that JAGS's truncation T(lower, upper) keeps
 * (either bound may be null); d[j] receives its derivative in parameter j.
 * For discrete families the interval is (lower - 1, upper], as in JAGS.
 * Derivatives with no closed form (the shapes of t, gamma and beta, and
 * every parameter of the module's priors, whose masses come from their own
 * interval functions) come from extrapolated central differences of the log
 * mass, accurate to about 1e-9 relative.
 */
double log_mass(Family family, double const *lower, double const *upper, double const *par,
                double *d);

}  // namespace tape
}  // namespace quenmark

#endif
