// Which gated pairs are drawn jointly, and how: judged on graphs that JAGS
// compiled.

#include "samplers/collapsed_gate_plan.h"
#include "support/jags_session.h"

#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using jags::Quenmark::CollapsePath;
using jags::Quenmark::plan_collapse;
using quenmark_test::JagsSession;

// One model and the plan expected for it. The lines must define theta and, unless the path is
// none, g, because the test looks both up by name.
struct PlanCase {
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits and
    // underscores.
    char const *label;
    char const *lines;  // model lines; theta is the gated target
    CollapsePath path;
    char const *reason;  // a part of the expected reason, "" for the exact path
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlanCase; failures then show the label instead of raw bytes.
void PrintTo(PlanCase const &c, std::ostream *os) { *os << c.label; }

class CollapsePlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(CollapsePlans, FollowTheSlabTheChildrenAndTheActivity) {
    PlanCase const &c = GetParam();
    // All cases share one data table, though a model may use only y or only w. The value 0 for
    // zero makes the marker observed data, which judge_gate requires of a valid gate.
    JagsSession session(std::string("model {\n") + c.lines + "\n}\n",
                        {{"zero", {{0}}}, {"y", {{0.4, -0.3}, {2}}}, {"w", {{1}}}});
    // Stops the case here, as the lookups below need a compiled model.
    ASSERT_TRUE(session.compiled()) << session.messages();
    jags::Graph graph;
    // The plan is given the whole compiled model, not just the nodes around theta.
    for (jags::Node *node : session.model().nodes()) graph.insert(node);
    jags::Quenmark::CollapsePlan const plan = plan_collapse(session.stochastic("theta"), graph);
    EXPECT_EQ(plan.path, c.path);
    // An empty expected reason is found in any string, so exact cases check nothing here.
    EXPECT_NE(plan.reason.find(c.reason), std::string::npos) << plan.reason;
    // The activity is left unchecked for none, where the gate may be invalid or g may not be the
    // activity, as when h is.
    if (c.path != CollapsePath::none) {
        EXPECT_EQ(plan.activity, session.node("g"));
    }
}

// Two exact cases come first, then models that each break one condition. In normal_slab with g =
// 1, each y adds precision 2 * 2 * 4 = 16 to theta's prior precision of 1, giving 33. In
// moment_slab_mnorm_child the mean's slope is (1, -1), so P adds 2 - 0.5 - 0.5 + 1 = 2. The
// joint_move cases keep a valid gate but change the slab, the child's distribution, its precision
// or the linear mean. In invalid_gate the mean is theta without g, so y still sees theta when g is
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollapsePlans,
    ::testing::Values(
        PlanCase{"normal_slab", "theta ~ dnorm(0, 1)\n g ~ dbern(0.5)\n zero ~ dqm_gate(theta, g)\n"
                                " for (i in 1:2) { y[i] ~ dnorm(2 * theta * g + 1, 4) }",
                 CollapsePath::exact, ""},
        PlanCase{"moment_slab_mnorm_child",
                 "theta ~ dqm_moment(0, 1, 2)\n g ~ dbern(0.5)\n zero ~ dqm_gate(theta, g)\n"
                 " m[1] <- theta * g\n m[2] <- -theta * g\n y[1:2] ~ dmnorm(m, P)\n"
                 " P[1,1] <- 2\n P[1,2] <- 0.5\n P[2,1] <- 0.5\n P[2,2] <- 1",
                 CollapsePath::exact, ""},
        PlanCase{"logistic_child", "theta ~ dnorm(0, 1)\n g ~ dbern(0.5)\n zero ~ dqm_gate(theta, g)\n"
                                   " w ~ dbern(ilogit(theta * g))",
                 CollapsePath::joint_move, "dbern, not normal"},
        PlanCase{"precision_depends_on_target",
                 "theta ~ dnorm(0, 1)\n g ~ dbern(0.5)\n zero ~ dqm_gate(theta, g)\n"
                 " for (i in 1:2) { y[i] ~ dnorm(0, exp(theta * g)) }",
                 CollapsePath::joint_move, "precision depends on the target"},
        PlanCase{"truncated_slab", "theta ~ dnorm(0, 1) T(0, )\n g ~ dbern(0.5)\n zero ~ dqm_gate(theta, g)\n"
                                   " for (i in 1:2) { y[i] ~ dnorm(theta * g, 1) }",
                 CollapsePath::joint_move, "truncated"},
        PlanCase{"invmoment_slab", "theta ~ dqm_invmoment(0, 1, 1, 1)\n g ~ dbern(0.5)\n"
                                   " zero ~ dqm_gate(theta, g)\n for (i in 1:2) { y[i] ~ dnorm(theta * g, 1) }",
                 CollapsePath::joint_move, "dqm_invmoment"},
        PlanCase{"nonlinear_mean", "theta ~ dnorm(0, 1)\n g ~ dbern(0.5)\n zero ~ dqm_gate(theta, g)\n"
                                   " for (i in 1:2) { y[i] ~ dnorm(exp(theta) * g, 1) }",
                 CollapsePath::joint_move, "not linear"},
        PlanCase{"activity_not_dbern", "theta ~ dnorm(0, 1)\n g ~ dcat(c(0.5, 0.5))\n h <- g - 1\n"
                                       " zero ~ dqm_gate(theta, h)\n for (i in 1:2) { y[i] ~ dnorm(theta * h, 1) }",
                 CollapsePath::none, "not a dbern node"},
        PlanCase{"activity_gates_two", "theta ~ dnorm(0, 1)\n t2 ~ dnorm(0, 1)\n g ~ dbern(0.5)\n"
                                       " zero ~ dqm_gate(theta, g)\n z2 ~ dqm_gate(t2, g)\n"
                                       " for (i in 1:2) { y[i] ~ dnorm((theta + t2) * g, 1) }",
                 CollapsePath::none, "another target"},
        PlanCase{"invalid_gate", "theta ~ dnorm(0, 1)\n g ~ dbern(0.5)\n zero ~ dqm_gate(theta, g)\n"
                                 " for (i in 1:2) { y[i] ~ dnorm(theta, 1) }",
                 CollapsePath::none, "not valid"}),
    [](::testing::TestParamInfo<PlanCase> const &info) { return std::string(info.param.label); });

}  // namespace
