// The finite sampler factory: where it must stand in JAGS's factory list,
// which targets it takes, and which of a target's tags it collects. A
// target's collected tags show through the readout monitors: a tag the
// sampler collected gets an owned readout, any other tag an unowned one.

#include "support/finite_fixture.h"
#include "support/jags_session.h"

#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <model/Monitor.h>
#include <sampler/Sampler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quenmark_test::DataTable;
using quenmark_test::FactoryEntries;
using quenmark_test::FactoryListGuard;
using quenmark_test::InformativeGraph;
using quenmark_test::JagsSession;
using quenmark_test::MonitorPtr;
using quenmark_test::finite_sampler_factory;
using quenmark_test::initialize_without_finite;
using quenmark_test::listed_factory;
using quenmark_test::make_finite_samplers;
using quenmark_test::prepare_finite;
using quenmark_test::readout_monitor;

// The smallest model the factory accepts: one categorical target with one tag that has no witness.
// Tests that need several targets write their own model text but may still use the data below.
char const tagged_dcat[] =
    "model {\n k ~ dcat(p)\n y ~ dnorm(mu[k], 1)\n Quenmark_finite_1 <- qm_finite_tag(k)\n}\n";

// Three probabilities and three means, so k ranges over 1..3 and mu[k] is defined for each value.
// Other models reuse this table as long as they declare the same p, mu and y.
DataTable tagged_dcat_data() { return {{"p", {{0.2, 0.3, 0.5}}}, {"mu", {{-1, 0, 1}}}, {"y", {{0.4}}}}; }

// ---- Place in the factory list ----------------------------------------

using Entry = std::pair<jags::SamplerFactory *, bool>;

// The list as one arrangement of the finite factory F, base::Finite B and
// the other factories O0, O1, ... of the loaded modules, in their order.
struct Arrangement {
    char const *label;
    // Only the front of the list has to be spelled out, since arrange() appends the other
    // factories that the pattern leaves over.
    char const *before;  // e.g. "B O O F O": F and B placed among the others
    // Read with the same base, others and active flag as the first pattern, so a comparison with
    // it also catches another factory that was moved, dropped or switched.
    char const *after;   // what prepare() must leave
    bool works_before;   // whether the factory makes a sampler before prepare()
    bool works_after;
    // The active flag given to each B, both before and after. The cases that set it to false also
    // check that prepare() leaves a switched-off base::Finite switched off.
    bool base_active = true;
};

// Turns a pattern into a factory list. With five other factories, "F B O O O" gives the finite
// factory, base::Finite, others 0 to 2, and then others 3 and 4 from the loop at the end. F is
// entered as active whatever base_active says.
FactoryEntries arrange(std::string const &pattern, jags::SamplerFactory *base,
                       std::vector<Entry> const &others, bool base_active) {
    jags::SamplerFactory *ours = finite_sampler_factory();
    FactoryEntries list;
    std::size_t next_other = 0;
    // The spaces in a pattern match no case and so add nothing; they are there for the reader.
    for (char symbol : pattern) {
        switch (symbol) {
        case 'F':
            list.emplace_back(ours, true);
            break;
        case 'B':
            list.emplace_back(base, base_active);
            break;
        case 'O':
            // Others are taken strictly in order, so two patterns with the same O count differ
            // only in where F and B stand. at() throws if a pattern asks for more others than
            // there are.
            list.push_back(others.at(next_other++));
            break;
        }
    }
    // Every other factory keeps its place at the end.
    while (next_other < others.size()) list.push_back(others[next_other++]);
    return list;
}

// Each case overwrites JAGS's factory list, asks for samplers, prepares, compares the list and
// asks again. One compiled model serves all cases, because only the list differs between them.
TEST(FiniteFactory, PrepareMovesItRightBeforeBaseFiniteAndNothingElse) {
    FactoryListGuard guard;
    JagsSession session(tagged_dcat, tagged_dcat_data());
    ASSERT_TRUE(session.compiled()) << session.messages();
    // A target can have only one owner at a time, so the model's own initialisation must not give
    // k a finite sampler; the direct calls below would then throw.
    ASSERT_TRUE(initialize_without_finite(session)) << session.messages();
    InformativeGraph informative(session);
    jags::StochasticNode *k = session.stochastic("k");

    // Looked up while the list is still as the modules left it. The loop below replaces the list,
    // and in "no_base_finite" it holds no such entry to find.
    jags::SamplerFactory *base = listed_factory("base::Finite");
    std::vector<Entry> others;
    // Each pair is copied whole, so the other factories keep their own active flags in the rebuilt
    // lists.
    for (Entry const &entry : guard.saved()) {
        std::string const name = entry.first->name();
        if (name != "Quenmark::Finite" && name != "base::Finite") others.push_back(entry);
    }
    // The longest pattern, "F O O O B O", uses four others; with fewer, arrange() would throw from
    // at() instead of failing here with a clear message.
    ASSERT_GE(others.size(), 4u);

    // Throughout the table the factory yields a sampler exactly when F stands directly before a
    // single, active B. "O F B O" works, while "B F B O" does not, although F precedes a B there
    // too: with two base::Finite entries the list is left alone and no target is taken.
    Arrangement const cases[] = {
        {"base_first_ours_later", "B O O F O", "F B O O O", false, true},
        {"already_right_before", "O F B O", "O F B O", true, true},
        {"earlier_with_entries_between", "F O O O B O", "O O O F B O", false, true},
        {"right_after_base", "O B F O", "O F B O", false, true},
        {"no_base_finite", "F O O", "F O O", false, false},
        {"two_base_finites", "F O B O B", "F O B O B", false, false},
        {"two_base_finites_ours_between", "B F B O", "B F B O", false, false},
        {"base_finite_switched_off", "O F B O", "O F B O", false, false, false},
        {"base_finite_switched_off_ours_away", "F O B O", "F O B O", false, false, false},
    };
    for (Arrangement const &c : cases) {
        SCOPED_TRACE(c.label);
        // A reference to JAGS's own list, not a copy: the assignment below installs the
        // arrangement, and the later comparison sees what prepare_finite() did to it.
        FactoryEntries &list = jags::Model::samplerFactories();
        list = arrange(c.before, base, others, c.base_active);
        // The returned samplers are temporaries that die with this statement and so release k. In
        // "already_right_before" both calls make a sampler, and the second would throw if the
        // first still owned the target.
        EXPECT_EQ(make_finite_samplers({k}, informative.graph).size(), c.works_before ? 1u : 0u);
        prepare_finite();
        // Compares factory pointers, active flags and order over the entire list, including the
        // others the patterns do not mention.
        EXPECT_EQ(list, arrange(c.after, base, others, c.base_active))
            << "got " << ::testing::PrintToString(quenmark_test::factory_names(list));
        EXPECT_EQ(make_finite_samplers({k}, informative.graph).size(), c.works_after ? 1u : 0u);
    }
}

// Goes through JAGS's own sampler selection instead of calling the factory. The untagged j has the
// same prior as k, so its going to base::Finite shows that the tag decides and not the
// distribution.
TEST(FiniteFactory, PreparedModelChoosesItForTaggedTargetsOnly) {
    FactoryListGuard guard;
    char const model[] =
        "model {\n k ~ dcat(p)\n j ~ dcat(p)\n b ~ dbern(0.4)\n"
        " y ~ dnorm(mu[k] + mu[j] + b, 1)\n"
        " Quenmark_finite_1 <- qm_finite_tag(k)\n Quenmark_finite_2 <- qm_finite_tag(b)\n}\n";
    auto samplers_of = [&](bool prepared) {
        // Has to come before initialize(), which is where JAGS walks the factory list and chooses
        // samplers.
        if (prepared) prepare_finite();
        JagsSession session(model, tagged_dcat_data());
        // The ASSERT macros return without a value and cannot be used in a lambda that returns
        // one, so a failure here is recorded and the dump still runs.
        EXPECT_TRUE(session.compiled()) << session.messages();
        EXPECT_TRUE(session.initialize()) << session.messages();
        std::vector<std::vector<std::string>> names;
        session.console().dumpSamplers(names);
        // Makes the result independent of the order in which the model lists its samplers. Rows
        // compare by sampler name, then node, and capitals sort before small letters, so the
        // Quenmark rows precede base::Finite, and b precedes k.
        std::sort(names.begin(), names.end());
        return names;
    };
    using Names = std::vector<std::vector<std::string>>;
    // This process is a host that never prepares the readout, as the jags
    // terminal is not: evaluating the tags while the model is initialised
    // puts the factory in place before the samplers are chosen.
    EXPECT_EQ(samplers_of(false),
              (Names{{"Quenmark::Finite", "b"}, {"Quenmark::Finite", "k"}, {"base::Finite", "j"}}));
    // Runs second on purpose: the factory list is shared by the whole process, so preparing it
    // first would carry over into the unprepared run and hide what that run tests.
    EXPECT_EQ(samplers_of(true),
              (Names{{"Quenmark::Finite", "b"}, {"Quenmark::Finite", "k"}, {"base::Finite", "j"}}));
}

// ---- Targets ----------------------------------------------------------

struct TargetCase {
    char const *label;
    char const *prior;  // the relation of x
    bool taken;
};

// The parameter is a relation for x; the rest of the model stays the same, so a refusal can only
// come from the distribution of x.
class FiniteFactoryTargets : public ::testing::TestWithParam<TargetCase> {};

// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages in
// place of the raw bytes of the struct.
void PrintTo(TargetCase const &c, std::ostream *os) { *os << c.label; }

// The relation is spliced in as text. Each model declares q, though only "dcat(q)" uses it, so one
// model text and one data table fit all cases.
TEST_P(FiniteFactoryTargets, OnlyScalarCategoricalAndBernoulliNodesAreTaken) {
    TargetCase const &c = GetParam();
    FactoryListGuard guard;
    prepare_finite();
    JagsSession session(std::string("model {\n x ~ ") + c.prior +
                            "\n q ~ ddirch(alpha)\n y ~ dnorm(x, 1)\n"
                            " Quenmark_finite_1 <- qm_finite_tag(x)\n}\n",
                        {{"p", {{0.2, 0.3, 0.5}}}, {"alpha", {{1, 1, 1}}}, {"y", {{1.5}}}});
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(initialize_without_finite(session)) << session.messages();
    InformativeGraph informative(session);
    jags::StochasticNode *x = session.stochastic("x");
    auto samplers = make_finite_samplers({x}, informative.graph);
    // An assertion and not an expectation, because samplers[0] is read below and must exist.
    ASSERT_EQ(samplers.size(), c.taken ? 1u : 0u);
    if (c.taken) {
        EXPECT_EQ(samplers[0]->name(), "Quenmark::Finite");
        EXPECT_EQ(samplers[0]->nodes(), std::vector<jags::StochasticNode *>{x});
    }
}

// Being discrete is not enough to be taken: dpois is refused, and so is dbin(0.3, 4), although its
// support 0..4 is finite. The labels become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FiniteCases, FiniteFactoryTargets,
    ::testing::Values(TargetCase{"dcat", "dcat(p)", true},
                      // Random probabilities leave the support 1..3 fixed.
                      TargetCase{"dcat_of_random_probabilities", "dcat(q)", true},
                      TargetCase{"dbern", "dbern(0.3)", true},
                      TargetCase{"dpois", "dpois(2)", false},
                      TargetCase{"dbin", "dbin(0.3, 4)", false},
                      TargetCase{"dnorm", "dnorm(0, 1)", false}),
    [](::testing::TestParamInfo<TargetCase> const &info) { return std::string(info.param.label); });

// The factory returns at most one sampler however many nodes qualify, so several targets need
// several calls, each with the nodes still to be placed.
TEST(FiniteFactory, OneSamplerPerCallForTheFirstQualifyingNode) {
    FactoryListGuard guard;
    prepare_finite();
    JagsSession session(
        "model {\n k1 ~ dcat(p)\n k2 ~ dcat(p)\n plain ~ dcat(p)\n"
        " y ~ dnorm(mu[k1] + mu[k2] + mu[plain], 1)\n"
        " Quenmark_finite_1 <- qm_finite_tag(k1)\n Quenmark_finite_2 <- qm_finite_tag(k2)\n}\n",
        tagged_dcat_data());
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(initialize_without_finite(session)) << session.messages();
    InformativeGraph informative(session);
    jags::StochasticNode *k1 = session.stochastic("k1");
    jags::StochasticNode *k2 = session.stochastic("k2");
    jags::StochasticNode *plain = session.stochastic("plain");

    // k2 is offered before k1, against the order of declaration and of tag numbers, so getting k2
    // shows that the order of the offered list decides. The untagged node at the front is passed
    // over and does not end the search.
    auto first = make_finite_samplers({plain, k2, k1}, informative.graph);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->nodes(), std::vector<jags::StochasticNode *>{k2});
    // k2 is left out here because `first` is still alive and owns it.
    auto second = make_finite_samplers({plain, k1}, informative.graph);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->nodes(), std::vector<jags::StochasticNode *>{k1});
    // With no tagged node left the result is an empty list, not an error.
    EXPECT_TRUE(make_finite_samplers({plain}, informative.graph).empty());
}

TEST(FiniteFactory, ASecondOwnerOfATargetIsAnErrorAndTheFirstStays) {
    FactoryListGuard guard;
    prepare_finite();
    JagsSession session(tagged_dcat, tagged_dcat_data());
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(initialize_without_finite(session)) << session.messages();
    session.model().adaptOff();
    InformativeGraph informative(session);
    jags::StochasticNode *k = session.stochastic("k");

    auto first = make_finite_samplers({k}, informative.graph);
    ASSERT_EQ(first.size(), 1u);
    // Stays empty if nothing is thrown, so the comparison below fails in that case as well as on a
    // wrong message.
    std::string error;
    try {
        make_finite_samplers({k}, informative.graph);
    } catch (std::logic_error const &e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Two finite samplers own the same Quenmark target");

    // The first sampler still owns the target: its records reach a readout.
    std::string message;
    MonitorPtr monitor = readout_monitor(session, "Quenmark_finite_readout_1", message);
    ASSERT_NE(monitor, nullptr);
    // Eight is the length of an owned record for this three-valued target without a witness. An
    // unowned readout has length 1, so the length alone shows that the failed second call did not
    // take the target away.
    ASSERT_EQ(monitor->dim(), std::vector<unsigned int>{8});
    // The sampler has to update before the monitor does: it produces the record that the monitor
    // then picks up.
    first[0]->update(quenmark_test::rngs_of(session));
    monitor->update();
    std::vector<double> const &record = monitor->value(0);
    // The first three entries belong to the three values of k and sum to one up to rounding. The
    // entry at index 6 is compared with the value k holds in chain 0 after the update.
    EXPECT_NEAR(record[0] + record[1] + record[2], 1.0, 1e-15);
    EXPECT_EQ(record[6], k->value(0)[0]);

    // Gone, it leaves the target to a new owner.
    first.clear();
    // The very call that threw above now succeeds, so ownership ends with the sampler's
    // destruction and not with the model.
    EXPECT_EQ(make_finite_samplers({k}, informative.graph).size(), 1u);
}

// ---- Tags -------------------------------------------------------------

char const collection_base[] =
    "model {\n"
    " k ~ dcat(p)\n"
    " tau ~ dgamma(2, 1)\n sigma ~ dgamma(2, 1)\n"
    " y ~ dnorm(mu[k], tau * sigma)\n"
    " b ~ dbern(0.5)\n yb ~ dnorm(b, 1)\n"
    " v[1:2] ~ dmnorm(m, P)\n yv ~ dnorm(v[1], 1)\n"
    " free ~ dnorm(0, 1)\n";

// One table for all cases: y2 is supplied throughout, though only "tag_that_data_depend_on"
// declares it. P carries its dimensions as a second list, which makes the four numbers a 2 by 2
// identity matrix.
DataTable collection_data() {
    return {{"p", {{0.2, 0.3, 0.5}}}, {"mu", {{-1, 0, 1}}}, {"y", {{0.4}}},
            {"yb", {{1}}},           {"m", {{0, 0}}},      {"P", {{1, 0, 0, 1}, {2, 2}}},
            {"yv", {{0.1}}},         {"y2", {{0.3}}}};
}

struct CollectionCase {
    char const *label;
    char const *tags;                   // relations added to collection_base
    // A tag without a readout of its own must be left out, as in "witness_that_is_a_vector_node",
    // which lists only 2.
    std::vector<int> tag_numbers;       // the Quenmark_finite_<n> whose readouts are checked
    // Must be a subset of tag_numbers, because the test loops over those; a number found only here
    // would never be checked.
    std::vector<int> owned;             // those the sampler collects; empty: not taken
    // 8 for a tag without a witness and 9 with one. Where nothing is owned the value is not read,
    // and the cases put 0.
    unsigned int record_length;         // D of the owned readouts
    std::vector<char const *> in_graph = {};  // nodes the test adds to the sampling graph
};

void PrintTo(CollectionCase const &c, std::ostream *os) { *os << c.label; }

// Each case adds its own tags to one base model and looks at the same target k, so the differences
// in outcome come from the tags and from the nodes put into the graph.
class FiniteFactoryTags : public ::testing::TestWithParam<CollectionCase> {};

TEST_P(FiniteFactoryTags, CollectsLeafTagsOutsideTheGraphThatAgreeOnTheWitness) {
    CollectionCase const &c = GetParam();
    FactoryListGuard guard;
    prepare_finite();
    // collection_base ends without its closing brace so that the relations of the case can be
    // added inside the model block.
    JagsSession session(std::string(collection_base) + c.tags + "}\n", collection_data());
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(initialize_without_finite(session)) << session.messages();
    session.model().adaptOff();
    InformativeGraph informative(session);
    // Must precede the factory call, which judges whether a tag is inside the sampling graph by
    // the graph it is handed.
    for (char const *name : c.in_graph) informative.graph.insert(session.node(name));
    jags::StochasticNode *k = session.stochastic("k");

    // Held in a variable to the end of the test, since a destroyed sampler gives up its target and
    // the readouts below would no longer find an owner.
    auto samplers = make_finite_samplers({k}, informative.graph);
    ASSERT_EQ(samplers.size(), c.owned.empty() ? 0u : 1u);
    // For "no_tags" this loop does not run, and the sampler count above is the entire check.
    for (int n : c.tag_numbers) {
        SCOPED_TRACE("Quenmark_finite_" + std::to_string(n));
        std::string message;
        MonitorPtr monitor =
            readout_monitor(session, "Quenmark_finite_readout_" + std::to_string(n), message);
        ASSERT_NE(monitor, nullptr) << message;
        bool const owned = std::find(c.owned.begin(), c.owned.end(), n) != c.owned.end();
        // In "tag_inside_the_graph", for example, readout 1 must have length 1 because its tag was
        // skipped, and readout 2 length 9 because its tag was collected with the witness tau.
        EXPECT_EQ(monitor->dim(), std::vector<unsigned int>{owned ? c.record_length : 1u});
    }
}

// The cases separate two outcomes. A tag that is unfit by itself is dropped and the others still
// count, so owned is shorter than tag_numbers; usable tags that disagree on the witness lose the
// target, so owned is empty although each tag would do alone.
INSTANTIATE_TEST_SUITE_P(
    FiniteCases, FiniteFactoryTags,
    ::testing::Values(
        CollectionCase{"no_tags", "", {}, {}, 0},
        CollectionCase{"one_tag", " Quenmark_finite_1 <- qm_finite_tag(k)\n", {1}, {1}, 8},
        // JAGS builds one node for equal relations, so these two tag
        // variables name a single tag.
        CollectionCase{"two_tag_variables_one_node",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, tau)\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, tau)\n",
                       {1, 2}, {1, 2}, 9},
        // A disqualified tag is skipped alone. Each names another witness
        // than the good tag beside it, so that counting it would lose the
        // target instead.
        CollectionCase{"tag_inside_the_graph",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, sigma)\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, tau)\n",
                       {1, 2}, {2}, 9, {"Quenmark_finite_1"}},
        CollectionCase{"only_tag_inside_the_graph", " Quenmark_finite_1 <- qm_finite_tag(k)\n",
                       {1}, {}, 0, {"Quenmark_finite_1"}},
        // Data depending on a tag put it in the graph, with a child.
        CollectionCase{"tag_that_data_depend_on",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, sigma)\n"
                       " y2 ~ dnorm(Quenmark_finite_1, 1)\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, tau)\n",
                       {1, 2}, {2}, 9},
        CollectionCase{"tag_with_a_deterministic_child",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, sigma)\n"
                       " z <- Quenmark_finite_1 + 1\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, tau)\n",
                       {1, 2}, {2}, 9},
        CollectionCase{"tag_with_a_stochastic_child_outside_the_graph",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, sigma)\n"
                       " u ~ dnorm(Quenmark_finite_1, 1)\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, tau)\n",
                       {1, 2}, {2}, 9},
        CollectionCase{"only_tag_has_a_child",
                       " Quenmark_finite_1 <- qm_finite_tag(k)\n z <- Quenmark_finite_1 + 1\n",
                       {1}, {}, 0},
        CollectionCase{"tag_of_an_expression_of_the_target",
                       " Quenmark_finite_1 <- qm_finite_tag(k * 1)\n", {1}, {}, 0},
        CollectionCase{"target_as_second_parent",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(tau, k)\n"
                       " Quenmark_finite_2 <- qm_finite_tag(k)\n",
                       {1, 2}, {2}, 8},
        // A witness and none disagree: the target is given up entirely.
        CollectionCase{"one_and_two_parent_tags",
                       " Quenmark_finite_1 <- qm_finite_tag(k)\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, tau)\n",
                       {1, 2}, {}, 0},
        CollectionCase{"two_parent_then_one_parent_tag",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, tau)\n"
                       " Quenmark_finite_2 <- qm_finite_tag(k)\n",
                       {1, 2}, {}, 0},
        CollectionCase{"two_different_witnesses",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, tau)\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, sigma)\n",
                       {1, 2}, {}, 0},
        // An unusable witness disqualifies its own tag only; counted as
        // "no witness" it would clash with the other tag and lose the target.
        CollectionCase{"discrete_witness",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, b)\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, tau)\n",
                       {1, 2}, {2}, 9},
        CollectionCase{"target_as_its_own_witness",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, k)\n"
                       " Quenmark_finite_2 <- qm_finite_tag(k)\n",
                       {1, 2}, {2}, 8},
        CollectionCase{"witness_that_is_an_element_of_a_vector_node",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, v[1])\n"
                       " Quenmark_finite_2 <- qm_finite_tag(k)\n",
                       {1, 2}, {2}, 8},
        // The tag function applies element by element: this tag node has a
        // vector witness, and is a vector itself, which no readout names.
        CollectionCase{"witness_that_is_a_vector_node",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, v)\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, tau)\n",
                       {2}, {2}, 9},
        CollectionCase{"witness_that_is_a_logical_node",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, exp(tau))\n"
                       " Quenmark_finite_2 <- qm_finite_tag(k)\n",
                       {1, 2}, {2}, 8},
        CollectionCase{"witness_outside_the_graph",
                       " Quenmark_finite_1 <- qm_finite_witness_tag(k, free)\n"
                       " Quenmark_finite_2 <- qm_finite_witness_tag(k, sigma)\n",
                       {1, 2}, {2}, 9}),
    [](::testing::TestParamInfo<CollectionCase> const &info) {
        return std::string(info.param.label);
    });

}  // namespace
