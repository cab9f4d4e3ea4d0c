#ifndef QUENMARK_TESTS_FINITE_MIXTURE_H_
#define QUENMARK_TESTS_FINITE_MIXTURE_H_

// A discrete target whose full conditional is known in closed form: k with
// prior p and normal data y[i] of mean mu[k] and precision tau, so that
//   P(k = j | y, tau) is proportional to p_j prod_i N(y_i | mu_j, 1 / tau).

#include "support/jags_session.h"

#include <cmath>
#include <numeric>
#include <vector>

namespace quenmark_test {

struct Mixture {
    std::vector<double> p{0.1, 0.2, 0.3, 0.4};
    std::vector<double> mu{-1, 0, 0.5, 2};
    std::vector<double> y{0.3, 0.8, -0.2};

    // Worked out from the densities themselves, not from their logarithms.
    std::vector<double> conditional(double tau) const {
        std::vector<double> w;
        for (std::size_t j = 0; j < p.size(); ++j) {
            double likelihood = 1;
            for (double yi : y) {
                double const z = yi - mu[j];
                likelihood *= std::sqrt(tau / (2 * M_PI)) * std::exp(-0.5 * tau * z * z);
            }
            w.push_back(p[j] * likelihood);
        }
        double const total = std::accumulate(w.begin(), w.end(), 0.0);
        for (double &x : w) x /= total;
        return w;
    }

    DataTable data() const { return {{"p", {p}}, {"mu", {mu}}, {"y", {y}}}; }
};

// tau a parameter and the witness of the tag.
constexpr char mixture_with_witness[] =
    "model {\n k ~ dcat(p)\n tau ~ dgamma(2, 1)\n"
    " for (i in 1:3) { y[i] ~ dnorm(mu[k], tau) }\n"
    " Quenmark_finite_1 <- qm_finite_witness_tag(k, tau)\n}\n";

// tau given as data.
constexpr char mixture_fixed_precision[] =
    "model {\n k ~ dcat(p)\n for (i in 1:3) { y[i] ~ dnorm(mu[k], tau) }\n"
    " Quenmark_finite_1 <- qm_finite_tag(k)\n}\n";

}  // namespace quenmark_test

#endif
