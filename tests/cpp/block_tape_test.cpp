// The compiled copy of a block's graph, on graphs that JAGS compiled: its log
// density against JAGS's own and its gradient against differences, through
// the check the samplers run, and by direct comparison.

#include "samplers/block_tape.h"
#include "support/jags_session.h"

#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using jags::Quenmark::BlockTape;
using jags::Quenmark::verify_block_tape;
using quenmark_test::DataTable;
using quenmark_test::JagsSession;

// A compiled and initialised model whose block is every unobserved node.
struct Fixture {
    // Members are destroyed in reverse order of declaration, so the view goes first, then the
    // graph, and the session that compiled the nodes goes last. Keep this order when adding
    // fields.
    JagsSession session;
    jags::Graph graph;
    std::vector<jags::StochasticNode *> members;
    // Stays null when the model fails to compile, initialise or update, which is why tests assert
    // it before dereferencing.
    std::unique_ptr<jags::GraphView> view;

    // A constructor cannot use the ASSERT macros, which return a value, so a failure is recorded
    // with ADD_FAILURE and the early return leaves the view null. The burn-in moves the chain off
    // its initial values before a test reads them.
    Fixture(std::string const &model, DataTable const &data, unsigned int burn_in = 20)
        : session(model, data) {
        // The conditions short-circuit: a model that did not compile is never initialised, and one
        // that did not initialise is never updated.
        if (!session.compiled() || !session.initialize() || !session.update(burn_in)) {
            ADD_FAILURE() << session.messages();
            return;
        }
        // The graph must hold all the nodes before the view is built, because the view looks for
        // the children of the members within it.
        for (jags::Node *node : session.model().nodes()) graph.insert(node);
        for (jags::Node *node : session.model().nodes()) {
            // The cast gives null for deterministic and constant nodes, so they are passed over.
            // Observed stochastic nodes are left out of the block too, but they stay in the graph,
            // where they can be children.
            auto *s = dynamic_cast<jags::StochasticNode *>(node);
            if (s && !jags::isObserved(s)) members.push_back(s);
        }
        // The last argument allows a multilevel block, in which one member may be the stochastic
        // child of another, as theta[j] is of m and prec in the matrix product case.
        view.reset(new jags::GraphView(members, graph, true));
    }

    // Values of the first chain in the view's own order. The length counts scalars, not nodes: a
    // vector member such as u[1:3] from a single dqm_lkj_cpc takes three places.
    std::vector<double> state() const {
        std::vector<double> x(view->length());
        view->getValue(x, 0);
        return x;
    }
    jags::RNG *rng() { return session.model().rng(0); }
};

// Each term is computed from its index rather than by repeated addition, so rounding does not
// build up. For example, sequence(36, -1.2, 0.07) ends at -1.2 + 35 * 0.07 = 1.25, and n = 0 gives
// an empty vector.
std::vector<double> sequence(unsigned int n, double from, double by) {
    std::vector<double> out;
    for (unsigned int i = 0; i < n; ++i) out.push_back(from + by * i);
    return out;
}

// One model with its data. The name becomes part of the test's name, so it must be unique and made
// of letters, digits and underscores. Each data entry holds the values, then the dimensions, which
// are left empty for scalars and plain vectors.
struct TapeCase {
    char const *name;
    char const *model;
    DataTable data;
};

// Whatever the data do not supply is unobserved, and its stochastic nodes form the block. The
// first case thus has 4 eta, 3 beta, mu and sigma, 9 coordinates in all, while the third has just
// a and b, with the y nodes as children. Leaving a variable out of the data moves it from child to
// member.
std::vector<TapeCase> const tape_cases = {
    {"hierarchical_logistic",
     "model {"
     "  for (j in 1:J) { eta[j] ~ dnorm(0, 1)  a[j] <- mu + sigma * eta[j] }"
     "  for (i in 1:N) {"
     "    logit(p[i]) <- a[g[i]] + inprod(X[i, ], beta)"
     "    y[i] ~ dbern(p[i])"
     "  }"
     "  for (k in 1:3) { beta[k] ~ dnorm(0, 0.1) }"
     "  mu ~ dnorm(0, 0.1)  sigma ~ dqm_invgamma(2, 1)"
     "}",
     {{"J", {{4}, {}}},
      {"N", {{12}, {}}},
      {"g", {{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, {}}},
      {"y", {{1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1}, {}}},
      {"X", {sequence(36, -1.2, 0.07), {12, 3}}}}},
    {"centred_normal_matrix_product",
     "model {"
     "  mu[1:N] <- X %*% beta"
     "  for (i in 1:N) { y[i] ~ dnorm(mu[i] + theta[g[i]], tau) }"
     "  for (j in 1:3) { theta[j] ~ dnorm(m, prec) }"
     "  for (k in 1:2) { beta[k] ~ dnorm(0, 1) }  beta2 ~ dnorm(0, 1)"
     "  s <- sum(theta) + mean(beta) + beta2"
     "  v[1:3] <- sqrt(theta[1:3] * theta[1:3] + 1) / 2"
     "  w[1:3] <- beta %*% M"
     "  for (k in 1:3) { d[k] ~ dnorm(w[k], 4) }"
     "  for (k in 1:3) { c[k] ~ dpois(v[k]) }"
     "  z ~ dnorm(s, 1)"
     "  m ~ dnorm(0, 1)  prec ~ dgamma(2, 2)  tau ~ dgamma(2, 1)"
     "}",
     {{"N", {{6}, {}}},
      {"g", {{1, 2, 3, 1, 2, 3}, {}}},
      {"y", {{0.3, -0.2, 1.1, 0.8, -0.5, 0.4}, {}}},
      {"z", {{0.7}, {}}},
      {"c", {{1, 4, 2}, {}}},
      {"d", {{0.2, -0.3, 0.5}, {}}},
      {"M", {{0.5, -1.0, 2.0, 0.3, -0.7, 1.1}, {2, 3}}},
      {"X", {sequence(12, 0.5, 0.3), {6, 2}}}}},
    {"functions_and_children",
     "model {"
     "  a ~ dnorm(0, 1)  b ~ dgamma(4, 2)"
     "  y1 ~ dpois(exp(a))"
     "  y2 ~ dnorm(a * b - a / b + pow(b, 1.5) + b^2, 2)"
     "  y3 ~ dt(sqrt(b) + abs(a) - (-a), b, 4)"
     "  y4 ~ dbin(ilogit(a), 10)"
     "  y5 ~ dlogis(log(b), 1.5)"
     "  y6 ~ dexp(b)"
     "  y7 ~ dlnorm(a, b)"
     "  y8 ~ dbeta(ilogit(a + 0.3) * 5, b)"
     "  y9 ~ dunif(a - 5, b + 5)"
     "  y10 ~ dgamma(b, exp(a))"
     "  for (k in 1:2) { y11[k] ~ dnorm(ifelse(c[k], a, b), 1) }"
     "  y12 ~ dnorm(logit(ilogit(a) * 0.5 + 0.2), 1)"
     "  y13 ~ dt(0, 1, b + 1)"
     "  log(lambda) <- a + 1"
     "  y14 ~ dpois(lambda)"
     "  y15 ~ dbern(phi(a))"
     "  cloglog(q) <- a - 1"
     "  y16 ~ dbern(q)"
     "  y17 ~ dnorm(exp(-a), 1)"
     "  probit(r) <- a * 0.5"
     "  y18 ~ dbern(r)"
     "}",
     {{"y1", {{3}, {}}},   {"y2", {{4.5}, {}}},  {"y3", {{2.0}, {}}}, {"y4", {{6}, {}}},
      {"y5", {{0.4}, {}}}, {"y6", {{0.7}, {}}},  {"y7", {{1.3}, {}}}, {"y8", {{0.6}, {}}},
      {"y9", {{0.2}, {}}}, {"y10", {{2.5}, {}}}, {"y11", {{0.5, 1.5}, {}}},
      {"c", {{1, 0}, {}}}, {"y12", {{0.1}, {}}}, {"y13", {{0.9}, {}}}, {"y14", {{4}, {}}},
      {"y15", {{1}, {}}},  {"y16", {{0}, {}}},   {"y17", {{0.8}, {}}},
      {"y18", {{1}, {}}}}},
    {"truncated_children",
     "model {"
     "  a ~ dnorm(0, 1)  b ~ dgamma(6, 3)"
     "  y1 ~ dnorm(a, b) T(-1, 2)"
     "  y2 ~ dt(a, b, 3) T(0, )"
     "  y3 ~ dt(a, 1, b + 1) T(, 1)"
     "  y4 ~ dlogis(a, b) T(-2, 3)"
     "  y5 ~ dpois(b) T(1, 6)"
     "  y6 ~ dbin(ilogit(a), 8) T(2, )"
     "  y7 ~ dgamma(b, 2) T(0.5, 3)"
     "  y8 ~ dexp(b) T(, 4)"
     "  y9 ~ dlnorm(a, b) T(0.5, )"
     "  y10 ~ dbeta(b, 2) T(0.1, 0.9)"
     "  y12 ~ dgamma(2, b) T(1, )"
     "}",
     {{"y1", {{0.5}, {}}}, {"y2", {{0.8}, {}}}, {"y3", {{-0.3}, {}}}, {"y4", {{1.0}, {}}},
      {"y5", {{3}, {}}},   {"y6", {{5}, {}}},   {"y7", {{1.2}, {}}},  {"y8", {{0.9}, {}}},
      {"y9", {{1.4}, {}}}, {"y10", {{0.4}, {}}}, {"y12", {{1.7}, {}}}}},
    {"module_priors",
     "model {"
     "  s ~ dqm_invgamma(3, 2)  m ~ dqm_moment(0, 1, 1)  v ~ dqm_invmoment(0, 1, 2, 1)"
     "  t ~ dqm_invgamma(2, 1) T(0.2, 5)  w ~ dqm_moment(1, 2, 2) T(-3, 4)"
     "  u[1:3] ~ dqm_lkj_cpc(alpha[])"
     "  y1 ~ dnorm(m, s)  y2 ~ dnorm(v, 1)  y3 ~ dnorm(t, 1)  y4 ~ dnorm(w, 1)"
     "  for (k in 1:3) { yu[k] ~ dnorm(u[k], 10) }"
     "  h ~ dgamma(4, 2)  e ~ dnorm(0, 1)"
     "  z1 ~ dqm_invgamma(h, h + 1)"
     "  z2 ~ dqm_moment(e, h, 2)"
     "  z3 ~ dqm_invmoment(e, h, 1, h + 0.5)"
     "  for (k in 1:2) { al[k] <- h + k }"
     "  zu[1:2] ~ dqm_lkj_cpc(al[])"
     "  t1 ~ dqm_invgamma(h, h + 1) T(0.2, 3)"
     "  t2 ~ dqm_moment(e, h, 2) T(-1, 4)"
     "  t3 ~ dqm_invmoment(e, h, 1, h + 0.5) T(, 2)"
     "}",
     {{"alpha", {{2, 1.5, 3}, {}}},
      {"y1", {{0.4}, {}}},
      {"y2", {{1.1}, {}}},
      {"y3", {{0.9}, {}}},
      {"y4", {{1.5}, {}}},
      {"yu", {{0.3, 0.6, 0.5}, {}}},
      {"z1", {{0.8}, {}}},
      {"z2", {{1.7}, {}}},
      {"z3", {{-0.6}, {}}},
      {"zu", {{0.35, 0.7}, {}}},
      {"t1", {{0.9}, {}}},
      {"t2", {{1.2}, {}}},
      {"t3", {{-0.4}, {}}}}},
    // The LKJ covariance model: rows one node each (summarised once), one
    // N x K node with the mean spread over its rows, rows that are too few to
    // summarise through a factor, and a latent vector member.
    {"lkj_covariance_rows",
     "model {"
     "  u ~ dqm_lkj_cpc(alpha[1:3])"
     "  for (k in 1:3) { mu[k] ~ dnorm(0, 0.1)  sigma[k] ~ dnorm(0, 0.25) T(0, ) }"
     "  L[1:3, 1:3] <- qm_lkj_cov_cholesky(u, sigma[1:3])"
     "  for (i in 1:6) { y[i, 1:3] ~ dqm_mnorm_chol(mu[1:3], L[1:3, 1:3]) }"
     "  for (i in 1:2) { w[i, 1:3] ~ dqm_mnorm_chol(mu[1:3], L[1:3, 1:3]) }"
     "}",
     {{"alpha", {{2, 2, 1.5}, {}}},
      {"y", {sequence(18, -1.1, 0.13), {6, 3}}},
      {"w", {{0.4, -0.2, 1.3, 0.1, 0.8, -0.6}, {2, 3}}}}},
    {"lkj_covariance_matrix_and_latent",
     "model {"
     "  u ~ dqm_lkj_cpc(alpha[1:3])"
     "  for (k in 1:3) { mu[k] ~ dnorm(0, 0.1)  sigma[k] ~ dgamma(2, 1) }"
     "  L[1:3, 1:3] <- qm_lkj_cov_cholesky(u, sigma[1:3])"
     "  Mu[1:5, 1:3] <- t(t(ones[1:5])) %*% t(mu[1:3])"
     "  y[1:5, 1:3] ~ dqm_mnorm_chol(Mu[1:5, 1:3], L[1:3, 1:3])"
     "  z[1:3] ~ dqm_mnorm_chol(mu[1:3], L[1:3, 1:3])"
     "  for (k in 1:3) { d[k] ~ dnorm(z[k], 4) }"
     "  B[1:2, 1:3] <- M %*% t(L[1:3, 1:3])"
     "  v[1:2, 1:3] ~ dqm_mnorm_chol(B[1:2, 1:3], C[1:3, 1:3])"
     "  C[1:3, 1:3] <- t(qm_lkj_cholesky(u2, 3))"
     "  u2 ~ dqm_lkj_cpc(alpha[1:3])"
     "}",
     {{"alpha", {{2, 2, 1.5}, {}}},
      {"ones", {{1, 1, 1, 1, 1}, {}}},
      {"y", {sequence(15, -0.9, 0.11), {5, 3}}},
      {"d", {{0.3, -0.4, 0.9}, {}}},
      {"M", {{0.5, -0.3, 0.2, 0.7, -0.1, 0.4}, {2, 3}}},
      {"v", {{0.2, -0.5, 0.6, 0.1, -0.3, 0.8}, {2, 3}}}}},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TapeCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(TapeCase const &c, std::ostream *os) { *os << c.name; }

// Holds no state: each test builds its own Fixture from the parameter, so one run cannot leave a
// moved chain to another.
class TapeAgainstJags : public ::testing::TestWithParam<TapeCase> {};

TEST_P(TapeAgainstJags, PassesTheCheckAndRestoresTheState) {
    Fixture f(GetParam().model, GetParam().data);
    ASSERT_TRUE(f.view);
    std::string reason;
    jags::Node const *culprit = nullptr;
    std::unique_ptr<BlockTape> tape = BlockTape::compile(*f.view, 0, &reason, &culprit);
    ASSERT_TRUE(tape) << reason;
    EXPECT_EQ(tape->length(), f.view->length());
    std::vector<double> const before = f.state();
    EXPECT_TRUE(verify_block_tape(*tape, *f.view, 0, f.rng(), &reason)) << reason;
    // Exact equality is meant: the values must be put back as they were, not recomputed to within
    // rounding.
    EXPECT_EQ(f.state(), before);
}

// Independent of the check's own tolerances: at states JAGS's samplers
// reach, differences of the tape's log density equal differences of JAGS's
// PDF_FULL sum over the members and children (less the dropped constants,
// which cancel), and refresh() follows a parent outside the block.
TEST_P(TapeAgainstJags, FollowsJagsFromStateToState) {
    Fixture f(GetParam().model, GetParam().data);
    ASSERT_TRUE(f.view);
    std::string reason;
    std::unique_ptr<BlockTape> tape = BlockTape::compile(*f.view, 0, &reason);
    ASSERT_TRUE(tape) << reason;
    // Starts as NaN so that a comparison made before the gap is set would fail, since no
    // difference from NaN is within a tolerance.
    double first_gap = NAN;
    for (int k = 0; k < 5; ++k) {
        f.session.update(3);
        std::vector<double> const x = f.state();
        // The order matters: the chain moves, the state is read, the tape is refreshed, and then
        // both densities are taken at that same state. An update between the two evaluations would
        // compare different points.
        tape->refresh(0);
        double const mine = tape->log_density(x.data(), nullptr);
        double const jags = f.view->logFullConditional(0);
        ASSERT_TRUE(std::isfinite(mine));
        // The first pass compares the gap with itself and cannot fail on it; the four later states
        // carry the test.
        if (k == 0) first_gap = mine - jags;
        // The tolerance grows with the size of the density, since rounding does: a value of -50
        // allows 5.1e-8. The added 1 keeps it from vanishing when the density is near 0.
        EXPECT_NEAR(mine - jags, first_gap, 1e-9 * (1 + std::fabs(jags)));
    }
}

// The generator turns the case name into the suffix, as in
// Models/TapeAgainstJags.FollowsJagsFromStateToState/module_priors, so a failure or a filter names
// the model instead of an index.
INSTANTIATE_TEST_SUITE_P(Models, TapeAgainstJags, ::testing::ValuesIn(tape_cases),
                         [](auto const &info) { return std::string(info.param.name); });

// The stochastic parents outside the block move between updates: the tape
// must read them again, and a parent of a child held fixed in the block.
TEST(BlockTape, RefreshReadsParentsOutsideTheBlock) {
    Fixture f("model { a ~ dnorm(0, 1)  b ~ dnorm(0, 1)  y ~ dnorm(a + b, 2) }",
              {{"y", {{0.4}, {}}}});
    jags::StochasticNode *a = f.session.stochastic("a");
    // A second view with a alone. In the fixture's own view b would be a member, and its value
    // would come from the argument of log_density instead of from the graph.
    jags::GraphView view({a}, f.graph);
    std::string reason;
    std::unique_ptr<BlockTape> tape = BlockTape::compile(view, 0, &reason);
    ASSERT_TRUE(tape) << reason;
    double const x = 0.3;
    jags::Node *b = f.session.node("b");
    double const b1 = 1.0, b2 = -2.0;
    // Writes b straight into the first chain, with no sampler involved, so the change is known
    // exactly.
    b->setValue(&b1, 1, 0);
    tape->refresh(0);
    double g1;
    double const l1 = tape->log_density(&x, &g1);
    b->setValue(&b2, 1, 0);
    tape->refresh(0);
    double g2;
    double const l2 = tape->log_density(&x, &g2);
    // log N(x; 0, 1) + log N(0.4; x + b, 2), to the constants.
    auto expected = [x](double bv) { return -0.5 * x * x - (0.4 - x - bv) * (0.4 - x - bv); };
    // By hand, expected(1) = -0.045 - 0.81 = -0.855 and expected(-2) = -0.045 - 4.41 = -4.455, so
    // the difference is -3.6. Constants cancel because neither precision depends on b.
    EXPECT_NEAR(l2 - l1, expected(b2) - expected(b1), 1e-12);
    // The gradient is taken with respect to a alone: -0.3 + 2 * (-0.9) = -2.1 here, and -0.3 + 2 *
    // 2.1 = 3.9 for the second value of b.
    EXPECT_NEAR(g1, -x + 2 * (0.4 - x - b1), 1e-12);
    EXPECT_NEAR(g2, -x + 2 * (0.4 - x - b2), 1e-12);
}

// Far in the tails an ilogit that rounds to 1 would give log(1 - p) = -inf:
// the Bernoulli child reads the linear predictor instead.
TEST(BlockTape, LogitLinkStaysExactFarInTheTails) {
    Fixture f("model { a ~ dnorm(0, 0.0001)  logit(p) <- a  y ~ dbern(p) }", {{"y", {{0}, {}}}});
    std::string reason;
    std::unique_ptr<BlockTape> tape = BlockTape::compile(*f.view, 0, &reason);
    ASSERT_TRUE(tape) << reason;
    // exp(-60) is about 9e-27, far below the spacing of doubles near 1, so ilogit(60) is exactly 1
    // in double precision. The observed 0 makes the child need log(1 - p), which is about -60.
    double const x = 60;
    double g;
    double const l = tape->log_density(&x, &g);
    // log N(60; 0, 1e4) + log(1 - ilogit(60))
    double const expected = 0.5 * std::log(1e-4) - 0.5 * std::log(2 * M_PI) - 0.5e-4 * x * x -
                            (x + std::log1p(std::exp(-x)));
    // This compares the value itself, about -65.7, and not a difference, so the normal density's
    // constant has to be present in the tape.
    EXPECT_NEAR(l, expected, 1e-12 * std::fabs(expected));
    // The prior contributes -0.006 and the child -ilogit(60), about -1, giving roughly -1.006.
    EXPECT_NEAR(g, -1e-4 * x - 1 / (1 + std::exp(-x)), 1e-12);
}

TEST(BlockTape, OutsideTheSupportIsMinusInfinity) {
    Fixture f("model { s ~ dgamma(2, 1) T(0.5, 3)  y ~ dnorm(0, s) }", {{"y", {{0.4}, {}}}});
    std::string reason;
    std::unique_ptr<BlockTape> tape = BlockTape::compile(*f.view, 0, &reason);
    ASSERT_TRUE(tape) << reason;
    // The points -1 and 0 lie outside the gamma's own support or on its edge, 0.2 is positive but
    // below the lower bound 0.5, and 3.5 is above the upper bound 3.
    for (double x : {-1.0, 0.0, 0.2, 3.5}) {
        // Equality works for infinities and also rejects NaN. EXPECT_NEAR would not do, as the
        // difference of two equal infinities is NaN.
        EXPECT_EQ(tape->log_density(&x, nullptr), -INFINITY) << x;
    }
}

// A model that compile() must turn down, with the exact message expected. Rewording a message
// there means changing it here.
struct Refused {
    char const *model;
    DataTable data;
    char const *culprit;  // variable name of the node that stops the tape
    char const *reason;
};

TEST(BlockTape, RefusesWhatItDoesNotCoverAndNamesTheNode) {
    // The node at fault may be a child (dweib, moving bounds), a deterministic node between (cos,
    // ifelse) or a member (dpois). An unnamed expression is reported by its text, as "(a>0)". An
    // ifelse() whose condition is data is accepted, as y11 in the cases above shows; here the
    // condition depends on a.
    std::vector<Refused> const cases = {
        {"model { a ~ dgamma(1, 1)  y ~ dweib(2, a) }", {{"y", {{0.5}, {}}}}, "y",
         "dweib is not differentiated here"},
        {"model { a ~ dnorm(0, 1)  c <- cos(a)  y ~ dnorm(c, 1) }", {{"y", {{0.5}, {}}}}, "c",
         "the function cos is not differentiated here"},
        {"model { a ~ dnorm(0, 1)  y ~ dnorm(a + (a > 0), 1) }", {{"y", {{0.5}, {}}}}, "(a>0)",
         "the function > is not differentiated here"},
        {"model { a ~ dnorm(0, 1)  c <- ifelse(a > 0, a, -a)  y ~ dnorm(c, 1) }",
         {{"y", {{0.5}, {}}}}, "c", "ifelse() on a condition that moves with the block"},
        {"model { a ~ dnorm(0, 1)  y ~ dnorm(a, 1) T(a - 1, ) }", {{"y", {{0.5}, {}}}}, "y",
         "truncation bounds that move with the block"},
        {"model { k ~ dpois(2)  y ~ dnorm(k, 1) }", {{"y", {{0.5}, {}}}}, "k",
         "a discrete member cannot take a gradient"},
    };
    for (Refused const &c : cases) {
        Fixture f(c.model, c.data);
        ASSERT_TRUE(f.view) << c.model;
        std::string reason;
        // Reset for each case, so that a node left from the previous model cannot satisfy the
        // assertion below.
        jags::Node const *culprit = nullptr;
        EXPECT_FALSE(BlockTape::compile(*f.view, 0, &reason, &culprit)) << c.model;
        EXPECT_EQ(reason, c.reason) << c.model;
        // Must stop the test, since the next line looks the node up by this pointer.
        ASSERT_TRUE(culprit) << c.model;
        EXPECT_EQ(f.session.model().symtab().getName(culprit), c.culprit) << c.model;
    }
}

// A tape that is not the graph in front of the check must not pass it: here
// the tape of one model is checked against the same block in another model,
// whose child has a different precision.
TEST(BlockTape, CheckRejectsATapeOfAnotherGraph) {
    // P is data, so the two models have the same block of length 1 and differ in the child's
    // precision alone. The child's slope in a is P * (0.4 - a): at a = 0 it is 0.4 in one and 0.8
    // in the other.
    char const *const model = "model { a ~ dnorm(0, 1)  y ~ dnorm(a, P) }";
    Fixture one(model, {{"y", {{0.4}, {}}}, {"P", {{1}, {}}}});
    Fixture two(model, {{"y", {{0.4}, {}}}, {"P", {{2}, {}}}});
    std::string reason;
    std::unique_ptr<BlockTape> tape = BlockTape::compile(*one.view, 0, &reason);
    ASSERT_TRUE(tape) << reason;
    std::vector<double> const before = two.state();
    EXPECT_FALSE(verify_block_tape(*tape, *two.view, 0, two.rng(), &reason));
    // Ties the rejection to a mismatch of values, so a check that failed for some unrelated reason
    // would not pass here.
    EXPECT_NE(reason.find("differ"), std::string::npos) << reason;
    // The state must be restored after a rejection as well as after a success.
    EXPECT_EQ(two.state(), before);
}

}  // namespace

namespace {

// Near a bound of a member the log density bends like log(x): the check's
// differences must still vouch for a correct tape there.
TEST(BlockTape, CheckPassesNearTheBoundOfAMember) {
    // The 0.01 keeps the children's precision at or below 100 as s nears 0, so the sharp bend
    // comes from the prior's 0.5 * log(s). Its slope 0.5 / s is 5000 at s = 1e-4 and 5e6 at 1e-7.
    Fixture f("model { s ~ dgamma(1.5, 1)  m ~ dnorm(0, 1)"
              "  for (i in 1:3) { y[i] ~ dnorm(m, 1 / (s * s + 0.01)) } }",
              {{"y", {{0.4, -0.2, 0.9}, {}}}});
    ASSERT_TRUE(f.view);
    std::string reason;
    std::unique_ptr<BlockTape> tape = BlockTape::compile(*f.view, 0, &reason);
    ASSERT_TRUE(tape) << reason;
    std::vector<double> x = f.state();
    // The order of nodes in the view is looked up, not assumed. The node's index serves as its
    // coordinate because both members are scalars; a vector member would break that.
    unsigned int const s = f.view->nodes()[0] == f.session.stochastic("s") ? 0 : 1;
    // At 1e-7 a difference step of ordinary size would cross 0 and leave the support, so the check
    // has to cope with a very close bound.
    for (double near : {1e-4, 1e-7}) {
        x[s] = near;
        // The check is handed no point of its own, so the value near the bound has to be written
        // into the model first.
        f.view->setValue(x, 0);
        EXPECT_TRUE(verify_block_tape(*tape, *f.view, 0, f.rng(), &reason)) << near << ": " << reason;
    }
}

}  // namespace
