// The joint move's proposal: a proper density whatever its modes, and the
// test that tells a curvature from the rounding of a nearly linear log
// density.

#include "samplers/gate_proposal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using jags::Quenmark::GateProposal;
using jags::Quenmark::clearly_concave;

double log_normal(double x) { return -0.5 * x * x - 0.5 * std::log(2 * M_PI); }

// The integral of exp(log_density) by the midpoint rule on [-a, a]; the
// Student-t tails beyond 2000 hold less than 1e-10.
double total_mass(GateProposal const &proposal) {
    double const a = 2000, step = 1e-3;
    double sum = 0;
    for (double x = -a + step / 2; x < a; x += step) {
        sum += std::exp(proposal.log_density(x, log_normal(x)));
    }
    return sum * step;
}

TEST(GateProposal, WithoutModesItIsTheSlab) {
    GateProposal proposal;
    EXPECT_EQ(proposal.log_density(0.7, -1.25), -1.25);
    EXPECT_EQ(proposal.log_density(0.7, -std::numeric_limits<double>::infinity()),
              -std::numeric_limits<double>::infinity());
}

TEST(GateProposal, ModesAndSlabIntegrateToOne) {
    GateProposal proposal;
    proposal.add_mode(-3, 0.4);
    proposal.add_mode(5, 2.5);
    EXPECT_NEAR(total_mass(proposal), 1, 1e-8);
}

TEST(GateProposal, SlabKeepsItsShareWhereModesVanish) {
    // Far from every mode (here 3e7 widths) the density is the slab's share
    // of the slab's density: the modes cannot make the proposal thinner.
    GateProposal proposal;
    proposal.add_mode(0, 1e-6);
    EXPECT_NEAR(proposal.log_density(30, -5), std::log(GateProposal::slab_weight) - 5, 1e-12);
}

TEST(ClearlyConcave, TellsCurvatureFromRounding) {
    double const h = 1e-3;
    auto quadratic = [](double x) { return 2.5 - 0.5 * x * x; };
    EXPECT_TRUE(clearly_concave(quadratic(1 + h), quadratic(1), quadratic(1 - h)));
    // A log density linear in x, as an exponential slab's under data that
    // say nothing: its second difference is rounding alone.
    double const base = -1234.5678;
    auto linear = [base](double x) { return base - 3.1 * x; };
    EXPECT_FALSE(clearly_concave(linear(2 + h), linear(2), linear(2 - h)));
    double const ulp = std::nextafter(base, 0.0) - base;
    EXPECT_FALSE(clearly_concave(base + ulp, base, base - ulp));
    EXPECT_FALSE(clearly_concave(base - ulp, base, base - ulp));
    // Convex, or not finite.
    EXPECT_FALSE(clearly_concave(1, 0, 1));
    EXPECT_FALSE(clearly_concave(-std::numeric_limits<double>::infinity(), 0, -1));
    EXPECT_FALSE(clearly_concave(std::nan(""), 0, -1));
}

}  // namespace
