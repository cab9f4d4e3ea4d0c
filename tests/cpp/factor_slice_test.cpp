// The factor slice factory and its update method, driven directly on graphs
// that JAGS compiled, so that a method can be inspected apart from the
// samplers the model chose for itself.

#include "module/QuenmarkModule.h"
#include "samplers/FactorSlice.h"
#include "samplers/FactorSliceFactory.h"
#include "support/fixed_rng.h"
#include "support/jags_session.h"

#include <graph/Graph.h>
#include <graph/NodeError.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <model/Model.h>
#include <sampler/GraphView.h>
#include <sampler/Sampler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern jags::Quenmark::QuenmarkModule _Quenmark_module;

namespace {

using jags::Quenmark::FactorSlice;
using jags::Quenmark::factor_slice_factory;
using quenmark_test::DataTable;
using quenmark_test::FixedRNG;
using quenmark_test::JagsSession;

std::string const composed = "Factor slice sampler: failure to calculate the log density of the block at ";

struct WholeGraph {
    jags::Graph graph;
    explicit WholeGraph(JagsSession &session) {
        for (jags::Node *node : session.model().nodes()) graph.insert(node);
    }
};

using SamplerList = std::vector<std::unique_ptr<jags::Sampler>>;

SamplerList make_samplers(std::list<jags::StochasticNode *> const &nodes, jags::Graph const &graph) {
    SamplerList owned;
    for (jags::Sampler *sampler : factor_slice_factory()->makeSamplers(nodes, graph)) {
        owned.emplace_back(sampler);
    }
    return owned;
}

// The message of a node error, and the name of the node as JAGS prints it.
struct NodeErrorSeen {
    std::string message;
    std::string node;
};

template <typename F>
NodeErrorSeen node_error_of(JagsSession &session, F f) {
    try {
        f();
    } catch (jags::NodeError const &e) {
        std::ostringstream printed;
        e.printMessage(printed, session.model().symtab());
        std::string const text = printed.str();
        std::string const prefix = "Error in node ";
        std::string name;
        if (text.compare(0, prefix.size(), prefix) == 0) {
            name = text.substr(prefix.size(), text.find('\n') - prefix.size());
        }
        return {e.what(), name};
    }
    return {};
}

// Initialises the model with JAGS's own samplers in place of this factory's,
// for a model whose blocks the factory would refuse.
bool initialize_without_factor_slice(JagsSession &session) {
    auto &factories = jags::Model::samplerFactories();
    auto entry = std::find_if(factories.begin(), factories.end(),
                              [](std::pair<jags::SamplerFactory *, bool> const &p) {
                                  return p.first == factor_slice_factory();
                              });
    entry->second = false;
    bool const initialized = session.initialize();
    entry->second = true;
    return initialized;
}

// A block of the given scalar nodes in chain 0, with its own view.
struct Block {
    std::unique_ptr<jags::GraphView> view;
    std::unique_ptr<FactorSlice> method;
    Block(std::vector<jags::StochasticNode *> const &nodes, jags::Graph const &graph)
        : view(new jags::GraphView(nodes, graph, true)), method(new FactorSlice(view.get(), 0)) {}
    void set(std::vector<double> const &x) { view->setValue(x, 0); }
    std::vector<double> values() const {
        std::vector<double> x(view->length());
        view->getValue(x, 0);
        return x;
    }
};

// The collapsed gate factory comes last of all, so that JAGS offers it the
// gated pairs first; the normal part of a block goes before the gradient
// block and the factor slice, which JAGS offers the rest, and the collapsed
// move of a block's other members before the normal part alone.
TEST(FactorSliceFactory, IsOneNamedObjectRegisteredAfterTheGatedSliceFactory) {
    EXPECT_EQ(factor_slice_factory(), factor_slice_factory());
    EXPECT_EQ(factor_slice_factory()->name(), "Quenmark::FactorSlice");
    auto const &factories = _Quenmark_module.samplerFactories();
    auto const position = std::find(factories.begin(), factories.end(), factor_slice_factory());
    ASSERT_NE(position, factories.end());
    std::vector<std::string> const after = {"Quenmark::GradientBlock", "Quenmark::GaussianBlock",
                                            "Quenmark::CollapsedBlock", "Quenmark::CollapsedGate",
                                            "Quenmark::CollapsedSelection"};
    ASSERT_EQ(static_cast<std::size_t>(std::distance(position, factories.end())), after.size() + 1);
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ((*std::next(position, i + 1))->name(), after[i]);
    }
    EXPECT_EQ((*std::prev(position))->name(), "Quenmark::GatedSlice");
}

char const candidates_model[] =
    "model {\n"
    " for (i in 1:2) { a[i] ~ dnorm(0, 1)\n za[i] ~ dqm_block(a[i], 12) }\n"
    " for (i in 1:3) { b[i] ~ dnorm(0, 1)\n zb[i] ~ dqm_block(b[i], 7) }\n"
    " c ~ dnorm(0, 1)\n zc ~ dqm_block(c, 3)\n"
    " g ~ dnorm(0, 1)\n zg ~ dqm_block(g, 7)\n zgate ~ dqm_gate(g, on)\n"
    " k ~ dpois(2)\n zk ~ dqm_block(k, 7)\n"
    " s ~ dunif(1, 5)\n n ~ dunif(0, s)\n zn ~ dqm_block(n, 7)\n"
    " d ~ dnorm(0, 1) T(1, 1)\n zd ~ dqm_block(d, 7)\n"
    " y ~ dnorm(sum(a) + sum(b) + c + g + k + n + d, 1)\n"
    "}\n";

DataTable candidates_data() {
    return {{"za", {{0, 0}}}, {"zb", {{0, 0, 0}}}, {"zc", {{0}}}, {"zg", {{0}}},
            {"zgate", {{0}}}, {"on", {{1}}},       {"zk", {{0}}}, {"zn", {{0}}},
            {"zd", {{0}}},    {"y", {{0.5}}}};
}

TEST(FactorSliceFactory, BuildsBlocksInAscendingNumberAndSkipsWhatCannotJoin) {
    JagsSession session(candidates_model, candidates_data());
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    auto a = [&](int i) { return session.stochastic("a", i); };
    auto b = [&](int i) { return session.stochastic("b", i); };
    // Block 12's members come first in the candidate list; block 7 is built
    // first all the same. A single-member block, a gated node, a discrete
    // node, a node whose support moves with s and one whose support is a
    // single point are left to other samplers.
    SamplerList samplers = make_samplers(
        {a(1), b(1), a(2), session.stochastic("c"), b(2), session.stochastic("g"),
         session.stochastic("k"), session.stochastic("n"), session.stochastic("d"), b(3)},
        whole.graph);
    ASSERT_EQ(samplers.size(), 2u);
    EXPECT_EQ(samplers[0]->nodes(), (std::vector<jags::StochasticNode *>{b(1), b(2), b(3)}));
    EXPECT_EQ(samplers[1]->nodes(), (std::vector<jags::StochasticNode *>{a(1), a(2)}));
    for (auto const &sampler : samplers) EXPECT_EQ(sampler->name(), "Quenmark::FactorSlice");

    EXPECT_TRUE(make_samplers({session.stochastic("c"), session.stochastic("g"),
                               session.stochastic("k"), session.stochastic("n"),
                               session.stochastic("d"), b(1)},
                              whole.graph)
                    .empty());
}

TEST(FactorSliceFactory, AnErrorInALaterBlockLeavesNoSamplerBehind) {
    // Block 1 is built before block 2 meets the width check; the factory
    // must free it (a leak checker sees this test) and let the error through.
    JagsSession session(
        "model {\n"
        " for (i in 1:2) { p[i] ~ dnorm(0, 1)\n zp[i] ~ dqm_block(p[i], 1) }\n"
        " q ~ dnorm(0, 1)\n zq ~ dqm_block(q, 2)\n"
        " wide ~ dunif(-1e308, 1e308)\n zw ~ dqm_block(wide, 2)\n"
        " y ~ dnorm(sum(p) + q, 1)\n"
        "}\n",
        {{"zp", {{0, 0}}}, {"zq", {{0}}}, {"zw", {{0}}}, {"y", {{0}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(initialize_without_factor_slice(session)) << session.messages();
    WholeGraph whole(session);
    NodeErrorSeen const error = node_error_of(session, [&] {
        make_samplers({session.stochastic("p", 1), session.stochastic("p", 2),
                       session.stochastic("q"), session.stochastic("wide")},
                      whole.graph);
    });
    EXPECT_EQ(error.message,
              "Factor slice sampler: the support bounds of this node are too wide for the "
              "sampler's scale (their difference exceeds the largest double); declare the block "
              "without this node");
    EXPECT_EQ(error.node, "wide");
}

char const wide_normals[] =
    "model {\n"
    " for (i in 1:2) { x[i] ~ dnorm(0, 1e-4)\n z[i] ~ dqm_block(x[i], 1) }\n"
    "}\n";

// With sd 100 the slice around 0 is far wider than the unit width, so the
// stepping-out budget alone decides where the interval ends, and with fixed
// uniforms the accepted point is known exactly: -w u + 10 w u_shrink - (steps
// to the left) w.
TEST(FactorSlice, TheSplitUniformSharesTheStepBudgetBetweenTheSides) {
    struct Case {
        double split;
        double expected;
    } const cases[] = {
        {0.05, 8.0},   // no step to the left, nine to the right
        {0.45, 4.0},   // four to the left, five to the right
        {0.95, -1.0},  // nine to the left, none to the right
    };
    JagsSession session(wide_normals, {{"z", {{0, 0}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    WholeGraph whole(session);
    for (Case const &c : cases) {
        Block block({session.stochastic("x", 1), session.stochastic("x", 2)}, whole.graph);
        block.set({0, 0});
        // Per axis: placement, split, one shrinkage proposal.
        FixedRNG rng({0.5, c.split, 0.85});
        block.method->update(&rng);
        EXPECT_EQ(block.values(), (std::vector<double>{c.expected, c.expected})) << c.split;
        EXPECT_EQ(rng.used(), 6u);
    }
}

TEST(FactorSlice, ACollapsedIntervalLeavesTheStateWhereItWas) {
    // At the mode, with a level equal to the current density, nothing lies
    // strictly above it: the interval shrinks onto 0 until its ends are
    // neighbouring doubles.
    JagsSession session(wide_normals, {{"z", {{0, 0}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    WholeGraph whole(session);
    Block block({session.stochastic("x", 1), session.stochastic("x", 2)}, whole.graph);
    block.set({0, 0});
    FixedRNG rng({0.5, 0.5, 0.3}, 0.0);
    block.method->update(&rng);
    EXPECT_EQ(block.values(), (std::vector<double>{0, 0}));
    EXPECT_GT(rng.used(), 100u);
}

TEST(FactorSlice, ACurrentValueOnABoundIsRefused) {
    JagsSession session(
        "model {\n"
        " a ~ dunif(0, 1)\n b ~ dgamma(2, 1)\n"
        " za ~ dqm_block(a, 1)\n zb ~ dqm_block(b, 1)\n"
        "}\n",
        {{"za", {{0}}}, {"zb", {{0}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    WholeGraph whole(session);
    for (auto const &start : std::vector<std::vector<double>>{{0, 1}, {1, 1}, {0.5, 0}}) {
        Block block({session.stochastic("a"), session.stochastic("b")}, whole.graph);
        block.set(start);
        FixedRNG rng({0.5});
        NodeErrorSeen const error = node_error_of(session, [&] { block.method->update(&rng); });
        EXPECT_EQ(error.message, "Factor slice sampler: current value lies on a bound of its support");
        EXPECT_EQ(error.node, start[1] == 0 ? "b" : "a");
        EXPECT_EQ(rng.used(), 0u);
    }
}

TEST(FactorSlice, AStateOfZeroDensityIsRefused) {
    JagsSession session(
        "model {\n"
        " a ~ dnorm(0, 1)\n b ~ dnorm(1, 1)\n"
        " za ~ dqm_block(a, 1)\n zb ~ dqm_block(b, 1)\n"
        " y ~ dunif(a, b)\n"
        "}\n",
        {{"za", {{0}}}, {"zb", {{0}}}, {"y", {{0.5}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    WholeGraph whole(session);
    Block block({session.stochastic("a"), session.stochastic("b")}, whole.graph);
    block.set({0, 0.2});  // y = 0.5 lies outside (a, b)
    FixedRNG rng({0.5});
    NodeErrorSeen const error = node_error_of(session, [&] { block.method->update(&rng); });
    EXPECT_EQ(error.message, "Factor slice sampler: current value of the block has no finite density");
    EXPECT_EQ(error.node, "a");
}

TEST(FactorSlice, AMemberFarFromItsBoundDoesNotHoldTheOthersStill) {
    // With lower = -1e308 the map x -> z -> x cannot return x = 0.3; a member
    // the current axis does not move must keep its exact value.
    JagsSession session(
        "model {\n"
        " x ~ dnorm(0, 1) T(-1e308, )\n y ~ dnorm(0, 1)\n"
        " zx ~ dqm_block(x, 1)\n zy ~ dqm_block(y, 1)\n"
        "}\n",
        {{"zx", {{0}}}, {"zy", {{0}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    Block block({session.stochastic("x"), session.stochastic("y")}, whole.graph);
    block.set({0.3, 0.5});
    double previous = 0.5;
    for (int i = 0; i < 20; ++i) {
        block.method->update(session.model().rng(0));
        std::vector<double> const x = block.values();
        EXPECT_EQ(x[0], 0.3);
        EXPECT_NE(x[1], previous);
        previous = x[1];
    }
}

char const sqrt_model[] =
    "model {\n"
    " a ~ dnorm(0, 1e-4)\n b ~ dnorm(0, 1e-4)\n"
    " za ~ dqm_block(a, 1)\n zb ~ dqm_block(b, 1)\n"
    " y ~ dnorm(sqrt(a) + b, 1)\n"
    "}\n";

TEST(FactorSlice, ANaNLogDensityNamesThePlaceAndTheNode) {
    // sqrt of a negative a makes y's mean, and so its log density, NaN.
    JagsSession session(sqrt_model, {{"za", {{0}}}, {"zb", {{0}}}, {"y", {{1}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    WholeGraph whole(session);

    Block at_proposal({session.stochastic("a"), session.stochastic("b")}, whole.graph);
    at_proposal.set({1, 0});
    // Nine steps to the left: the first lands at a = 0.5, the second at -0.5.
    FixedRNG rng({0.5, 0.95});
    NodeErrorSeen error = node_error_of(session, [&] { at_proposal.method->update(&rng); });
    EXPECT_EQ(error.message, composed + "a proposal: the log density term of this node is NaN");
    EXPECT_EQ(error.node, "y");

    Block at_current({session.stochastic("a"), session.stochastic("b")}, whole.graph);
    at_current.set({-1, 0});
    error = node_error_of(session, [&] { at_current.method->update(&rng); });
    EXPECT_EQ(error.message,
              composed + "the current state: the log density term of this node is NaN");
    EXPECT_EQ(error.node, "y");
}

TEST(FactorSlice, AdaptsUntilAdaptationIsSwitchedOff) {
    JagsSession session(wide_normals, {{"z", {{0, 0}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    WholeGraph whole(session);
    Block block({session.stochastic("x", 1), session.stochastic("x", 2)}, whole.graph);
    block.set({0, 0});
    EXPECT_TRUE(block.method->isAdaptive());
    EXPECT_FALSE(block.method->checkAdaptation());

    FixedRNG rng({0.5, 0.05, 0.85});
    block.method->update(&rng);
    EXPECT_TRUE(block.method->checkAdaptation());
    // The running mean starts at the state before the update (0, 0) and
    // moves part of the way towards the state after it (8, 8).
    auto const &axes = block.method->learned_axes();
    EXPECT_EQ(axes.updates, 1u);
    EXPECT_GT(axes.mean[0], 0);
    EXPECT_LT(axes.mean[0], 8);
    EXPECT_EQ(axes.mean[0], axes.mean[1]);

    block.method->adaptOff();
    for (int i = 0; i < 150; ++i) block.method->update(&rng);
    EXPECT_EQ(axes.updates, 1u);
    EXPECT_EQ(axes.widths, (std::vector<double>{1, 1}));
    EXPECT_TRUE(block.method->checkAdaptation());
}

TEST(FactorSlice, LearnsTheRidgeOfACorrelatedPosterior) {
    // A flat prior and a bivariate normal likelihood with correlation 0.95 and
    // unit variances: the posterior's major axis is the diagonal.
    JagsSession session(
        "model {\n"
        " for (i in 1:2) { x[i] ~ dnorm(0, 1e-8)\n z[i] ~ dqm_block(x[i], 1) }\n"
        " y[1:2] ~ dmnorm(x[1:2], P[1:2, 1:2])\n"
        "}\n",
        {{"z", {{0, 0}}},
         {"y", {{1, -1}}},
         {"P", {{1 / 0.0975, -0.95 / 0.0975, -0.95 / 0.0975, 1 / 0.0975}, {2, 2}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    Block block({session.stochastic("x", 1), session.stochastic("x", 2)}, whole.graph);
    for (int i = 0; i < 1000; ++i) block.method->update(session.model().rng(0));
    auto const &axes = block.method->learned_axes();
    int const major = axes.widths[0] > axes.widths[1] ? 0 : 1;
    // Variances 1.95 and 0.05 along the diagonals; the estimate averages
    // over a few hundred correlated states, so allow a generous margin.
    EXPECT_NEAR(std::fabs(axes.basis[major]), std::sqrt(0.5), 0.05);
    EXPECT_GT(axes.basis[major] * axes.basis[2 + major], 0);
    EXPECT_NEAR(axes.widths[major] / axes.widths[1 - major], std::sqrt(1.95 / 0.05), 2.0);
}

TEST(FactorSlice, AnLKJNodeMovesInsideItsSupport) {
    JagsSession session(
        "model {\n"
        " u[1:6] ~ dqm_lkj_cpc(alpha[1:6])\n"
        " R[1:4, 1:4] <- qm_lkj_corr(u, 4)\n"
        " zero ~ dqm_block(u[1], 1)\n"
        "}\n",
        {{"alpha", {{0.6, 0.6, 0.6, 0.6, 0.6, 0.6}}}, {"zero", {{0}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    WholeGraph whole(session);
    jags::StochasticNode *u = session.stochastic("u");
    SamplerList samplers = make_samplers({u}, whole.graph);
    ASSERT_EQ(samplers.size(), 1u);
    EXPECT_EQ(samplers[0]->nodes(), std::vector<jags::StochasticNode *>{u});

    Block block({u}, whole.graph);
    ASSERT_EQ(block.method->coordinates().size(), 6u);
    for (auto const &coordinate : block.method->coordinates()) {
        EXPECT_EQ(coordinate.kind, jags::Quenmark::factor_slice::Coordinate::interval);
        EXPECT_EQ(coordinate.lower, 0);
        EXPECT_EQ(coordinate.upper, 1);
    }
    // Shapes below 1 pile the mass against 0 and 1, where a box-shaped
    // proposal would step out of the support.
    block.set(std::vector<double>(6, 0.5));
    for (int i = 0; i < 500; ++i) {
        block.method->update(session.model().rng(0));
        for (double v : block.values()) {
            ASSERT_GT(v, 0);
            ASSERT_LT(v, 1);
        }
    }
}

}  // namespace
