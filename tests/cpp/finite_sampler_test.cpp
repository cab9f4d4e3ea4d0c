// The finite sampler's update: its records against full conditionals worked
// out by hand, its draws against the same conditionals, the record layout,
// and its failures. The sampler is built by the factory and driven
// directly; its records are read through a readout monitor.

#include "support/finite_fixture.h"
#include "support/finite_mixture.h"
#include "support/fixed_rng.h"
#include "support/jags_session.h"

#include <graph/NodeError.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <model/Monitor.h>
#include <sampler/Sampler.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quenmark_test::DataTable;
using quenmark_test::FactoryListGuard;
using quenmark_test::FixedRNG;
using quenmark_test::InformativeGraph;
using quenmark_test::JagsSession;
using quenmark_test::Mixture;
using quenmark_test::MonitorPtr;
using quenmark_test::initialize_without_finite;
using quenmark_test::listed_factory;
using quenmark_test::make_finite_samplers;
using quenmark_test::mixture_fixed_precision;
using quenmark_test::mixture_with_witness;
using quenmark_test::prepare_finite;
using quenmark_test::readout_monitor;
using quenmark_test::records_of;
using quenmark_test::rngs_of;
using quenmark_test::seed_chains;

void expect_relative(double got, double want, double tolerance, std::string const &what) {
    EXPECT_LE(std::fabs(got - want), tolerance * std::fabs(want))
        << what << ": got " << got << ", want " << want;
}

// A model initialised with JAGS's own samplers, with a finite sampler of the
// test's own for k and a readout of its records.
struct Driven {
    FactoryListGuard guard;
    JagsSession session;
    std::unique_ptr<InformativeGraph> informative;
    quenmark_test::SamplerList finite;
    MonitorPtr readout;

    Driven(std::string const &model, DataTable const &data, unsigned int nchain = 1,
           unsigned int seed = 0)
        : session(model, data, nchain) {
        prepare_finite();
        if (!session.compiled()) return;
        if (seed != 0 && !seed_chains(session, seed, nchain)) return;
        if (!initialize_without_finite(session)) return;
        session.model().adaptOff();
        informative.reset(new InformativeGraph(session));
        finite = make_finite_samplers({session.stochastic("k")}, informative->graph);
        std::string message;
        readout = readout_monitor(session, "Quenmark_finite_readout_1", message);
    }
    bool ready() const { return finite.size() == 1 && readout != nullptr; }
    void update() { finite[0]->update(rngs_of(session)); }
};

TEST(FiniteSampler, RecordsHoldTheConditionalGivenTheWitnessAtTheStartOfTheUpdate) {
    Mixture const mixture;
    unsigned int const nchain = 2, K = 4, D = 2 * K + 3;
    Driven driven(mixture_with_witness, mixture.data(), nchain);
    ASSERT_TRUE(driven.ready()) << driven.session.messages();
    JagsSession &session = driven.session;
    jags::StochasticNode *k = session.stochastic("k");
    jags::StochasticNode *tau = session.stochastic("tau");
    ASSERT_EQ(driven.readout->dim(), std::vector<unsigned int>{D});

    // The witness moves under JAGS's own sampler, after k's update and
    // before the monitor reads: the record must keep the value k saw.
    quenmark_test::SamplerList witness_sampler;
    for (jags::Sampler *s :
         listed_factory("bugs::Conjugate")->makeSamplers({tau}, driven.informative->graph)) {
        witness_sampler.emplace_back(s);
    }
    ASSERT_EQ(witness_sampler.size(), 1u);

    int const updates = 30;
    for (int t = 0; t < updates; ++t) {
        std::vector<double> seen(nchain);
        for (unsigned int c = 0; c < nchain; ++c) seen[c] = tau->value(c)[0];
        driven.update();
        witness_sampler[0]->update(rngs_of(session));
        driven.readout->update();
        for (unsigned int c = 0; c < nchain; ++c) {
            SCOPED_TRACE("update " + std::to_string(t) + ", chain " + std::to_string(c));
            std::vector<double> const record = records_of(*driven.readout, c).back();
            ASSERT_EQ(record.size(), D);
            std::vector<double> const want = mixture.conditional(seen[c]);
            for (unsigned int j = 0; j < K; ++j) {
                expect_relative(record[j], want[j], 1e-12, "p[" + std::to_string(j + 1) + "]");
                EXPECT_NEAR(record[K + j], std::log(want[j]),
                            1e-12 * std::fmax(1, std::fabs(std::log(want[j]))))
                    << "log p[" << j + 1 << "]";
            }
            double const drawn = record[2 * K];
            EXPECT_EQ(drawn, k->value(c)[0]);
            EXPECT_TRUE(drawn == 1 || drawn == 2 || drawn == 3 || drawn == 4) << drawn;
            EXPECT_EQ(record[2 * K + 1], 1);
            EXPECT_EQ(record[2 * K + 2], seen[c]);
            ASSERT_NE(tau->value(c)[0], seen[c]) << "the witness did not move";
        }
    }
    // The chains ran apart: each record is its own chain's.
    EXPECT_NE(records_of(*driven.readout, 0).back()[2 * K + 2],
              records_of(*driven.readout, 1).back()[2 * K + 2]);
}

TEST(FiniteSampler, DrawsFollowTheConditional) {
    Mixture const mixture;
    double const tau = 0.2;
    unsigned int const K = 4;
    DataTable data = mixture.data();
    data["tau"] = {{tau}};
    Driven driven(mixture_fixed_precision, data, 1, 20240611);
    ASSERT_TRUE(driven.ready()) << driven.session.messages();
    jags::StochasticNode *k = driven.session.stochastic("k");

    std::vector<double> const want = mixture.conditional(tau);
    int const updates = 4000;
    std::vector<int> counts(K);
    for (int t = 0; t < updates; ++t) {
        driven.update();
        double const value = k->value(0)[0];
        ASSERT_TRUE(value == 1 || value == 2 || value == 3 || value == 4) << value;
        ++counts[static_cast<int>(value) - 1];
    }
    double chi_square = 0;
    for (unsigned int j = 0; j < K; ++j) {
        double const expected = updates * want[j];
        ASSERT_GE(expected, 20) << "category " << j + 1 << " too rare for the test";
        chi_square += (counts[j] - expected) * (counts[j] - expected) / expected;
    }
    // Chi-square with 3 degrees of freedom: 16.27 is its 99.9% quantile, so
    // a correct sampler fails at a given seed with probability 0.001.
    EXPECT_LT(chi_square, 16.27) << ::testing::PrintToString(counts);
}

// ---- Record layout ----------------------------------------------------

struct Layout {
    char const *label;
    char const *target;  // the relation of k
    char const *tag;
    unsigned int levels;
    double lower;
    unsigned int record_length;
};

void PrintTo(Layout const &c, std::ostream *os) { *os << c.label; }

class FiniteSamplerLayout : public ::testing::TestWithParam<Layout> {};

// Data equally likely under every value of k (0 * k is 0 for each), and a
// flat prior: each value has probability 1/K.
TEST_P(FiniteSamplerLayout, AFlatConditionalGivesOneOverKInEveryEntry) {
    Layout const &c = GetParam();
    Driven driven(std::string("model {\n k ~ ") + c.target +
                      "\n w ~ dnorm(0, 1)\n y ~ dnorm(0 * k + w, 1)\n"
                      " Quenmark_finite_1 <- " + c.tag + "\n}\n",
                  {{"flat", {{0.25, 0.25, 0.25, 0.25}}}, {"one", {{1}}}, {"y", {{0.5}}}});
    ASSERT_TRUE(driven.ready()) << driven.session.messages();
    ASSERT_EQ(driven.readout->dim(), std::vector<unsigned int>{c.record_length});
    jags::StochasticNode *w = driven.session.stochastic("w");
    unsigned int const K = c.levels;
    for (int t = 0; t < 5; ++t) {
        driven.update();
        driven.readout->update();
        std::vector<double> const record = records_of(*driven.readout, 0).back();
        ASSERT_EQ(record.size(), c.record_length);
        for (unsigned int j = 0; j < K; ++j) {
            EXPECT_DOUBLE_EQ(record[j], 1.0 / K);
            EXPECT_DOUBLE_EQ(record[K + j], -std::log(static_cast<double>(K)));
        }
        double const drawn = record[2 * K];
        EXPECT_EQ(drawn, driven.session.stochastic("k")->value(0)[0]);
        EXPECT_GE(drawn, c.lower);
        EXPECT_LE(drawn, c.lower + K - 1);
        EXPECT_EQ(drawn, std::floor(drawn));
        EXPECT_EQ(record[2 * K + 1], c.lower);
        if (c.record_length == 2 * K + 3) EXPECT_EQ(record[2 * K + 2], w->value(0)[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FiniteCases, FiniteSamplerLayout,
    ::testing::Values(
        Layout{"dbern", "dbern(0.5)", "qm_finite_tag(k)", 2, 0, 6},
        Layout{"dbern_with_witness", "dbern(0.5)", "qm_finite_witness_tag(k, w)", 2, 0,
               7},
        Layout{"dcat_four", "dcat(flat)", "qm_finite_tag(k)", 4, 1, 10},
        Layout{"dcat_four_with_witness", "dcat(flat)", "qm_finite_witness_tag(k, w)", 4, 1,
               11},
        Layout{"dcat_one_category", "dcat(one)", "qm_finite_tag(k)", 1, 1, 4}),
    [](::testing::TestParamInfo<Layout> const &info) { return std::string(info.param.label); });

// ---- Ends of the uniform ----------------------------------------------

struct Edge {
    char const *label;
    char const *target;
    std::vector<double> p;
    double u;
    double drawn;
};

void PrintTo(Edge const &c, std::ostream *os) { *os << c.label; }

class FiniteSamplerEdges : public ::testing::TestWithParam<Edge> {};

// u picks the value whose share of [0, 1) holds it. Stock generators never
// return 0 or 1; a value of probability zero must not be drawn even then.
TEST_P(FiniteSamplerEdges, DrawsTheValueWhoseShareHoldsTheUniform) {
    Edge const &c = GetParam();
    Driven driven(std::string("model {\n k ~ ") + c.target +
                      "\n y ~ dnorm(level[1] * k, 0.01)\n Quenmark_finite_1 <- qm_finite_tag(k)\n}\n",
                  {{"p", {c.p}}, {"level", {{0}}}, {"y", {{0.5}}}});
    ASSERT_TRUE(driven.ready()) << driven.session.messages();
    FixedRNG rng({c.u});
    driven.finite[0]->update({&rng});
    EXPECT_EQ(rng.used(), 1u);
    EXPECT_EQ(driven.session.stochastic("k")->value(0)[0], c.drawn);
}

INSTANTIATE_TEST_SUITE_P(
    FiniteCases, FiniteSamplerEdges,
    ::testing::Values(Edge{"one_after_trailing_zero", "dcat(p)", {0.5, 0.5, 0}, 1.0, 2},
                      Edge{"one_after_zeros_between", "dcat(p)", {0.3, 0, 0.7, 0}, 1.0, 3},
                      Edge{"zero_before_leading_zero", "dcat(p)", {0, 0.5, 0.5}, 0.0, 2},
                      Edge{"inside_first_half", "dcat(p)", {0.25, 0.25, 0.5}, 0.49, 2},
                      Edge{"inside_second_half", "dcat(p)", {0.25, 0.25, 0.5}, 0.51, 3},
                      Edge{"certain_one_at_zero", "dbern(p[1])", {1}, 0.0, 1},
                      Edge{"certain_zero_at_one", "dbern(p[1])", {0}, 1.0, 0}),
    [](::testing::TestParamInfo<Edge> const &info) { return std::string(info.param.label); });

// ---- Failure ----------------------------------------------------------

TEST(FiniteSampler, NoValueWithPositiveDensityIsANodeErrorOnTheTarget) {
    // y = 1 is impossible under every value of k: each log density is -Inf.
    Driven driven("model {\n k ~ dcat(p)\n y ~ dbern(q[k])\n Quenmark_finite_1 <- qm_finite_tag(k)\n}\n",
                  {{"p", {{0.2, 0.3, 0.5}}}, {"q", {{0, 0, 0}}}, {"y", {{1}}}});
    ASSERT_TRUE(driven.ready()) << driven.session.messages();
    std::string message, printed;
    try {
        driven.update();
    } catch (jags::NodeError const &e) {
        message = e.what();
        std::ostringstream out;
        e.printMessage(out, driven.session.model().symtab());
        printed = out.str();
    }
    // Either the sampler's own message or JAGS's, should the log full
    // conditional refuse first. JAGS 4.3.1 only refuses a NaN and sums the
    // -Inf terms without complaint, so with it the message is the sampler's
    // own, "Cannot normalize density".
    EXPECT_TRUE(message == "Cannot normalize density" ||
                message == "Failure to calculate log density")
        << message;
    EXPECT_EQ(printed.compare(0, 16, "Error in node k\n"), 0) << printed;
}

}  // namespace
