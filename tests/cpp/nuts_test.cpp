// The No-U-Turn sampler against targets whose moments are known in closed
// form (a strongly correlated Gaussian, a hierarchical normal model with
// known variances, a half-normal whose support ends in a wall), within a few
// Monte Carlo standard errors from batch means, and the step-size adaptation
// against the acceptance it is asked for.

#include "numeric/nuts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace nuts = quenmark::nuts;

class TwisterSource : public nuts::RandomSource {
  public:
    explicit TwisterSource(std::uint64_t seed) : engine_(seed) {}
    double uniform() override { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1p-53; }
    double normal() override { return normal_(engine_); }
    double exponential() override { return -std::log(uniform()); }

  private:
    std::mt19937_64 engine_;
    std::normal_distribution<double> normal_;
};

// N(mean, P^-1) from its precision matrix P (row-major).
class Gaussian : public nuts::Target {
  public:
    Gaussian(std::vector<double> precision, std::vector<double> mean)
        : n(mean.size()), precision(std::move(precision)), mean(std::move(mean)) {}
    double log_density(double const *z, double *grad) override {
        ++evaluations;
        double lp = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double g = 0;
            for (std::size_t j = 0; j < n; ++j) g -= precision[i * n + j] * (z[j] - mean[j]);
            grad[i] = g;
            lp += 0.5 * g * (z[i] - mean[i]);
        }
        return lp;
    }
    std::size_t n;
    std::vector<double> precision, mean;
    long evaluations = 0;
};

// Inverse of a small symmetric positive definite matrix by Gauss-Jordan.
std::vector<double> inverse(std::vector<double> a, std::size_t n) {
    std::vector<double> b(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) b[i * n + i] = 1;
    for (std::size_t c = 0; c < n; ++c) {
        double const d = a[c * n + c];
        for (std::size_t j = 0; j < n; ++j) a[c * n + j] /= d, b[c * n + j] /= d;
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            double const f = a[r * n + c];
            for (std::size_t j = 0; j < n; ++j) a[r * n + j] -= f * a[c * n + j], b[r * n + j] -= f * b[c * n + j];
        }
    }
    return b;
}

// Draws of each coordinate, and of products of coordinates, after adaptation.
struct Draws {
    std::vector<std::vector<double>> draws;  // draws[i] = coordinate i
    double mean_acceptance = 0;
    double step_size = 0;
    unsigned divergent = 0;
};

Draws run(nuts::Sampler &sampler, nuts::Target &target, std::vector<double> z, unsigned adapt,
        unsigned keep, std::uint64_t seed) {
    TwisterSource random(seed);
    for (unsigned t = 0; t < adapt; ++t) sampler.transition(z.data(), target, random);
    sampler.adapt_off();
    Draws out;
    out.step_size = sampler.step_size();
    out.draws.assign(z.size(), std::vector<double>(keep));
    for (unsigned t = 0; t < keep; ++t) {
        nuts::Transition const step = sampler.transition(z.data(), target, random);
        out.mean_acceptance += step.acceptance / keep;
        out.divergent += step.divergent;
        for (std::size_t i = 0; i < z.size(); ++i) out.draws[i][t] = z[i];
    }
    return out;
}

// Mean and its Monte Carlo standard error from 40 batch means.
struct Estimate {
    double mean, se;
};
Estimate batch_mean(std::vector<double> const &x) {
    std::size_t const batches = 40, size = x.size() / batches;
    std::vector<double> m(batches, 0.0);
    for (std::size_t b = 0; b < batches; ++b) {
        for (std::size_t i = 0; i < size; ++i) m[b] += x[b * size + i];
        m[b] /= size;
    }
    double mean = 0, ss = 0;
    for (double v : m) mean += v / batches;
    for (double v : m) ss += (v - mean) * (v - mean);
    return {mean, std::sqrt(ss / (batches - 1) / batches)};
}

std::vector<double> product(std::vector<double> const &a, double ma, std::vector<double> const &b,
                            double mb) {
    std::vector<double> out(a.size());
    for (std::size_t t = 0; t < a.size(); ++t) out[t] = (a[t] - ma) * (b[t] - mb);
    return out;
}

// Every mean and every covariance entry of the draws against the exact ones.
void expect_moments(Draws const &r, std::vector<double> const &mean,
                    std::vector<double> const &covariance) {
    std::size_t const n = mean.size();
    for (std::size_t i = 0; i < n; ++i) {
        Estimate const m = batch_mean(r.draws[i]);
        EXPECT_NEAR(m.mean, mean[i], 4.5 * m.se) << "mean " << i;
        for (std::size_t j = i; j < n; ++j) {
            Estimate const c = batch_mean(product(r.draws[i], mean[i], r.draws[j], mean[j]));
            EXPECT_NEAR(c.mean, covariance[i * n + j], 4.5 * c.se + 1e-12) << "cov " << i << "," << j;
        }
    }
}

// Four coordinates with correlations 0.95 and scales from 0.1 to 30.
void correlated(std::vector<double> &covariance, std::vector<double> &mean) {
    std::vector<double> const sd = {0.1, 1, 5, 30};
    mean = {1, -2, 0.5, 10};
    std::size_t const n = sd.size();
    covariance.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            covariance[i * n + j] = sd[i] * sd[j] * (i == j ? 1.0 : 0.95);
}

TEST(Nuts, CorrelatedGaussianMomentsWithEitherMetric) {
    std::vector<double> covariance, mean;
    correlated(covariance, mean);
    for (bool dense : {false, true}) {
        SCOPED_TRACE(dense ? "dense metric" : "diagonal metric");
        Gaussian target(inverse(covariance, 4), mean);
        nuts::Settings settings;
        settings.dense_metric = dense;
        nuts::Sampler sampler(4, settings);
        Draws const r = run(sampler, target, {0, 0, 0, 0}, 1000, 20000, dense ? 11 : 12);
        expect_moments(r, mean, covariance);
        EXPECT_EQ(r.divergent, 0u);
        EXPECT_TRUE(sampler.metric_adapted());
        // The adapted metric holds the target's scales.
        std::vector<double> const &m = sampler.inverse_metric();
        for (std::size_t i = 0; i < 4; ++i) {
            double const v = dense ? m[i * 4 + i] : m[i];
            EXPECT_GT(v, 0.3 * covariance[i * 4 + i]) << i;
            EXPECT_LT(v, 3 * covariance[i * 4 + i]) << i;
        }
    }
}

// y_j ~ N(theta_j, s_j^2), theta_j ~ N(mu, tau^2), mu ~ N(0, 10^2), with s and
// tau known: the joint posterior of (mu, theta) is Gaussian, its precision the
// sum of the three quadratic forms.
TEST(Nuts, HierarchicalNormalWithKnownVariancesMatchesItsClosedForm) {
    std::vector<double> const y = {28, 8, -3, 7, -1, 1, 18, 12};
    std::vector<double> const s = {15, 10, 16, 11, 9, 11, 10, 18};
    double const tau = 5, prior_sd = 10;
    std::size_t const J = y.size(), n = J + 1;
    std::vector<double> precision(n * n, 0.0), shift(n, 0.0);
    precision[0] = 1 / (prior_sd * prior_sd) + J / (tau * tau);
    for (std::size_t j = 0; j < J; ++j) {
        std::size_t const k = j + 1;
        precision[k * n + k] = 1 / (tau * tau) + 1 / (s[j] * s[j]);
        precision[k] = precision[k * n] = -1 / (tau * tau);
        shift[k] = y[j] / (s[j] * s[j]);
    }
    std::vector<double> const covariance = inverse(precision, n);
    std::vector<double> mean(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) mean[i] += covariance[i * n + k] * shift[k];

    Gaussian target(precision, mean);
    nuts::Sampler sampler(n);
    Draws const r = run(sampler, target, std::vector<double>(n, 0.0), 1000, 10000, 3);
    expect_moments(r, mean, covariance);
}

// A standard normal restricted to z > 0 by a wall of -inf: trajectories that
// reach the wall are divergent and stop, and the draws still follow the
// half-normal.
class HalfNormal : public nuts::Target {
  public:
    double log_density(double const *z, double *grad) override {
        if (!(z[0] > 0)) return -std::numeric_limits<double>::infinity();
        grad[0] = -z[0];
        return -0.5 * z[0] * z[0];
    }
};

TEST(Nuts, AWallInTheSupportStopsTrajectoriesWithoutBiasingTheDraws) {
    HalfNormal target;
    nuts::Sampler sampler(1);
    Draws const r = run(sampler, target, {1.0}, 1000, 40000, 5);
    for (double v : r.draws[0]) ASSERT_GT(v, 0);
    Estimate const m = batch_mean(r.draws[0]);
    EXPECT_NEAR(m.mean, std::sqrt(2 / M_PI), 4.5 * m.se);
    Estimate const sq = batch_mean(product(r.draws[0], 0, r.draws[0], 0));
    EXPECT_NEAR(sq.mean, 1.0, 4.5 * sq.se);
    EXPECT_GT(r.divergent, 0u);
}

TEST(Nuts, StepSizeAdaptationReachesItsTargetAcceptance) {
    // The mean acceptance statistic of fresh transitions after adaptation, on
    // a 50-dimensional Gaussian with scales over four orders of magnitude.
    std::size_t const n = 50;
    std::vector<double> precision(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        double const sd = std::pow(10.0, -2 + 4.0 * i / (n - 1));
        precision[i * n + i] = 1 / (sd * sd);
    }
    for (double goal : {0.6, 0.8, 0.9}) {
        SCOPED_TRACE(goal);
        Gaussian target(precision, std::vector<double>(n, 0.0));
        nuts::Settings settings;
        settings.target_acceptance = goal;
        nuts::Sampler sampler(n, settings);
        Draws const r = run(sampler, target, std::vector<double>(n, 0.5), 1500, 2000, 21);
        EXPECT_NEAR(r.mean_acceptance, goal, 0.05);
        EXPECT_EQ(r.divergent, 0u);
    }
}

TEST(Nuts, HigherTargetAcceptanceGivesSmallerSteps) {
    std::vector<double> covariance, mean;
    correlated(covariance, mean);
    std::vector<double> steps;
    for (double goal : {0.6, 0.8, 0.95}) {
        Gaussian target(inverse(covariance, 4), mean);
        nuts::Settings settings;
        settings.target_acceptance = goal;
        nuts::Sampler sampler(4, settings);
        steps.push_back(run(sampler, target, mean, 1000, 10, 8).step_size);
    }
    EXPECT_GT(steps[0], steps[1]);
    EXPECT_GT(steps[1], steps[2]);
}

TEST(Nuts, AStartOutsideTheSupportIsLeftAlone) {
    HalfNormal target;
    nuts::Sampler sampler(1);
    TwisterSource random(1);
    double z = -1;
    nuts::Transition const t = sampler.transition(&z, target, random);
    EXPECT_TRUE(std::isnan(t.acceptance));
    EXPECT_EQ(z, -1);
    EXPECT_EQ(t.leapfrog_steps, 0u);
}

}  // namespace
