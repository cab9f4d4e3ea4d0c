/*
 * Measures how the likelihood of normal children responds to one coefficient, and sums log
 * likelihoods directly for arbitrary nodes. The quadratic comes from two flat vectors of means,
 * read by read_child_means with the coefficient at 0 and at 1. Both readings and
 * likelihood_quadratic must use the same children in the same order, because only a running offset
 * ties an entry to its child.
 */
#include "samplers/gate_likelihood.h"

#include <graph/StochasticNode.h>

#include <cstddef>

namespace jags {
namespace Quenmark {

double sum_log_likelihood(std::vector<StochasticNode const *> const &nodes, unsigned int chain) {
    double sum = 0;
    for (StochasticNode const *node : nodes) sum += node->logDensity(chain, PDF_LIKELIHOOD);
    return sum;
}

void read_child_means(std::vector<StochasticNode const *> const &children, unsigned int chain,
                      std::vector<double> &means) {
    means.clear();
    for (StochasticNode const *child : children) {
        Node const *mean = child->parents()[0];
        means.insert(means.end(), mean->value(chain), mean->value(chain) + mean->length());
    }
}

LikelihoodQuadratic likelihood_quadratic(std::vector<StochasticNode const *> const &children,
                                         unsigned int chain, std::vector<double> const &at_zero,
                                         std::vector<double> const &at_one) {
    LikelihoodQuadratic q;
    std::size_t offset = 0;
    for (StochasticNode const *child : children) {
        unsigned int const m = child->length();
        double const *y = child->value(chain);
        double const *precision = child->parents()[1]->value(chain);
        for (unsigned int i = 0; i < m; ++i) {
            // The slope of the mean in T. With y = 3, precision 2 and means 1 and 1.5, b is 0.5
            // and the residual 2, so linear = 2 and quadratic = 0.5; the peak at T = 2 / 0.5 = 4
            // gives mean 1 + 0.5 * 4 = 3, which is y.
            double const b_i = at_one[offset + i] - at_zero[offset + i];
            for (unsigned int j = 0; j < m; ++j) {
                double const b_j = at_one[offset + j] - at_zero[offset + j];
                double const r_j = y[j] - at_zero[offset + j];
                double const p = precision[i * m + j];
                q.linear += b_i * p * r_j;
                q.quadratic += b_i * p * b_j;
            }
        }
        offset += m;
    }
    return q;
}

}  // namespace Quenmark
}  // namespace jags
