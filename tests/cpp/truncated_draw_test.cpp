// Truncated draws whose exact value rounds onto an end of the interval:
// the prior's own randomSample with fixed uniforms, and a JAGS run of a
// compiled model driven by them, which must not stop with a sampling error.

#include "distributions/DQMInvGamma.h"
#include "distributions/DQMInvMoment.h"
#include "distributions/DQMMoment.h"
#include "support/fixed_rng.h"
#include "support/jags_session.h"

#include <distribution/DistError.h>
#include <model/BUGSModel.h>
#include <sarray/Range.h>
#include <sarray/SArray.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using jags::Quenmark::DQMInvGamma;
using jags::Quenmark::DQMInvMoment;
using jags::Quenmark::DQMMoment;
using quenmark_test::FixedRNG;
using quenmark_test::JagsSession;

double const inf = std::numeric_limits<double>::infinity();

std::vector<double const *> pointers(std::vector<double> const &values) {
    std::vector<double const *> p;
    for (double const &v : values) p.push_back(&v);
    return p;
}

// 1e-20 of the mass of [1, 2] lies within 1e-19 of 1 for these priors, and
// 2^-53 of it within 6e-16 of 2: each draw is the end, or next to it, give
// or take the few ulps of the quantile's own rounding.
TEST(TruncatedDraws, UniformsNextToZeroAndOneGiveTheEnds) {
    DQMMoment const moment;
    DQMInvMoment const invmoment;
    DQMInvGamma const invgamma;
    std::vector<double> const moment_par = {0, 1, 1}, invmoment_par = {0, 1, 1, 2},
                              invgamma_par = {2, 1};
    struct Case {
        jags::ScalarDist const *dist;
        std::vector<double> const *parameters;
    } const cases[] = {{&moment, &moment_par}, {&invmoment, &invmoment_par},
                       {&invgamma, &invgamma_par}};
    double const lo = 1, hi = 2;
    for (Case const &c : cases) {
        FixedRNG rng({1e-20, 1e-300, 1 - 0x1p-53});
        for (int draw = 0; draw < 3; ++draw) {
            double x = 0;
            EXPECT_NO_THROW(x = c.dist->randomSample(pointers(*c.parameters), &lo, &hi, &rng))
                << c.dist->name() << " draw " << draw;
            if (draw < 2) {
                EXPECT_GE(x, lo) << c.dist->name();
                EXPECT_LE(x, lo + 4 * DBL_EPSILON) << c.dist->name();
            } else {
                EXPECT_LE(x, hi) << c.dist->name();
                EXPECT_GE(x, hi - 8 * DBL_EPSILON) << c.dist->name();
            }
        }
    }
}

// Where the end is a point without density (the location of the moment
// prior, 0 for the inverse gamma) the draw is the nearest double inside.
TEST(TruncatedDraws, EndsWithoutDensityGiveTheNearestDoubleInside) {
    DQMMoment const moment;
    std::vector<double> const far_location = {1e13, 1, 1};
    double const lo = 1e13, hi = 1e13 + 1;
    FixedRNG rng({1e-20});
    EXPECT_EQ(moment.randomSample(pointers(far_location), &lo, &hi, &rng),
              std::nextafter(1e13, inf));
    DQMInvGamma const invgamma;
    std::vector<double> const tiny_scale = {2, 5e-323};
    double const zero = 0, two = 2;
    EXPECT_EQ(invgamma.randomSample(pointers(tiny_scale), &zero, &two, &rng),
              std::numeric_limits<double>::denorm_min());
    // Without a lower bound the interval starts at the support's own end.
    EXPECT_EQ(invgamma.randomSample(pointers(tiny_scale), nullptr, &two, &rng),
              std::numeric_limits<double>::denorm_min());
}

// A compiled model whose every draw falls on an end: the chain runs on and
// every monitored value lies inside the bounds, next to the end.
TEST(TruncatedDraws, JagsRunOnTheEndDoesNotStop) {
    FixedRNG rng({1e-20, 1e-300, 0.5});
    JagsSession session("model { x ~ dqm_moment(0, 1, 2) T(1, 2) }", {});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.model().setRNG(&rng, 0));
    ASSERT_TRUE(session.initialize()) << session.messages();
    ASSERT_TRUE(session.console().setMonitor("x", jags::Range(), 1, "trace"))
        << session.messages();
    int const iterations = 300;
    ASSERT_TRUE(session.update(iterations)) << session.messages();
    EXPECT_GE(rng.used(), static_cast<std::size_t>(iterations));
    std::map<std::string, jags::SArray> table;
    ASSERT_TRUE(session.console().dumpMonitors(table, "trace", false)) << session.messages();
    std::vector<double> const &x = table.at("x").value();
    ASSERT_EQ(x.size(), static_cast<std::size_t>(iterations));
    int at_the_end = 0;
    for (double v : x) {
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 2);
        if (v <= 1 + 4 * DBL_EPSILON) ++at_the_end;
    }
    // Two uniforms in three give the end.
    EXPECT_GE(at_the_end, 2 * iterations / 3);
}

}  // namespace
