#ifndef QUENMARK_GATE_LIKELIHOOD_H_
#define QUENMARK_GATE_LIKELIHOOD_H_

#include <vector>

namespace jags {

class StochasticNode;

namespace Quenmark {

/** The sum of the nodes' log likelihood terms (PDF_LIKELIHOOD) in one
 *  chain. */
double sum_log_likelihood(std::vector<StochasticNode const *> const &nodes, unsigned int chain);

/** The mean parameters of normal children (dnorm or dmnorm, mean first) in
 *  one chain, one after the other, into means. */
void read_child_means(std::vector<StochasticNode const *> const &children, unsigned int chain,
                      std::vector<double> &means);

/** The coefficients of l(T) = l(0) + linear T - quadratic T^2 / 2, the log
 *  likelihood of normal children in a coefficient T. */
struct LikelihoodQuadratic {
    double linear = 0;
    double quadratic = 0;
};

/** The quadratic of the children's log likelihood from their means at T = 0
 *  and T = 1 (read_child_means; exact for a mean linear in T), their
 *  precisions (second parameter) and values in one chain. */
LikelihoodQuadratic likelihood_quadratic(std::vector<StochasticNode const *> const &children,
                                         unsigned int chain, std::vector<double> const &at_zero,
                                         std::vector<double> const &at_one);

}  // namespace Quenmark
}  // namespace jags

#endif
