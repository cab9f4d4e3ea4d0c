// Gate and block declarations read off graphs that JAGS compiled itself.

#include "samplers/DQMSamplerMarker.h"
#include "samplers/sampler_declarations.h"
#include "support/jags_session.h"

#include <graph/StochasticNode.h>
#include <util/nainf.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using jags::Quenmark::block_id;
using jags::Quenmark::gate_activity;
using jags::Quenmark::has_gate_marker;
using jags::Quenmark::sampler_declarations::depends_on;
using quenmark_test::DataTable;
using quenmark_test::JagsSession;

// One row of the gate table. The marker and its activity are separate expectations: a gate that
// breaks a rule still leaves has_marker true, while activity is null because no usable gate
// remains.
struct GateCase {
    // Also becomes the gtest case name, so it must be unique and hold only letters, digits and
    // underscores.
    char const *label;
    char const *declaration;  // model lines added to the base model
    DataTable data;
    bool has_marker;
    char const *activity;  // expected activity variable, or null
    // Read only when activity is set. 2 picks act[2], counted from 1 as in the model text; rows
    // with a scalar activity pass 0.
    int activity_index;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of GateCase.
// Without it a failure would dump the raw bytes of the row.
void PrintTo(GateCase const &c, std::ostream *os) { *os << c.label; }

// The mean of y is theta * active * act[2], so a 0 in either active or act[2] removes theta from
// y, while act[1] has no effect on it. The rows rely on this difference: gating on act[2] is
// accepted, gating on act[1] is not.
std::string gate_model(char const *declaration) {
    return std::string("model {\n theta ~ dnorm(0, 1)\n active ~ dbern(0.5)\n"
                       " for (j in 1:2) { act[j] ~ dbern(0.5) }\n"
                       " y ~ dnorm(theta * active * act[2], 1)\n") +
           declaration + "\n}\n";
}

class GateRule : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateRule, ActivityFollowsTheRule) {
    GateCase const &c = GetParam();
    // The row is const and shared, so y is added to a copy.
    DataTable data = c.data;
    data["y"] = {{0.5}};
    JagsSession session(gate_model(c.declaration), data);
    // Must be fatal: the node lookups below need a compiled graph.
    ASSERT_TRUE(session.compiled()) << session.messages();
    jags::StochasticNode *theta = session.stochastic("theta");
    EXPECT_EQ(has_gate_marker(theta), c.has_marker);
    jags::Node const *expected =
        c.activity ? session.node(c.activity, c.activity_index) : nullptr;
    // Compares node identity, not value. A null expectation therefore demands that the gate is
    // rejected, not merely that another node is returned.
    EXPECT_EQ(gate_activity(theta), expected);
}

double const negative_zero = -0.0;

// Each accepted row hides theta from its children once the activity is 0. To judge a row, put 0 in
// for the activity: theta * (1 - active) becomes theta and theta + 0 * active stays theta, so both
// gates are rejected, while ifelse(active, theta, 1) becomes 1 and passes. In expression_of_target
// the marker's parent is the sum theta + 0 and not theta itself, so theta has no marker at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, GateRule,
    ::testing::Values(
        GateCase{"valid", "zero ~ dqm_gate(theta, active)", {{"zero", {{0}}}}, true, "active", 0},
        GateCase{"data_negative_zero", "zero ~ dqm_gate(theta, active)",
                 {{"zero", {{negative_zero}}}}, true, "active", 0},
        GateCase{"two_gates", "z1 ~ dqm_gate(theta, active)\n z2 ~ dqm_gate(theta, active)",
                 {{"z1", {{0}}}, {"z2", {{0}}}}, true, nullptr, 0},
        GateCase{"unobserved_marker", "zero ~ dqm_gate(theta, active)", {}, true, nullptr, 0},
        GateCase{"data_one", "zero ~ dqm_gate(theta, active)", {{"zero", {{1}}}}, true, nullptr, 0},
        GateCase{"element_of_vector_activity", "zero ~ dqm_gate(theta, act[2])",
                 {{"zero", {{0}}}}, true, "act", 2},
        GateCase{"activity_is_target", "zero ~ dqm_gate(theta, theta)", {{"zero", {{0}}}}, true,
                 nullptr, 0},
        // A block marker carries no density: it does not count as a child.
        GateCase{"block_marker_beside_gate", "zero ~ dqm_gate(theta, active)\n zb ~ dqm_block(theta, 1)",
                 {{"zero", {{0}}}, {"zb", {{0}}}}, true, "active", 0},
        // y sees theta whatever act[1] is: that gate could never switch it off.
        GateCase{"child_ignores_activity", "zero ~ dqm_gate(theta, act[1])", {{"zero", {{0}}}},
                 true, nullptr, 0},
        GateCase{"activity_depends_on_target", "on <- step(theta)\n zero ~ dqm_gate(theta, on)",
                 {{"zero", {{0}}}}, true, nullptr, 0},
        GateCase{"expression_of_target", "zero ~ dqm_gate(theta + 0, active)",
                 {{"zero", {{0}}}}, false, nullptr, 0},
        // Children that see theta through a closed gate.
        GateCase{"one_minus_activity", "zero ~ dqm_gate(theta, active)\n y2 ~ dnorm(theta * (1 - active), 4)",
                 {{"zero", {{0}}}, {"y2", {{-1}}}}, true, nullptr, 0},
        GateCase{"zero_times_activity", "zero ~ dqm_gate(theta, active)\n y2 ~ dnorm(theta + 0 * active, 4)",
                 {{"zero", {{0}}}, {"y2", {{-1}}}}, true, nullptr, 0},
        GateCase{"truncation_bound", "zero ~ dqm_gate(theta, active)\n y2 ~ dnorm(0, 1) T(theta, )",
                 {{"zero", {{0}}}, {"y2", {{3}}}}, true, nullptr, 0},
        // A product with a constant 0 hides theta as the activity does.
        GateCase{"constant_zero_factor", "zero ~ dqm_gate(theta, active)\n y2 ~ dnorm(theta * 0, 4)",
                 {{"zero", {{0}}}, {"y2", {{-1}}}}, true, "active", 0},
        GateCase{"ifelse_on_activity", "zero ~ dqm_gate(theta, active)\n y2 ~ dnorm(ifelse(active, theta, 1), 4)",
                 {{"zero", {{0}}}, {"y2", {{-1}}}}, true, "active", 0},
        GateCase{"ifelse_other_branch", "zero ~ dqm_gate(theta, active)\n y2 ~ dnorm(ifelse(active, 1, theta), 4)",
                 {{"zero", {{0}}}, {"y2", {{-1}}}}, true, nullptr, 0},
        // Constant activities, and one that sets theta's own prior.
        GateCase{"literal_activity", "zero ~ dqm_gate(theta, 0)", {{"zero", {{0}}}}, true, nullptr, 0},
        GateCase{"data_activity", "zero ~ dqm_gate(theta, off)", {{"zero", {{0}}}, {"off", {{0}}}},
                 true, nullptr, 0}),
    [](::testing::TestParamInfo<GateCase> const &info) { return std::string(info.param.label); });

// The verdict names the first rule a gate fails, and the node that sees
// the target through a closed gate.
TEST(GateVerdicts, NameTheFailingRuleAndTheWitness) {
    using jags::Quenmark::GateVerdict;
    struct Case {
        char const *model;
        GateVerdict verdict;
        char const *witness;
    };
    // In the first model g picks the prior precision of theta, 0.01 or 100, so it is an ancestor
    // of its own target even though y alone would allow the gate. In the second, g = 0 leaves y
    // with mean 0 but gives w the mean theta * 1, which makes w the witness.
    Case const cases[] = {
        {"g ~ dbern(0.5)\n theta ~ dnorm(0, ifelse(g, 0.01, 100))\n zero ~ dqm_gate(theta, g)\n"
         " y ~ dnorm(theta * g, 1)",
         GateVerdict::activity_is_ancestor, nullptr},
        {"g ~ dbern(0.5)\n theta ~ dnorm(0, 1)\n zero ~ dqm_gate(theta, g)\n y ~ dnorm(theta * g, 1)\n"
         " w ~ dnorm(theta * (1 - g), 1)",
         GateVerdict::target_seen_when_closed, "w"},
        {"theta ~ dnorm(0, 1)\n zero ~ dqm_gate(theta, 0)\n y ~ dnorm(theta * 0, 1)",
         GateVerdict::activity_fixed, nullptr},
        {"g ~ dbern(0.5)\n theta ~ dnorm(0, 1)\n zero ~ dqm_gate(theta, g)\n y ~ dnorm(theta * g, 1)",
         GateVerdict::valid, nullptr},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.model);
        // One data table serves all four models, although only the second defines w.
        JagsSession session(std::string("model {\n") + c.model + "\n}\n",
                            {{"zero", {{0}}}, {"y", {{1}}}, {"w", {{1}}}});
        // A failure here leaves the whole test, so later models are not tried; the trace tells
        // which model stopped it.
        ASSERT_TRUE(session.compiled()) << session.messages();
        jags::Quenmark::GateJudgement const judgement =
            jags::Quenmark::judge_gate(session.stochastic("theta"));
        EXPECT_EQ(judgement.verdict, c.verdict);
        jags::Node const *witness = c.witness ? session.node(c.witness) : nullptr;
        // With no witness named, this also checks that the judgement reports none.
        EXPECT_EQ(judgement.witness, witness);
    }
}

struct BlockCase {
    char const *label;
    char const *declaration;
    DataTable data;
    // 0 means that theta has no valid block number, which is why 0 itself cannot be declared as
    // one.
    unsigned int expected;
};

void PrintTo(BlockCase const &c, std::ostream *os) { *os << c.label; }

class BlockRule : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockRule, BlockNumberFollowsTheRule) {
    BlockCase const &c = GetParam();
    DataTable data = c.data;
    data["y"] = {{0.5}};
    std::string const text = std::string("model {\n theta ~ dnorm(0, 1)\n y ~ dnorm(theta, 1)\n") +
                             c.declaration + "\n}\n";
    JagsSession session(text, data);
    ASSERT_TRUE(session.compiled()) << session.messages();
    EXPECT_EQ(block_id(session.stochastic("theta")), c.expected);
}

// Passes b as data rather than as model text, so infinity and 1e9 + 1 reach the graph as exact
// doubles and b is a fixed node.
BlockCase block_number(char const *label, double b, unsigned int expected) {
    return BlockCase{label, "z ~ dqm_block(theta, b)", {{"z", {{0}}}, {"b", {{b}}}}, expected};
}

// A number counts when it is fixed, whole and from 1 to 1e9, a limit that fits a 32-bit unsigned
// int. It may be computed: b = 2 gives b + 1 = 3. Two markers on theta yield 0 even when both say
// 1, and the marker itself must be observed at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRule,
    ::testing::Values(
        block_number("one", 1, 1), block_number("largest", 1e9, 1000000000u),
        block_number("above_largest", 1e9 + 1, 0), block_number("fraction", 2.5, 0),
        block_number("zero", 0, 0), block_number("negative", -3, 0),
        block_number("infinite", std::numeric_limits<double>::infinity(), 0),
        BlockCase{"nan", "b <- 0 / 0\n z ~ dqm_block(theta, b)", {{"z", {{0}}}}, 0},
        BlockCase{"not_fixed", "b ~ dnorm(1, 1)\n z ~ dqm_block(theta, b)", {{"z", {{0}}}}, 0},
        BlockCase{"fixed_expression", "z ~ dqm_block(theta, b + 1)", {{"z", {{0}}}, {"b", {{2}}}},
                  3},
        BlockCase{"two_blocks", "z1 ~ dqm_block(theta, 1)\n z2 ~ dqm_block(theta, 1)",
                  {{"z1", {{0}}}, {"z2", {{0}}}}, 0},
        BlockCase{"unobserved_marker", "z ~ dqm_block(theta, 1)", {}, 0},
        BlockCase{"data_one", "z ~ dqm_block(theta, 1)", {{"z", {{1}}}}, 0}),
    [](::testing::TestParamInfo<BlockCase> const &info) { return std::string(info.param.label); });

// The first argument is the node asked about, the second its possible ancestor. top reaches bottom
// by two paths, through left and right, and both meet again in the sum.
TEST(DependsOn, DiamondAndTrivialCases) {
    JagsSession session(
        "model {\n top ~ dnorm(0, 1)\n left <- top + 1\n right <- top * 2\n"
        " bottom ~ dnorm(left + right, 1)\n other ~ dnorm(0, 1)\n}\n",
        {});
    ASSERT_TRUE(session.compiled()) << session.messages();
    jags::Node *top = session.node("top");
    jags::Node *bottom = session.node("bottom");
    jags::Node *other = session.node("other");
    EXPECT_TRUE(depends_on(bottom, top));
    EXPECT_TRUE(depends_on(bottom, session.node("left")));
    // A node counts as depending on itself, so callers need no separate test for equality.
    EXPECT_TRUE(depends_on(top, top));
    EXPECT_FALSE(depends_on(top, bottom));
    EXPECT_FALSE(depends_on(other, top));
}

TEST(SamplerMarker, PointMassAtZero) {
    jags::Quenmark::DQMSamplerMarker const marker(jags::Quenmark::gate_marker_name);
    // Left empty although npar() is 2: the marker must give its density, draw and bounds without
    // reading a parameter. The null bounds and null RNG below demand the same.
    std::vector<double const *> const no_parameters;
    EXPECT_EQ(marker.name(), "dqm_gate");
    EXPECT_EQ(marker.npar(), 2u);
    EXPECT_EQ(marker.logDensity(0.0, jags::PDF_FULL, no_parameters, nullptr, nullptr), 0.0);
    EXPECT_EQ(marker.logDensity(-0.0, jags::PDF_PRIOR, no_parameters, nullptr, nullptr), 0.0);
    // The smallest positive double rules out any tolerance around 0, and NaN must fall on the
    // zero-density side although it compares unequal to everything.
    for (double x : {std::numeric_limits<double>::denorm_min(), 1.0,
                     std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(marker.logDensity(x, jags::PDF_FULL, no_parameters, nullptr, nullptr),
                  JAGS_NEGINF)
            << x;
    }
    double const draw = marker.randomSample(no_parameters, nullptr, nullptr, nullptr);
    EXPECT_EQ(draw, 0.0);
    // Needed beside the check above, because -0.0 == 0.0 holds and would let a negative zero
    // through.
    EXPECT_FALSE(std::signbit(draw));
    EXPECT_EQ(marker.l(no_parameters), 0.0);
    EXPECT_EQ(marker.u(no_parameters), 0.0);
}

}  // namespace
