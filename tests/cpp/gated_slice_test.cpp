// The gated slice factory and its samplers, driven directly on graphs that
// JAGS compiled, so that a sampler can be inspected apart from the model's own.

#include "module/QuenmarkModule.h"
#include "samplers/GatedSliceFactory.h"
#include "support/jags_session.h"

#include <graph/Graph.h>
#include <graph/NodeError.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <sampler/Sampler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <list>
#include <memory>
#include <string>
#include <vector>

extern jags::Quenmark::QuenmarkModule _Quenmark_module;

namespace {

using jags::Quenmark::gated_slice_factory;
using quenmark_test::DataTable;
using quenmark_test::JagsSession;

char const closed_gate_message[] = "gated node changes the likelihood while its gate is closed";

// Every node of the model, as JAGS's own sampler choice would see them.
struct WholeGraph {
    jags::Graph graph;
    explicit WholeGraph(JagsSession &session) {
        for (jags::Node *node : session.model().nodes()) graph.insert(node);
    }
};

using SamplerList = std::vector<std::unique_ptr<jags::Sampler>>;

SamplerList make_samplers(std::list<jags::StochasticNode *> const &nodes, jags::Graph const &graph) {
    SamplerList owned;
    for (jags::Sampler *sampler : gated_slice_factory()->makeSamplers(nodes, graph)) {
        owned.emplace_back(sampler);
    }
    return owned;
}

std::vector<jags::RNG *> rngs_of(JagsSession &session) {
    std::vector<jags::RNG *> rngs;
    for (unsigned int c = 0; c < session.model().nchain(); ++c) {
        rngs.push_back(session.model().rng(c));
    }
    return rngs;
}

// Runs f and returns the message of the NodeError it raises, or "" if none.
template <typename F>
std::string node_error_of(F f) {
    try {
        f();
    } catch (jags::NodeError const &e) {
        return e.what();
    }
    return "";
}

TEST(GatedSliceFactory, IsOneNamedObjectRegisteredWithTheModule) {
    EXPECT_EQ(gated_slice_factory(), gated_slice_factory());
    EXPECT_EQ(gated_slice_factory()->name(), "Quenmark::GatedSlice");
    auto const &factories = _Quenmark_module.samplerFactories();
    EXPECT_EQ(std::count(factories.begin(), factories.end(), gated_slice_factory()), 1);
}

char const mixed_model[] =
    "model {\n"
    " on ~ dbern(1)\n off ~ dbern(0)\n"
    " a ~ dnorm(0, 1)\n za ~ dqm_gate(a, on)\n"
    " theta ~ dnorm(0, 1)\n zt ~ dqm_gate(theta, off)\n"
    " k ~ dpois(2)\n zk ~ dqm_gate(k, on)\n"
    " two ~ dnorm(0, 1)\n z1 ~ dqm_gate(two, on)\n z2 ~ dqm_gate(two, on)\n"
    " u ~ dnorm(0, 1)\n"
    " y ~ dnorm(a * on + theta * off + k + two + u, 1)\n"
    "}\n";

DataTable mixed_data() {
    return {{"za", {{0}}}, {"zt", {{0}}}, {"zk", {{0}}},
            {"z1", {{0}}}, {"z2", {{0}}}, {"y", {{0.5}}}};
}

TEST(GatedSliceFactory, TakesGatedContinuousScalarsInCandidateOrder) {
    JagsSession session(mixed_model, mixed_data());
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    jags::StochasticNode *a = session.stochastic("a");
    jags::StochasticNode *theta = session.stochastic("theta");
    // A discrete node, a node with two gates and an ungated node are left alone.
    SamplerList samplers = make_samplers(
        {session.stochastic("u"), session.stochastic("k"), session.stochastic("two"), theta, a},
        whole.graph);
    ASSERT_EQ(samplers.size(), 2u);
    EXPECT_EQ(samplers[0]->nodes(), std::vector<jags::StochasticNode *>{theta});
    EXPECT_EQ(samplers[1]->nodes(), std::vector<jags::StochasticNode *>{a});
    for (auto const &sampler : samplers) EXPECT_EQ(sampler->name(), "Quenmark::GatedSlice");
    EXPECT_TRUE(make_samplers({session.stochastic("u"), session.stochastic("k")}, whole.graph)
                    .empty());
}

TEST(GatedSlice, OneMethodPerChainAdaptedAfterOneUpdate) {
    unsigned int const nchain = 3;
    JagsSession session(mixed_model, mixed_data(), nchain);
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    for (char const *name : {"a", "theta"}) {  // open and closed gate
        SCOPED_TRACE(name);
        jags::StochasticNode *node = session.stochastic(name);
        SamplerList samplers = make_samplers({node}, whole.graph);
        ASSERT_EQ(samplers.size(), 1u);
        jags::Sampler &sampler = *samplers[0];
        std::vector<double> before;
        for (unsigned int c = 0; c < nchain; ++c) before.push_back(node->value(c)[0]);

        EXPECT_FALSE(sampler.checkAdaptation());
        // theta * off is 0 whatever theta is, so the closed gate's check passes.
        sampler.update(rngs_of(session));
        EXPECT_TRUE(sampler.checkAdaptation());
        // Each chain was moved by its own method with its own generator.
        for (unsigned int c = 0; c < nchain; ++c) {
            EXPECT_NE(node->value(c)[0], before[c]) << "chain " << c;
            for (unsigned int d = 0; d < c; ++d) {
                EXPECT_NE(node->value(c)[0], node->value(d)[0]) << "chains " << d << ", " << c;
            }
        }
        sampler.adaptOff();
        EXPECT_TRUE(sampler.checkAdaptation());

        // Updates made after adaptation has ended do not count as adaptive.
        SamplerList late = make_samplers({node}, whole.graph);
        late[0]->adaptOff();
        late[0]->update(rngs_of(session));
        EXPECT_FALSE(late[0]->checkAdaptation());
    }
}

// While off is 0, y does not see theta: the likelihood check passes.
char const closed_model[] =
    "model {\n off ~ dbern(0)\n theta ~ dnorm(0, 1)\n z ~ dqm_gate(theta, off)\n"
    " y ~ dnorm(theta * off, 1)\n}\n";

TEST(GatedSlice, ClosedGateRedrawsWhileAndAfterAdapting) {
    JagsSession session(closed_model, {{"z", {{0}}}, {"y", {{0.5}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    jags::StochasticNode *theta = session.stochastic("theta");
    ASSERT_EQ(session.node("off")->value(0)[0], 0);
    SamplerList samplers = make_samplers({theta}, whole.graph);
    ASSERT_EQ(samplers.size(), 1u);
    jags::Sampler &sampler = *samplers[0];
    for (bool adapting : {true, false}) {
        if (!adapting) sampler.adaptOff();
        for (int i = 0; i < 20; ++i) {
            double const previous = theta->value(0)[0];
            EXPECT_EQ(node_error_of([&] { sampler.update(rngs_of(session)); }), "");
            EXPECT_NE(theta->value(0)[0], previous);
        }
    }
}

// A model that sees theta while the gate is closed never gets this sampler,
// so its closed-gate redraws cannot bias the posterior, adapted or not.
TEST(GatedSliceFactory, RefusesAGateTheModelSeesThrough) {
    JagsSession session(
        "model {\n off ~ dbern(0)\n theta ~ dnorm(0, 1)\n z ~ dqm_gate(theta, off)\n"
        " y ~ dnorm(theta + off, 1)\n}\n",
        {{"z", {{0}}}, {"y", {{0.5}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    EXPECT_TRUE(make_samplers({session.stochastic("theta")}, whole.graph).empty());
}

TEST(GatedSlice, ClosedGateWithoutStochasticChildrenComparesZeroWithZero) {
    JagsSession session(closed_model, {{"z", {{0}}}, {"y", {{0.5}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    jags::StochasticNode *theta = session.stochastic("theta");
    // A graph holding only theta: neither y nor the marker is a child in it.
    jags::Graph alone;
    alone.insert(theta);
    SamplerList samplers = make_samplers({theta}, alone);
    ASSERT_EQ(samplers.size(), 1u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(node_error_of([&] { samplers[0]->update(rngs_of(session)); }), "");
    }
}

TEST(GatedSlice, DrawThatOverflowsADeterministicChildIsNotKept) {
    // With a prior standard deviation of 1000, about 24% of the prior draws
    // exceed log(DBL_MAX) = 709.78 and make exp(theta) infinite; inf * 0 is
    // NaN, so keeping such a draw would also trip the likelihood check.
    JagsSession session(
        "model {\n off ~ dbern(0)\n theta ~ dnorm(0, 1.0E-6)\n e <- exp(theta)\n"
        " z ~ dqm_gate(theta, off)\n y ~ dnorm(e * off, 1)\n}\n",
        {{"z", {{0}}}, {"y", {{0.5}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    jags::StochasticNode *theta = session.stochastic("theta");
    jags::Node *e = session.node("e");
    SamplerList samplers = make_samplers({theta}, whole.graph);
    ASSERT_EQ(samplers.size(), 1u);

    int const updates = 400;
    int kept_previous = 0;
    for (int i = 0; i < updates; ++i) {
        double const previous = theta->value(0)[0];
        ASSERT_EQ(node_error_of([&] { samplers[0]->update(rngs_of(session)); }), "");
        ASSERT_LE(theta->value(0)[0], std::log(DBL_MAX));
        ASSERT_EQ(e->value(0)[0], std::exp(theta->value(0)[0]));
        if (theta->value(0)[0] == previous) ++kept_previous;
    }
    // Binomial(400, 0.239): mean 95.6, sd 8.5; bounds at about 4.5 sd.
    EXPECT_GE(kept_previous, 57);
    EXPECT_LE(kept_previous, 134);
}

struct OpenGateFailure {
    char const *label;
    char const *prior;
    double value;
    char const *message;
};

void PrintTo(OpenGateFailure const &c, std::ostream *os) { *os << c.label; }

class OpenGateFailures : public ::testing::TestWithParam<OpenGateFailure> {};

TEST_P(OpenGateFailures, RaiseTheSlicerMessage) {
    OpenGateFailure const &c = GetParam();
    JagsSession session(std::string("model {\n on ~ dbern(1)\n theta ~ ") + c.prior +
                            "\n z ~ dqm_gate(theta, on)\n y ~ dnorm(theta * on, 1)\n}\n",
                        {{"z", {{0}}}, {"y", {{0.5}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    jags::StochasticNode *theta = session.stochastic("theta");
    SamplerList samplers = make_samplers({theta}, whole.graph);
    ASSERT_EQ(samplers.size(), 1u);
    theta->setValue(&c.value, 1, 0);
    EXPECT_EQ(node_error_of([&] { samplers[0]->update(rngs_of(session)); }), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenGateFailures,
    ::testing::Values(
        OpenGateFailure{"outside_support", "dunif(0, 1)", 2.0,
                        "Current value is inconsistent with data"},
        OpenGateFailure{"infinite_density", "dgamma(0.5, 1)", 0.0,
                        "Slicer stuck at value with infinite density"}),
    [](::testing::TestParamInfo<OpenGateFailure> const &info) {
        return std::string(info.param.label);
    });

TEST(GatedSliceFactory, ErrorInALaterChainPropagates) {
    JagsSession session(
        "model {\n on ~ dbern(1)\n a ~ dnorm(0, 1)\n za ~ dqm_gate(a, on)\n"
        " theta ~ dunif(0, 1)\n z ~ dqm_gate(theta, on)\n y ~ dnorm((theta + a) * on, 1)\n}\n",
        {{"za", {{0}}}, {"z", {{0}}}, {"y", {{0.5}}}}, 2);
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    jags::StochasticNode *theta = session.stochastic("theta");
    double const outside = 2.0;
    theta->setValue(&outside, 1, 1);
    // The sampler for a, already built, and the view and first method for
    // theta are freed on the way out (checked under valgrind).
    EXPECT_THROW(gated_slice_factory()->makeSamplers({session.stochastic("a"), theta}, whole.graph),
                 jags::NodeError);
}

}  // namespace
