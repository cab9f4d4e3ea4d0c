// Partial derivatives of the tape's log densities and truncation masses
// against extrapolated central differences of the functions themselves, also
// where a truncation keeps only a far tail.

#include "numeric/tape_densities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using quenmark::tape::Family;
using quenmark::tape::log_density;
using quenmark::tape::log_mass;
using quenmark::tape::parameter_count;

// Richardson's extrapolation of central differences: error O(h^4).
double derivative(std::function<double(double)> const &f, double at) {
    // The step grows with |at|, and the added 0.1 keeps it above zero at the origin: h is 1e-4 at
    // 0 and 8e-4 at 0.7.
    double const h = 1e-3 * (std::fabs(at) + 0.1);
    auto central = [&](double s) { return (f(at + s) - f(at - s)) / (2 * s); };
    // A central difference is off by about c s^2, so four times the half step minus the full step
    // cancels that term (4 c h^2 / 4 - c h^2 = 0) and leaves three times the derivative.
    return (4 * central(0.5 * h) - central(h)) / 3;
}

// The tolerance is absolute near zero and relative for large values: 1e-6 around 0, about 1e-4
// around 100. A NaN on either side fails, since no comparison with it holds.
void expect_close(double analytic, double numeric, std::string const &what) {
    EXPECT_NEAR(analytic, numeric, 1e-6 * (1 + std::fabs(numeric))) << what;
}

struct DensityCase {
    Family family;
    double x;
    std::vector<double> par;
    char const *label;
};

TEST(TapeDensities, PartialsMatchDifferences) {
    std::vector<DensityCase> const cases = {
        {Family::normal, 0.7, {-0.2, 2.5}, "normal"},
        {Family::student_t, -1.3, {0.4, 1.7, 3.5}, "t"},
        {Family::logistic, 2.1, {0.5, 0.8}, "logistic"},
        {Family::bernoulli, 1, {0.3}, "bernoulli 1"},
        {Family::bernoulli, 0, {0.3}, "bernoulli 0"},
        {Family::binomial, 4, {0.35, 9}, "binomial"},
        {Family::poisson, 3, {2.2}, "poisson"},
        {Family::gamma, 1.6, {2.7, 1.3}, "gamma"},
        {Family::exponential, 0.9, {1.8}, "exponential"},
        {Family::lognormal, 1.9, {0.2, 3.1}, "lognormal"},
        {Family::beta, 0.35, {2.2, 3.4}, "beta"},
        {Family::uniform, 0.2, {-1.5, 2.5}, "uniform"},
        {Family::invgamma, 0.8, {2.5, 1.7}, "invgamma"},
        {Family::moment, -0.9, {0.3, 1.4, 2}, "moment"},
        {Family::invmoment, 1.3, {0.2, 0.9, 2, 1.6}, "invmoment"},
        {Family::symmetric_beta, 0.62, {1.8}, "symmetric beta"},
        {Family::bernoulli_logit, 1, {-0.8}, "bernoulli logit 1"},
        {Family::bernoulli_logit, 0, {2.3}, "bernoulli logit 0"},
        {Family::binomial_logit, 3, {0.4, 7}, "binomial logit"},
        {Family::poisson_log, 5, {1.1}, "poisson log"},
    };
    for (DensityCase const &c : cases) {
        unsigned int const n = parameter_count(c.family);
        ASSERT_EQ(c.par.size(), n) << c.label;
        double d[1 + quenmark::tape::max_parameters];
        // This call also fills d: slot 0 for x, slot 1 + j for parameter j. A non-finite value
        // stops the test, as differences around it would mean nothing.
        ASSERT_TRUE(std::isfinite(log_density(c.family, c.x, c.par.data(), d))) << c.label;
        // A discrete x cannot be moved by a small h, and the uniform's density is flat in x, so
        // neither has its x partial checked.
        if (!quenmark::tape::is_discrete(c.family) && c.family != Family::uniform) {
            auto in_x = [&](double x) {
                double scratch[1 + quenmark::tape::max_parameters];
                return log_density(c.family, x, c.par.data(), scratch);
            };
            expect_close(d[0], derivative(in_x, c.x), std::string(c.label) + ", x");
        }
        for (unsigned int j = 0; j < n; ++j) {
            // A count is held at its table value, because a step of size h would leave the
            // integers.
            if (quenmark::tape::is_fixed_count(c.family, j)) continue;
            auto in_par = [&](double v) {
                // Shifts one parameter in a copy, so the others stay at the values d was computed
                // for.
                std::vector<double> par(c.par);
                par[j] = v;
                double scratch[1 + quenmark::tape::max_parameters];
                return log_density(c.family, c.x, par.data(), scratch);
            };
            expect_close(d[1 + j], derivative(in_par, c.par[j]),
                         std::string(c.label) + ", parameter " + std::to_string(j + 1));
        }
    }
}

// The Bernoulli and binomial on the logit scale are the plain ones at
// p = ilogit(eta), also where p itself rounds to 1.
TEST(TapeDensities, LogitFormsAreThePlainOnes) {
    double d[3];
    for (double eta : {-3.0, 0.0, 0.4, 5.0}) {
        double const p[] = {1 / (1 + std::exp(-eta)), 6};
        double const e[] = {eta, 6};
        for (double x : {0.0, 1.0}) {
            EXPECT_NEAR(log_density(Family::bernoulli_logit, x, e, d),
                        log_density(Family::bernoulli, x, p, d), 1e-12);
        }
        EXPECT_NEAR(log_density(Family::binomial_logit, 2, e, d),
                    log_density(Family::binomial, 2, p, d), 1e-13);
    }
    // exp(-50) is about 2e-22, far below the spacing of doubles near 1, so p would round to 1 and
    // 1 - p to 0. The expected value is therefore written as log(1 - p) = -eta - log1p(exp(-eta)).
    double const far[] = {50};
    EXPECT_NEAR(log_density(Family::bernoulli_logit, 0, far, d), -50 - std::log1p(std::exp(-50)),
                1e-14);
    // d[1] belongs to eta, and the slope of log(1 - p) in eta is -p.
    EXPECT_NEAR(d[1], -1 / (1 + std::exp(-50)), 1e-15);
}

// A bound counts only where its flag is set; the 0 on the open side of a one-sided row is a
// filler.
struct MassCase {
    Family family;
    std::vector<double> par;
    bool has_lower, has_upper;
    double lower, upper;
    char const *label;
};

TEST(TapeDensities, TruncationMassPartialsMatchDifferences) {
    std::vector<MassCase> const cases = {
        {Family::normal, {0.3, 1.5}, true, true, -1, 2, "normal"},
        {Family::normal, {0, 1}, true, false, 9, 0, "normal, far upper tail"},
        {Family::normal, {0, 1}, true, true, -12, -11, "normal, far lower interval"},
        {Family::student_t, {0.2, 2.0, 3.5}, true, false, 0.5, 0, "t"},
        {Family::student_t, {0, 1, 2.5}, false, true, 0, -30, "t, far lower tail"},
        {Family::logistic, {0.4, 1.3}, true, true, -2, 3, "logistic"},
        {Family::binomial, {0.3, 8}, true, false, 2, 0, "binomial"},
        {Family::poisson, {2.5}, true, true, 1, 6, "poisson"},
        {Family::poisson, {2.5}, true, false, 25, 0, "poisson, far tail"},
        {Family::gamma, {2.4, 1.6}, true, true, 0.5, 3, "gamma"},
        {Family::gamma, {1.5, 2}, true, false, 20, 0, "gamma, far tail"},
        {Family::exponential, {1.7}, false, true, 0, 4, "exponential"},
        {Family::lognormal, {0.1, 2.2}, true, false, 0.5, 0, "lognormal"},
        {Family::beta, {2.3, 1.9}, true, true, 0.1, 0.9, "beta"},
        {Family::uniform, {-2, 3}, true, true, -1, 1, "uniform"},
        {Family::invgamma, {2.5, 1.5}, true, true, 0.3, 2, "invgamma"},
        {Family::invgamma, {3, 2}, false, true, 0, 0.05, "invgamma, far lower tail"},
        {Family::moment, {0.4, 1.3, 2}, true, true, -1, 3, "moment"},
        {Family::invmoment, {-0.2, 0.8, 1, 1.5}, false, true, 0, 1.5, "invmoment"},
    };
    for (MassCase const &c : cases) {
        unsigned int const n = parameter_count(c.family);
        // A null pointer stands for an open side. Both pointers refer into the row itself, which
        // outlives the lambda below.
        double const *lo = c.has_lower ? &c.lower : nullptr;
        double const *hi = c.has_upper ? &c.upper : nullptr;
        // log_mass has no x, so parameter j sits at d[j], one slot lower than in log_density.
        double d[quenmark::tape::max_parameters];
        double const m = log_mass(c.family, lo, hi, c.par.data(), d);
        ASSERT_TRUE(std::isfinite(m)) << c.label;
        // Each row cuts off some probability, so its mass is below 1 and its log strictly
        // negative. The uniform on (-2, 3) cut to [-1, 1] keeps 2/5, log -0.92, with partials 0.2
        // and -0.2.
        EXPECT_LT(m, 0) << c.label;
        for (unsigned int j = 0; j < n; ++j) {
            if (quenmark::tape::is_fixed_count(c.family, j)) continue;
            auto in_par = [&](double v) {
                std::vector<double> par(c.par);
                par[j] = v;
                double scratch[quenmark::tape::max_parameters];
                return log_mass(c.family, lo, hi, par.data(), scratch);
            };
            expect_close(d[j], derivative(in_par, c.par[j]),
                         std::string(c.label) + ", parameter " + std::to_string(j + 1));
        }
    }
}

// Closed forms the differences above cannot vouch for: the normal's upper
// tail beyond 9 has log mass log Q(9), and d/dmu of it is the inverse Mills
// ratio phi(9) / Q(9).
TEST(TapeDensities, FarNormalTailAgainstItsClosedForm) {
    double const par[] = {0, 1};
    double const lower = 9;
    double d[2];
    double const m = log_mass(Family::normal, &lower, nullptr, par, d);
    // 1 - Phi(9) would cancel to 0 in doubles, as Q(9) is about 1.1e-19; erfc gives the tail
    // directly.
    double const log_q = std::log(0.5 * std::erfc(9 / std::sqrt(2.0)));
    EXPECT_NEAR(m, log_q, 1e-12 * std::fabs(log_q));
    // The ratio is formed in logs: -40.5 is -9^2 / 2, and subtracting log_q divides by the tail.
    // It comes to about 9.1, positive because raising mu moves mass into the upper tail.
    double const mills = std::exp(-40.5 - 0.5 * std::log(2 * M_PI) - log_q);
    EXPECT_NEAR(d[0], mills, 1e-10 * mills);
}

}  // namespace
