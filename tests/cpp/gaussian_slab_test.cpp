// Integrating a gated coefficient out of a normal likelihood, against values
// computed with mpmath at 80 digits from other formulas (the completed
// square in T, Kummer's function for the even moments) and checked by
// quadrature (tests/reference/gaussian_slab: the generator and its output).
// Rows reach orders up to 1000 and deltas, variances and precisions near the
// ends of the double range, wherever the answer is a finite double.

#include "numeric/gaussian_slab.h"

#include "support/reference_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

namespace gs = quenmark::gaussian_slab;
using quenmark_test::number;

// Within a relative 1e-14 of the larger of the answer and a scale that says
// how far rounding the inputs alone moves it: a log moment of order r moves
// by 2r times the relative error of delta, and the conditional mean is a
// ratio of sums whose terms may be far larger than it. Far below the error of
// a dropped term, a wrong sign or a misplaced factor of 2.
double const tolerance = 1e-14;

bool close(double got, double want, double scale) {
    if (std::isnan(got)) return false;
    if (std::isinf(want)) return got == want;
    return std::fabs(got - want) <= tolerance * std::max(std::fabs(want), scale);
}

// The size of the terms of the log normal marginal written without
// avoidable cancellation,
//   0.5 log(p0 / P) + linear (linear / P + 2 m p0 / P) / 2 - (p0 / P) q m^2 / 2,
// P = p0 + quadratic: the accuracy a double computation can promise.
double normal_terms(double m, double p0, double linear, double quadratic) {
    double const P = p0 + quadratic;
    double const share = p0 / P;
    return 0.5 * std::fabs(std::log(share)) +
           std::fabs(linear) * (std::fabs(linear) / P + 2 * std::fabs(m) * share) / 2 +
           share * quadratic * m * m / 2;
}

std::string describe(std::vector<std::string> const &row) {
    std::string text;
    for (std::string const &field : row) text += field + " ";
    return text;
}

TEST(GaussianSlabReference, EveryRowMatchesTheHighPrecisionValue) {
    std::vector<std::vector<std::string>> const rows =
        quenmark_test::read_reference("gaussian_slab/gaussian_slab.txt");
    ASSERT_GT(rows.size(), 500u) << "reference file truncated";
    std::map<std::string, int> checked;
    for (std::vector<std::string> const &row : rows) {
        std::string const &name = row.at(0);
        std::vector<double> f;
        for (std::size_t i = 1; i < row.size(); ++i) f.push_back(number(row[i]));
        if (name == "log_even_moment") {
            ASSERT_EQ(f.size(), 4u) << describe(row);
            double const order = f[2];
            double const got = gs::log_even_moment(f[0], f[1], order);
            EXPECT_TRUE(close(got, f[3], 1 + 2 * order))
                << describe(row) << "\n  got " << std::setprecision(17) << got;
        } else if (name == "normal_slab" || name == "moment_slab") {
            bool const moment = name == "moment_slab";
            std::size_t const arity = moment ? 5 : 4;
            ASSERT_EQ(f.size(), arity + 3) << describe(row);
            gs::Conditional const c = moment ? gs::moment_slab(f[0], f[1], f[2], f[3], f[4])
                                             : gs::normal_slab(f[0], f[1], f[2], f[3]);
            double const order = moment ? f[2] : 0;
            double const prior_precision = moment ? 1 / f[1] : f[1];
            double const linear = f[arity - 2];
            double const want_mean = f[arity];
            double const want_precision = f[arity + 1];
            double const want_log_marginal = f[arity + 2];
            double const mean_scale =
                (prior_precision * std::fabs(f[0]) + std::fabs(linear)) / want_precision;
            EXPECT_TRUE(close(c.precision, want_precision, 0))
                << describe(row) << "\n  precision " << std::setprecision(17) << c.precision;
            EXPECT_TRUE(close(c.mean, want_mean, mean_scale))
                << describe(row) << "\n  mean " << std::setprecision(17) << c.mean;
            // A moment slab's weight is a log moment less its normaliser,
            // order log tau + log (2 order - 1)!!, terms that cancel when the
            // data say little.
            double const normaliser =
                moment ? order * std::fabs(std::log(f[1])) + std::lgamma(2 * order + 1) : 0;
            double const log_scale = 1 + 2 * order + normaliser +
                                     normal_terms(f[0], prior_precision, linear, f[arity - 1]);
            EXPECT_TRUE(close(c.log_marginal, want_log_marginal, log_scale))
                << describe(row) << "\n  log_marginal " << std::setprecision(17)
                << c.log_marginal;
        } else {
            ADD_FAILURE() << "unknown function in the reference table: " << describe(row);
            continue;
        }
        ++checked[name];
    }
    EXPECT_EQ(checked.size(), 3u);
}

TEST(GaussianSlab, InvalidInputGivesNaN) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();

    struct Moment {
        double delta, variance, order;
    };
    for (Moment const &m : std::vector<Moment>{{nan, 1, 1},
                                               {inf, 1, 1},
                                               {0.5, 0, 1},
                                               {0.5, -1, 1},
                                               {0.5, inf, 1},
                                               {0.5, nan, 1},
                                               {0.5, 1, -1},
                                               {0.5, 1, 1.5},
                                               {0.5, 1, nan},
                                               {0.5, 1, inf}}) {
        EXPECT_TRUE(std::isnan(gs::log_even_moment(m.delta, m.variance, m.order)))
            << m.delta << " " << m.variance << " " << m.order;
    }

    struct Normal {
        double mean, precision, linear, quadratic;
    };
    for (Normal const &n : std::vector<Normal>{{nan, 1, 0, 1},
                                               {inf, 1, 0, 1},
                                               {0, 0, 0, 1},
                                               {0, -2, 0, 1},
                                               {0, inf, 0, 1},
                                               {0, nan, 0, 1},
                                               {0, 1, nan, 1},
                                               {0, 1, -inf, 1},
                                               {0, 1, 0, -0.5},
                                               {0, 1, 0, inf},
                                               {0, 1, 0, nan}}) {
        gs::Conditional const c = gs::normal_slab(n.mean, n.precision, n.linear, n.quadratic);
        EXPECT_TRUE(std::isnan(c.mean) && std::isnan(c.precision) && std::isnan(c.log_marginal))
            << n.mean << " " << n.precision << " " << n.linear << " " << n.quadratic;
    }

    struct MomentSlab {
        double location, tau, order, linear, quadratic;
    };
    for (MomentSlab const &m : std::vector<MomentSlab>{{nan, 1, 1, 0, 1},
                                                       {0, 0, 1, 0, 1},
                                                       {0, -1, 1, 0, 1},
                                                       {0, inf, 1, 0, 1},
                                                       {0, 1, 0, 0, 1},
                                                       {0, 1, 2.5, 0, 1},
                                                       {0, 1, -1, 0, 1},
                                                       {0, 1, nan, 0, 1},
                                                       {0, 1, 1, inf, 1},
                                                       {0, 1, 1, 0, -1e-300},
                                                       {0, 1, 1, 0, nan}}) {
        gs::Conditional const c = gs::moment_slab(m.location, m.tau, m.order, m.linear, m.quadratic);
        EXPECT_TRUE(std::isnan(c.mean) && std::isnan(c.precision) && std::isnan(c.log_marginal))
            << m.location << " " << m.tau << " " << m.order << " " << m.linear << " "
            << m.quadratic;
    }
}

}  // namespace
