#include "numeric/polya_gamma.h"

#include "numeric/log_space.h"

#include <cmath>
#include <cstdint>
#include <limits>

// JAGS's copy of R's nmath (JRmath.h is not included: its lower-case macros
// clash): the log normal cdf keeps the mixture weights finite for any c.
extern "C" double jags_pnorm5(double x, double mu, double sigma, int lower_tail, int log_p);

namespace quenmark {
namespace polya_gamma {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.141592653589793238462643383279502884;

// Devroye's truncation point for J*(1, z) = 4 PG(1, 2z): below it the
// series in the form of the inverse-Gaussian-like terms, above it the
// exponential terms. 0.64 is the point that maximises the acceptance rate.
constexpr double truncation = 0.64;

// Bounds that turn a broken variate source into NaN instead of a hang;
// with any honest source none of them is ever reached.
constexpr int max_proposals = 1000;
constexpr int max_series_terms = 1000;

// X ~ IG(mean 1/z, shape 1) restricted to (0, truncation).
double truncated_inverse_gaussian(double z, RandomSource &random) {
    if (z < 1.0 / truncation) {
        // The mean lies beyond the truncation: propose from the z = 0 law
        // (1 / N^2 given N^2 > 1 / truncation, a normal tail drawn by
        // exponential rejection) and accept with the tilt exp(-z^2 x / 2).
        for (int i = 0; i < max_proposals; ++i) {
            double e = nan;
            bool tail_accepted = false;
            for (int j = 0; j < max_proposals && !tail_accepted; ++j) {
                e = random.exponential();
                tail_accepted = e * e <= 2.0 * random.exponential() / truncation;
            }
            if (!tail_accepted) return nan;
            double const root = 1.0 + truncation * e;
            double const x = truncation / (root * root);
            if (random.uniform() <= std::exp(-0.5 * z * z * x)) return x;
        }
        return nan;
    }
    // Michael, Schucany & Haas (1976), repeated until below the truncation
    // (the mean lies below it, so most draws are). The smaller root is taken
    // as mu / (1 + w + sqrt(w (w + 2))), which does not cancel for large w.
    double const mu = 1.0 / z;
    for (int i = 0; i < max_proposals; ++i) {
        double const n = random.normal();
        double const w = 0.5 * mu * n * n;
        double x = mu / (1.0 + w + std::sqrt(w * (w + 2.0)));
        if (random.uniform() > mu / (mu + x)) x = mu * (mu / x);
        if (x <= truncation) return x;
    }
    return nan;
}

// The proposal of J*(1, z) and its mixture weight, fixed for one c.
struct Proposal {
    double z;
    double rate;            // K = pi^2 / 8 + z^2 / 2, of the exponential piece
    double right_weight;    // probability of the piece beyond the truncation
};

Proposal proposal_for(double c) {
    Proposal out{};
    out.z = 0.5 * std::fabs(c);
    double const z = out.z;
    out.rate = pi * pi / 8.0 + 0.5 * z * z;
    // Masses of the two envelope pieces (the common factor cosh(z) left
    // out): right = pi / (2K) exp(-K t); left = 2 exp(-z) F_IG(t | 1/z, 1),
    // F_IG(t) = Phi((z t - 1) / sqrt t) + exp(2 z) Phi(-(z t + 1) / sqrt t).
    double const root_t = std::sqrt(truncation);
    double const log_right = std::log(pi / 2.0) - std::log(out.rate) - out.rate * truncation;
    double const log_left = gamma::logaddexp(
        gamma::log_two - z + jags_pnorm5((z * truncation - 1.0) / root_t, 0.0, 1.0, 1, 1),
        gamma::log_two + z + jags_pnorm5(-(z * truncation + 1.0) / root_t, 0.0, 1.0, 1, 1));
    out.right_weight = 1.0 / (1.0 + std::exp(log_left - log_right));
    return out;
}

// One draw of J*(1, z); NaN when the proposals run out.
double draw_j_star(Proposal const &proposal, RandomSource &random) {
    for (int i = 0; i < max_proposals; ++i) {
        double x = nan;
        if (random.uniform() < proposal.right_weight) {
            x = truncation + random.exponential() / proposal.rate;
        } else {
            x = truncated_inverse_gaussian(proposal.z, random);
            if (std::isnan(x)) return nan;
        }
        // The alternating series of the density, in units of its first
        // term a_0(x): a_n / a_0 = (2n + 1) exp(-2 n (n + 1) / x) below the
        // truncation and (2n + 1) exp(-n (n + 1) pi^2 x / 2) above. Its
        // partial sums bracket the density; accept once the uniform lies
        // below an odd one, reject once above an even one.
        double const u = random.uniform();
        double sum = 1.0;
        for (int n = 1; n <= max_series_terms; ++n) {
            double const nn = static_cast<double>(n) * (n + 1);
            double const term =
                (2.0 * n + 1.0) *
                (x <= truncation ? std::exp(-2.0 * nn / x) : std::exp(-0.5 * nn * pi * pi * x));
            if (n % 2 == 1) {
                sum -= term;
                if (u <= sum) return x;
            } else {
                sum += term;
                if (u > sum) break;
            }
        }
    }
    return nan;
}

bool valid_moment_arguments(double b, double c) {
    return std::isfinite(b) && b > 0 && std::isfinite(c);
}

}  // namespace

double draw(double b, double c, RandomSource &random) {
    if (!(b >= 1 && b <= max_draw_shape && b == std::floor(b)) || !std::isfinite(c)) return nan;
    Proposal const proposal = proposal_for(c);
    auto const count = static_cast<std::int64_t>(b);
    double total = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        double const x = draw_j_star(proposal, random);
        if (std::isnan(x)) return nan;
        total += x;
    }
    // PG(1, c) = J*(1, |c| / 2) / 4.
    return 0.25 * total;
}

double mean(double b, double c) {
    if (!valid_moment_arguments(b, c)) return nan;
    double const a = std::fabs(c);
    // tanh(a/2) / (2a) = 1/4 - a^2 / 48 + a^4 / 480 - ...; the a^4 term is
    // below half an ulp of 1/4 here.
    if (a < 1e-4) return 0.25 * b * (1.0 - a * a / 12.0);
    return b * (std::tanh(0.5 * a) / (2.0 * a));
}

double variance(double b, double c) {
    if (!valid_moment_arguments(b, c)) return nan;
    double const a = std::fabs(c);
    double const sech = 1.0 / std::cosh(0.5 * a);
    if (a < 2.0) {
        // (sinh a - a) / a^3 = sum_k a^(2k) / (2k + 3)!, to k = 11: the next
        // term, a^24 / 27!, is below 1e-20 of the first. Horner from the
        // last term, each coefficient the previous one over (2k + 2)(2k + 3).
        double coefficients[12];
        coefficients[0] = 1.0 / 6.0;
        for (int k = 1; k < 12; ++k) {
            coefficients[k] = coefficients[k - 1] / ((2.0 * k + 2.0) * (2.0 * k + 3.0));
        }
        double const a2 = a * a;
        double series = 0;
        for (int k = 11; k >= 0; --k) series = series * a2 + coefficients[k];
        return 0.25 * b * series * sech * sech;
    }
    // sinh(a) sech^2(a/2) = 2 tanh(a/2); divided by a three times so that
    // a^3 never overflows.
    double const bracket = 2.0 * std::tanh(0.5 * a) - a * sech * sech;
    return 0.25 * b * bracket / a / a / a;
}

}  // namespace polya_gamma
}  // namespace quenmark
