// The two tag functions and the test that picks tag nodes out of a compiled
// graph: only a tag function applied directly to its parents is a tag.

#include "finite/FiniteTag.h"
#include "module/QuenmarkModule.h"
#include "support/jags_session.h"

#include <function/ScalarFunction.h>
#include <graph/ConstantNode.h>
#include <graph/Node.h>
#include <graph/StochasticNode.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

extern jags::Quenmark::QuenmarkModule _Quenmark_module;

namespace {

using jags::Quenmark::is_finite_tag;
using quenmark_test::JagsSession;

jags::ScalarFunction const *module_function(std::string const &name) {
    for (jags::Function const *f : _Quenmark_module.functions()) {
        if (f->name() == name) return dynamic_cast<jags::ScalarFunction const *>(f);
    }
    return nullptr;
}

char const recognition_model[] =
    "model {\n"
    " k ~ dcat(p)\n"
    " w ~ dnorm(0, 1)\n"
    " b ~ dbern(0.5)\n"
    " tag <- qm_finite_tag(k)\n"
    " witness_tag <- qm_finite_witness_tag(k, w)\n"
    " tag_of_logical <- qm_finite_tag(times_one)\n"
    " times_one <- k * 1\n"
    " negated <- -k\n"
    " exponent <- exp(k)\n"
    " sum_of_two <- k + w\n"
    " three <- ifelse(k, w, b)\n"
    " y ~ dnorm(cdat, 1)\n"
    "}\n";

struct Recognition {
    char const *variable;
    bool tag;
};

TEST(FiniteTag, OnlyATagFunctionAppliedToItsParentsIsATag) {
    JagsSession session(recognition_model, {{"p", {{0.2, 0.3, 0.5}}}, {"cdat", {{2}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    Recognition const cases[] = {
        {"tag", true},
        {"witness_tag", true},
        // Recognition looks at the node alone; whether its parent can be a
        // target is for the sampler factory to decide.
        {"tag_of_logical", true},
        // k * 1 is the identity of k, with a constant as second parent.
        {"times_one", false},
        {"negated", false},
        {"exponent", false},
        {"sum_of_two", false},
        {"three", false},
        {"k", false},
    };
    for (Recognition const &c : cases) {
        EXPECT_EQ(is_finite_tag(session.node(c.variable)), c.tag) << c.variable;
    }
    jags::Node *constant = session.node("cdat");
    ASSERT_NE(dynamic_cast<jags::ConstantNode *>(constant), nullptr);
    EXPECT_FALSE(is_finite_tag(constant));
    EXPECT_FALSE(is_finite_tag(nullptr));
}

TEST(FiniteTag, TagNodesOfAModelAreZeroInEveryChain) {
    // Zero whatever k and w are in each chain: k alone is at least 1.
    JagsSession session(
        "model {\n k ~ dcat(p)\n w ~ dnorm(0, 1)\n"
        " Quenmark_finite_1 <- qm_finite_tag(k)\n"
        " Quenmark_finite_2 <- qm_finite_witness_tag(k, w)\n}\n",
        {{"p", {{0.2, 0.3, 0.5}}}}, 3);
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    ASSERT_TRUE(session.update(5)) << session.messages();
    for (char const *name : {"Quenmark_finite_1", "Quenmark_finite_2"}) {
        for (unsigned int c = 0; c < 3; ++c) {
            EXPECT_EQ(session.node(name)->value(c)[0], 0.0) << name << ", chain " << c;
        }
    }
}

TEST(FiniteTag, BothFunctionsAreZeroForAnyArgument) {
    jags::ScalarFunction const *tag = module_function("qm_finite_tag");
    jags::ScalarFunction const *witness_tag = module_function("qm_finite_witness_tag");
    ASSERT_NE(tag, nullptr);
    ASSERT_NE(witness_tag, nullptr);
    double const inf = std::numeric_limits<double>::infinity();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const values[] = {0, 3, -1, 1e308, -1e-308, inf, -inf, nan};
    for (double x : values) {
        EXPECT_EQ(tag->evaluate({&x}), 0.0) << "qm_finite_tag(" << x << ")";
        for (double w : values) {
            EXPECT_EQ(witness_tag->evaluate({&x, &w}), 0.0)
                << "qm_finite_witness_tag(" << x << ", " << w << ")";
        }
    }
}

}  // namespace
