// The three scalar priors as JAGS sees them: parameter checks, bounds and
// normalisation, the order in which draws take their uniforms, the start
// value, and the three fixed errors.

#include "distributions/DQMInvGamma.h"
#include "distributions/DQMInvMoment.h"
#include "distributions/DQMMoment.h"
#include "numeric/invgamma.h"
#include "numeric/nonlocal.h"
#include "support/fixed_rng.h"

#include <distribution/DistError.h>
#include <rng/RNG.h>
#include <util/nainf.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using jags::Quenmark::DQMInvGamma;
using jags::Quenmark::DQMInvMoment;
using jags::Quenmark::DQMMoment;
namespace ig = quenmark::invgamma;
namespace nl = quenmark::nonlocal;

double const inf = std::numeric_limits<double>::infinity();
double const nan = std::numeric_limits<double>::quiet_NaN();

std::string const normalization = "Prior normalization is numerically unavailable.";
std::string const density = "Prior log density is numerically unavailable.";

std::string in(std::string const &message, std::string const &name) {
    return message + " in distribution " + name;
}

using quenmark_test::FixedRNG;

struct Parameters {
    std::vector<double> values;
    std::vector<double const *> pointers() const {
        std::vector<double const *> p;
        for (double const &v : values) p.push_back(&v);
        return p;
    }
};

// The message of the DistError a call raises, or "" when it raises none.
// JAGS appends the distribution's name to the fixed message.
template <typename Call>
std::string error_of(Call call) {
    try {
        call();
    } catch (jags::DistError const &e) {
        std::string const what = e.what();
        return what;
    }
    return "";
}

TEST(ScalarPriors, NamesParametersAndSupport) {
    DQMInvGamma const invgamma;
    DQMMoment const moment;
    DQMInvMoment const invmoment;
    EXPECT_EQ(invgamma.name(), "dqm_invgamma");
    EXPECT_EQ(moment.name(), "dqm_moment");
    EXPECT_EQ(invmoment.name(), "dqm_invmoment");
    EXPECT_EQ(invgamma.npar(), 2u);
    EXPECT_EQ(moment.npar(), 3u);
    EXPECT_EQ(invmoment.npar(), 4u);
    Parameters const ig_par{{2, 1}};
    Parameters const m_par{{0, 1, 1}};
    EXPECT_EQ(invgamma.l(ig_par.pointers()), 0);
    EXPECT_EQ(invgamma.u(ig_par.pointers()), inf);
    EXPECT_EQ(moment.l(m_par.pointers()), -inf);
    for (jags::ScalarDist const *d :
         std::vector<jags::ScalarDist const *>{&invgamma, &moment, &invmoment}) {
        EXPECT_TRUE(d->canBound()) << d->name();
        EXPECT_FALSE(d->isDiscreteValued({false, false, true, false})) << d->name();
    }
    // The moment priors need a discrete order; other parameters may be anything.
    EXPECT_TRUE(invgamma.checkParameterDiscrete({false, false}));
    EXPECT_TRUE(moment.checkParameterDiscrete({false, false, true}));
    EXPECT_FALSE(moment.checkParameterDiscrete({true, true, false}));
    EXPECT_TRUE(invmoment.checkParameterDiscrete({false, false, true, false}));
    EXPECT_FALSE(invmoment.checkParameterDiscrete({false, false, false, true}));
}

TEST(ScalarPriors, ParameterValues) {
    DQMInvGamma const invgamma;
    DQMMoment const moment;
    DQMInvMoment const invmoment;
    struct Case { jags::ScalarDist const *dist; std::vector<double> par; bool ok; };
    Case const cases[] = {
        {&invgamma, {2, 1}, true},           {&invgamma, {0, 1}, false},
        {&invgamma, {2, 0}, false},          {&invgamma, {inf, 1}, false},
        {&moment, {0, 1, 1}, true},          {&moment, {0, 1, 3}, true},
        {&moment, {0, 1, 1.5}, false},       {&moment, {0, 1, 0.5}, false},
        {&moment, {0, 0, 1}, false},         {&moment, {inf, 1, 1}, false},
        {&invmoment, {0, 1, 1, 1}, true},    {&invmoment, {0, 1, 3, 0.5}, true},
        {&invmoment, {0, 1, 1, 0}, false},   {&invmoment, {0, 0, 1, 1}, false},
        {&invmoment, {0, 1, 1.5, 1}, false}, {&invmoment, {0, 1, 1, nan}, false},
    };
    for (Case const &c : cases) {
        Parameters const p{c.par};
        EXPECT_EQ(c.dist->checkParameterValue(p.pointers()), c.ok)
            << c.dist->name() << " " << testing::PrintToString(c.par);
    }
}

TEST(ScalarPriors, LogDensityOutsideTheSupportAndTheBounds) {
    DQMInvGamma const invgamma;
    DQMMoment const moment;
    DQMInvMoment const invmoment;
    Parameters const ig_par{{2, 1}};
    Parameters const m_par{{0.5, 1, 2}};
    Parameters const im_par{{0.5, 1, 2, 3}};
    double const minus_one = -1, three = 3, one = 1;
    EXPECT_EQ(invgamma.logDensity(0, jags::PDF_FULL, ig_par.pointers(), nullptr, nullptr), -inf);
    EXPECT_EQ(invgamma.logDensity(-0.5, jags::PDF_FULL, ig_par.pointers(), &minus_one, nullptr),
              -inf);
    EXPECT_EQ(invgamma.logDensity(4, jags::PDF_FULL, ig_par.pointers(), nullptr, &three), -inf);
    EXPECT_EQ(invgamma.logDensity(nan, jags::PDF_FULL, ig_par.pointers(), nullptr, nullptr), -inf);
    EXPECT_EQ(moment.logDensity(0.5, jags::PDF_FULL, m_par.pointers(), nullptr, nullptr), -inf);
    EXPECT_EQ(moment.logDensity(0.5, jags::PDF_FULL, m_par.pointers(), &minus_one, &three), -inf);
    EXPECT_EQ(moment.logDensity(inf, jags::PDF_FULL, m_par.pointers(), nullptr, nullptr), -inf);
    EXPECT_EQ(invmoment.logDensity(0.5, jags::PDF_FULL, im_par.pointers(), nullptr, nullptr),
              -inf);
    EXPECT_EQ(invmoment.logDensity(-2, jags::PDF_FULL, im_par.pointers(), &minus_one, nullptr),
              -inf);
    // A value on a bound is inside.
    EXPECT_EQ(moment.logDensity(1, jags::PDF_FULL, m_par.pointers(), &minus_one, &one),
              nl::moment_log_density(1, 0.5, 1, 2) -
                  nl::log_interval_mass(-1, 1, 0.5, 1, 2, 0, false, nullptr));
}

TEST(ScalarPriors, TruncatedDensityIsNormalisedOverTheInterval) {
    DQMInvGamma const invgamma;
    DQMMoment const moment;
    DQMInvMoment const invmoment;
    Parameters const ig_par{{2, 1}};
    Parameters const m_par{{0.5, 1, 2}};
    Parameters const im_par{{0.5, 1, 2, 3}};
    double const lo = -1, hi = 3;
    // Only an upper bound: the inverse gamma is normalised over [0, hi],
    // the moment priors over (-inf, hi].
    EXPECT_EQ(invgamma.logDensity(2, jags::PDF_FULL, ig_par.pointers(), nullptr, &hi),
              ig::log_density(2, 2, 1) - ig::log_interval_mass(2, 1, 0, 3));
    EXPECT_EQ(moment.logDensity(2, jags::PDF_FULL, m_par.pointers(), nullptr, &hi),
              nl::moment_log_density(2, 0.5, 1, 2) -
                  nl::log_interval_mass(-inf, 3, 0.5, 1, 2, 0, false, nullptr));
    EXPECT_EQ(invmoment.logDensity(-0.5, jags::PDF_FULL, im_par.pointers(), &lo, &hi),
              nl::invmoment_log_density(-0.5, 0.5, 1, 2, 3) -
                  nl::log_interval_mass(-1, 3, 0.5, 1, 2, 3, true, nullptr));
    // The truncated density integrates to 1 (midpoint rule on [0, 3]).
    double sum = 0;
    int const n = 30000;
    for (int i = 0; i < n; ++i) {
        double const x = (i + 0.5) * 3.0 / n;
        sum += std::exp(invgamma.logDensity(x, jags::PDF_FULL, ig_par.pointers(), nullptr, &hi));
    }
    EXPECT_NEAR(sum * 3.0 / n, 1, 1e-6);
    // The full normalised density for every PDF type.
    for (jags::PDFType type : {jags::PDF_FULL, jags::PDF_PRIOR, jags::PDF_LIKELIHOOD}) {
        EXPECT_EQ(moment.logDensity(2, type, m_par.pointers(), &lo, &hi),
                  moment.logDensity(2, jags::PDF_FULL, m_par.pointers(), &lo, &hi));
        EXPECT_EQ(invgamma.logDensity(2, type, ig_par.pointers(), nullptr, nullptr),
                  ig::log_density(2, 2, 1));
    }
}

// Bounds that hold no value of the support are the model's fault, and the
// message says so instead of pointing at the numerics.
TEST(ScalarPriors, AnEmptyTruncationIntervalIsReportedAsSuch) {
    std::string const empty =
        "Prior truncation interval is empty: no value of the support lies between the bounds.";
    DQMInvGamma const invgamma;
    DQMMoment const moment;
    DQMInvMoment const invmoment;
    Parameters const gamma_parameters{{2, 1}};
    Parameters const moment_parameters{{0, 1, 1}};
    Parameters const invmoment_parameters{{0, 1, 1, 1}};
    struct Case {
        char const *label;
        jags::ScalarDist const *dist;
        Parameters const *parameters;
        double lo, hi;
    } const cases[] = {
        {"invgamma below the support", &invgamma, &gamma_parameters, -2, -1},
        {"invgamma up to 0", &invgamma, &gamma_parameters, -1, 0},
        {"invgamma single point", &invgamma, &gamma_parameters, 1, 1},
        {"moment single point", &moment, &moment_parameters, 1, 1},
        {"inverse moment single point", &invmoment, &invmoment_parameters, -3, -3},
    };
    for (Case const &c : cases) {
        FixedRNG rng({0.5});
        EXPECT_EQ(error_of([&] { c.dist->typicalValue(c.parameters->pointers(), &c.lo, &c.hi); }),
                  in(empty, c.dist->name()))
            << c.label;
        EXPECT_EQ(error_of([&] { c.dist->randomSample(c.parameters->pointers(), &c.lo, &c.hi, &rng); }),
                  in(empty, c.dist->name()))
            << c.label;
    }
}

TEST(ScalarPriors, TheThreeErrors) {
    DQMInvGamma const invgamma;
    DQMMoment const moment;
    // s / x lies beyond 1e599 across the whole interval: no mass is computable.
    Parameters const far{{2, 1e300}};
    double const lo = 1e-300, hi = 2e-300;
    FixedRNG rng({0.5});
    EXPECT_EQ(error_of([&] {
                  invgamma.logDensity(1.5e-300, jags::PDF_FULL, far.pointers(), &lo, &hi);
              }),
              in(normalization, "dqm_invgamma"));
    EXPECT_EQ(error_of([&] { invgamma.randomSample(far.pointers(), &lo, &hi, &rng); }),
              in(normalization, "dqm_invgamma"));
    EXPECT_EQ(error_of([&] { invgamma.typicalValue(far.pointers(), &lo, &hi); }),
              in(normalization, "dqm_invgamma"));
    EXPECT_EQ(rng.used(), 0u);  // no uniform is taken before the mass is known
    // Untruncated, the log density there is certified to lie below the
    // double range: a zero density that a sampler can reject, not an error.
    EXPECT_EQ(invgamma.logDensity(1.5e-300, jags::PDF_FULL, far.pointers(), nullptr, nullptr),
              JAGS_NEGINF);
    double const wide_lo = 1e-300, wide_hi = 1e300;
    EXPECT_EQ(invgamma.logDensity(1.5e-300, jags::PDF_FULL, far.pointers(), &wide_lo, &wide_hi),
              JAGS_NEGINF);
    // A distance from the location that overflows has no log argument at all.
    Parameters const far_location{{-1e308, 1, 1}};
    EXPECT_EQ(error_of([&] {
                  moment.logDensity(1e308, jags::PDF_FULL, far_location.pointers(), nullptr,
                                    nullptr);
              }),
              in(density, "dqm_moment"));
    // A moment prior truncated to [1, nextafter(1)] has mass but no double
    // strictly inside: the draw rounds onto an end, which is no error.
    Parameters const m_par{{0, 1, 1}};
    double const one = 1, next = std::nextafter(1.0, 2.0);
    double drawn = 0;
    EXPECT_EQ(error_of([&] { drawn = moment.randomSample(m_par.pointers(), &one, &next, &rng); }),
              "");
    EXPECT_TRUE(drawn == one || drawn == next) << drawn;
    // An untruncated draw whose distance is lost next to a huge location is
    // the nearest double on its side (the side uniform 0.9: above), not an
    // error.
    Parameters const huge_location{{1e300, 1e-300, 1}};
    FixedRNG small({1e-300, 0.9});
    EXPECT_EQ(error_of([&] { drawn = moment.randomSample(huge_location.pointers(), nullptr,
                                                         nullptr, &small); }),
              "");
    EXPECT_EQ(drawn, std::nextafter(1e300, 2e300));
}

TEST(ScalarPriors, DrawsTakeTheirUniformsInOrder) {
    DQMInvGamma const invgamma;
    DQMMoment const moment;
    DQMInvMoment const invmoment;
    Parameters const ig_par{{2, 1}};
    Parameters const m_par{{0.5, 1, 2}};
    Parameters const im_par{{0.5, 1, 2, 3}};
    {
        // u1 = 0.2 sets the size, u2 = 0.9 the side.
        FixedRNG rng({0.2, 0.9});
        EXPECT_EQ(moment.randomSample(m_par.pointers(), nullptr, nullptr, &rng),
                  nl::moment_rng(0.9, 0.2, 0.5, 1, 2));
        EXPECT_EQ(rng.used(), 2u);
    }
    {
        FixedRNG rng({0.7, 0.1});
        double const x = invmoment.randomSample(im_par.pointers(), nullptr, nullptr, &rng);
        EXPECT_EQ(x, nl::invmoment_rng(0.1, 0.7, 0.5, 1, 2, 3));
        EXPECT_LT(x, 0.5);
        EXPECT_EQ(rng.used(), 2u);
    }
    {
        FixedRNG rng({0.3});
        double const lo = -1, hi = 3;
        EXPECT_EQ(moment.randomSample(m_par.pointers(), &lo, &hi, &rng),
                  nl::truncated_quantile(0.3, -1, 3, 0.5, 1, 2, 0, false, nullptr));
        EXPECT_EQ(invmoment.randomSample(im_par.pointers(), nullptr, &hi, &rng),
                  nl::truncated_quantile(0.3, -inf, 3, 0.5, 1, 2, 3, true, nullptr));
        EXPECT_EQ(invgamma.randomSample(ig_par.pointers(), nullptr, &hi, &rng),
                  ig::truncated_quantile(0.3, 2, 1, 0, 3));
        EXPECT_EQ(rng.used(), 3u);  // one uniform per truncated draw
    }
    {
        // A uniform of exactly 0 is clamped to DBL_MIN: a finite, large draw.
        FixedRNG rng({0.0});
        double const x = invgamma.randomSample(ig_par.pointers(), nullptr, nullptr, &rng);
        EXPECT_EQ(x, ig::quantile(2.2250738585072014e-308, 2, 1, false, false));
        EXPECT_TRUE(std::isfinite(x));
        EXPECT_GT(x, 1e100);
        EXPECT_EQ(rng.used(), 1u);
    }
}

TEST(ScalarPriors, TypicalValueHasAFiniteDensityInsideTheBounds) {
    DQMInvGamma const invgamma;
    DQMMoment const moment;
    DQMInvMoment const invmoment;
    Parameters const ig_par{{2, 1}};
    Parameters const m_par{{0.5, 1, 2}};
    Parameters const im_par{{0.5, 1, 2, 3}};
    // A chain starts at a mode, where a step of any width can move it: the
    // inverse gamma's b / (a + 1), a moment prior's location + sqrt(2 k tau),
    // an inverse moment prior's location + sqrt(tau) (2k / (df + 1))^(1/(2k)).
    EXPECT_DOUBLE_EQ(invgamma.typicalValue(ig_par.pointers(), nullptr, nullptr), 1.0 / 3);
    EXPECT_DOUBLE_EQ(moment.typicalValue(m_par.pointers(), nullptr, nullptr), 2.5);
    EXPECT_DOUBLE_EQ(invmoment.typicalValue(im_par.pointers(), nullptr, nullptr), 1.5);
    // The vague variance priors, whose medians lie near 1e28 and 1e298.
    Parameters const vague{{0.001, 0.001}};
    EXPECT_DOUBLE_EQ(invgamma.typicalValue(vague.pointers(), nullptr, nullptr), 0.001 / 1.001);
    // A mode beyond a bound, or on it, gives way to the truncated median.
    for (double hi : {0.3, 1.0 / 3}) {
        EXPECT_EQ(invgamma.typicalValue(ig_par.pointers(), nullptr, &hi),
                  ig::truncated_quantile(0.5, 2, 1, 0, hi));
    }
    double const m_hi = 2;
    double const x = moment.typicalValue(m_par.pointers(), nullptr, &m_hi);
    EXPECT_LT(x, 2);
    EXPECT_NE(x, 0.5);
    EXPECT_TRUE(std::isfinite(moment.logDensity(x, jags::PDF_FULL, m_par.pointers(), nullptr,
                                                &m_hi)));
    // Symmetric bounds around the location still give a point off it.
    double const lo = -2.5, up = 3.5;
    double const y = invmoment.typicalValue(im_par.pointers(), &lo, &up);
    EXPECT_NE(y, 0.5);
    EXPECT_GT(y, 0.5);
    EXPECT_LT(y, 3.5);
    EXPECT_TRUE(std::isfinite(invmoment.logDensity(y, jags::PDF_FULL, im_par.pointers(), &lo,
                                                   &up)));
    // Bounds wholly below the location.
    double const below_lo = -3, below_hi = -1;
    double const z = moment.typicalValue(m_par.pointers(), &below_lo, &below_hi);
    EXPECT_GT(z, -3);
    EXPECT_LT(z, -1);
}

}  // namespace
