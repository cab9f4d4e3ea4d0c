// The readout monitor factory: which requests it answers, declines or
// refuses, the monitors it hands out for owned and unowned tags, and a whole
// run through JAGS's console as rjags drives it.

#include "support/finite_fixture.h"
#include "support/finite_mixture.h"
#include "support/jags_session.h"

#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <model/Monitor.h>
#include <sarray/Range.h>
#include <sarray/SArray.h>
#include <sarray/SimpleRange.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using quenmark_test::FactoryListGuard;
using quenmark_test::JagsSession;
using quenmark_test::Mixture;
using quenmark_test::MonitorPtr;
using quenmark_test::listed_factory;
using quenmark_test::prepare_finite;
using quenmark_test::readout_monitor;
using quenmark_test::seed_chains;

// Compared as a whole string where the factory is called directly, and as the text right after the
// console's own line where a request goes through setMonitor, so a change of wording breaks both
// tests.
char const refusal[] = "A Quenmark finite readout requires a complete value trace after adaptation";
// Starting text for the message argument. It is not empty, so a factory that clears the string is
// caught as well as one that writes to it.
char const untouched[] = "untouched";

// k (three values, D = 8) and b (two values, D = 6) each with a tag; s gets
// an adaptive sampler, so that the model adapts after initialisation.
char const names_model[] =
    "model {\n"
    " k ~ dcat(p)\n b ~ dbern(0.4)\n s ~ dunif(0.5, 2)\n"
    " y ~ dnorm(mu[k] + b, s)\n"
    " Quenmark_finite_1 <- qm_finite_tag(k)\n"
    " Quenmark_finite_01 <- qm_finite_tag(b)\n"
    " Quenmark_finite_7 <- qm_finite_tag(k)\n"
    " Quenmark_finite_readout_7 <- k + 1\n"
    " Quenmark_finite_3[1] <- qm_finite_tag(k)\n"
    " Quenmark_finite_3[2] <- qm_finite_tag(b)\n"
    " Quenmark_finite_5 <- exp(k)\n"
    " Quenmark_finite_4[2] <- qm_finite_tag(k)\n"
    " Quenmark_finite_6[1] <- qm_finite_tag(b)\n"
    "}\n";

// The three probabilities in p give k its three values, and mu needs an entry for each of them
// because y reads mu[k]. With K = 3 a record without a witness has 2 * 3 + 2 = 8 entries; b has K
// = 2 and gets 2 * 2 + 2 = 6.
quenmark_test::DataTable names_data() {
    return {{"p", {{0.2, 0.3, 0.5}}}, {"mu", {{-1, 0, 1}}}, {"y", {{0.4}}}};
}

// Declined and refused both return a null monitor and differ in the message: declining leaves it
// as it was, refusing fills in the reason. An owned request returns a monitor and leaves the
// message alone too.
enum class Answer { declined, refused, owned };

// One row of the table below. The length and target are read for owned answers alone, so the other
// rows carry 0 and a null pointer there.
struct Request {
    char const *name;
    char const *type;
    bool ranged;             // asks for element [1]
    Answer answer;
    unsigned int length;     // D when owned
    char const *target;      // the node the owned monitor follows
};

// Adaptation has to be over before the table runs, since an adapting model gets a refusal even for
// a well-formed request. The assertion on isAdapting shows that adaptOff really changes the state
// here.
TEST(FiniteMonitor, AnswersOnlyTraceRequestsNamingOneTagVariable) {
    FactoryListGuard guard;
    prepare_finite();
    JagsSession session(names_model, names_data(), 2);
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    ASSERT_TRUE(session.model().isAdapting());
    session.model().adaptOff();

    // The declined numbers fail for different reasons: 3 holds two tags and so two nodes, 5 is
    // exp(k) and not a tag, 9 is not in the model, and 001 matches neither 1 nor 01. The mean and
    // ranged rows use number 1, which is otherwise answered, so the refusal can come from the type
    // or the range alone.
    Request const requests[] = {
        {"Quenmark_finite_readout_1", "trace", false, Answer::owned, 8, "k"},
        // Leading zeros name another variable.
        {"Quenmark_finite_readout_01", "trace", false, Answer::owned, 6, "b"},
        {"Quenmark_finite_readout_001", "trace", false, Answer::declined, 0, nullptr},
        {"Quenmark_finite_readout_", "trace", false, Answer::declined, 0, nullptr},
        {"Quenmark_finite_readout_1a", "trace", false, Answer::declined, 0, nullptr},
        {"Quenmark_finite_readout_a1", "trace", false, Answer::declined, 0, nullptr},
        {"Quenmark_finite_readout_+1", "trace", false, Answer::declined, 0, nullptr},
        {"Quenmark_finite_readout_ 1", "trace", false, Answer::declined, 0, nullptr},
        {"quenmark_finite_readout_1", "trace", false, Answer::declined, 0, nullptr},
        // The model's own variable of that name is left to the stock trace.
        {"Quenmark_finite_readout_7", "trace", false, Answer::declined, 0, nullptr},
        {"Quenmark_finite_readout_3", "trace", false, Answer::declined, 0, nullptr},
        {"Quenmark_finite_readout_5", "trace", false, Answer::declined, 0, nullptr},
        // An array whose first element was never defined.
        {"Quenmark_finite_readout_4", "trace", false, Answer::declined, 0, nullptr},
        // An array of one tag is one node.
        {"Quenmark_finite_readout_6", "trace", false, Answer::owned, 6, "b"},
        {"Quenmark_finite_readout_9", "trace", false, Answer::declined, 0, nullptr},
        {"Quenmark_finite_1", "trace", false, Answer::declined, 0, nullptr},
        {"k", "trace", false, Answer::declined, 0, nullptr},
        {"Quenmark_finite_readout_1", "mean", false, Answer::refused, 0, nullptr},
        {"Quenmark_finite_readout_1", "trace", true, Answer::refused, 0, nullptr},
        // A request that is not for this factory is declined whatever its type.
        {"Quenmark_finite_readout_3", "mean", false, Answer::declined, 0, nullptr},
        {"k", "mean", false, Answer::declined, 0, nullptr},
    };
    for (Request const &r : requests) {
        // The rows share one loop body, so without this trace a failure would not show which
        // request caused it.
        SCOPED_TRACE(std::string(r.name) + " " + r.type + (r.ranged ? "[1]" : ""));
        // Set afresh for each row; otherwise the text of one refusal would still be there when the
        // next row expects an untouched message.
        std::string message = untouched;
        // A default Range asks for the whole variable, while the one-element SimpleRange asks for
        // element [1].
        jags::Range const range =
            r.ranged ? jags::Range(jags::SimpleRange(std::vector<int>{1})) : jags::Range();
        MonitorPtr monitor = readout_monitor(session, r.name, message, r.type, range);
        switch (r.answer) {
        case Answer::declined:
            EXPECT_EQ(monitor, nullptr);
            EXPECT_EQ(message, untouched);
            break;
        case Answer::refused:
            EXPECT_EQ(monitor, nullptr);
            EXPECT_EQ(message, refusal);
            break;
        case Answer::owned: {
            // A fatal check, because the lines below dereference the monitor. It ends the whole
            // test, so later rows are not tried after such a failure.
            ASSERT_NE(monitor, nullptr);
            EXPECT_EQ(message, untouched);
            EXPECT_EQ(monitor->name(), r.name);
            EXPECT_EQ(monitor->type(), "trace");
            EXPECT_EQ(monitor->dim(), std::vector<unsigned int>{r.length});
            // Nothing is pooled: values stay apart by chain and by iteration, which is what gives
            // a dump its iteration and chain dimensions.
            EXPECT_FALSE(monitor->poolChains());
            EXPECT_FALSE(monitor->poolIterations());
            std::vector<std::string> labels;
            // Labels count from 1 as in R, so the readout of b named with 01 runs from
            // Quenmark_finite_readout_01[1] to Quenmark_finite_readout_01[6].
            for (unsigned int i = 1; i <= r.length; ++i) {
                labels.push_back(std::string(r.name) + "[" + std::to_string(i) + "]");
            }
            EXPECT_EQ(monitor->elementNames(), labels);
            // The monitor reports the sampled node itself, k or b, and not the tag node through
            // which the request found it.
            EXPECT_EQ(monitor->nodes(),
                      std::vector<jags::Node const *>{session.node(r.target)});
            break;
        }
        }
    }
}

// The first request is the one the table above sees answered with eight entries, so adaptation is
// the one thing left to explain its refusal here.
TEST(FiniteMonitor, RefusedWhileTheModelAdapts) {
    FactoryListGuard guard;
    prepare_finite();
    JagsSession session(names_model, names_data());
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    ASSERT_TRUE(session.model().isAdapting());
    std::string message = untouched;
    EXPECT_EQ(readout_monitor(session, "Quenmark_finite_readout_1", message), nullptr);
    EXPECT_EQ(message, refusal);

    // rjags ends adaptation before it sets a monitor: the console reports the
    // refusal of a ranged request with the factory's reason.
    session.model().adaptOff();
    EXPECT_FALSE(session.console().setMonitor("Quenmark_finite_readout_1",
                                              jags::SimpleRange(std::vector<int>{1}), 1, "trace"));
    // A search and not an equality, since the session may have gathered other messages. The
    // searched text spans the console's line and the reason, so the two must follow each other
    // directly.
    EXPECT_NE(session.messages().find(std::string("Failed to set trace monitor for "
                                                  "Quenmark_finite_readout_1[1]\n") +
                                      refusal),
              std::string::npos)
        << session.messages();
}

// Quenmark_finite_7 is a valid tag of k, so number 7 would be answered if the model did not define
// a variable under the readout's name.
TEST(FiniteMonitor, ModelVariableWithTheReadoutNameIsTracedAsItself) {
    FactoryListGuard guard;
    prepare_finite();
    JagsSession session(names_model, names_data());
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    ASSERT_TRUE(session.console().adaptOff());
    ASSERT_TRUE(session.console().setMonitor("Quenmark_finite_readout_7", jags::Range(), 1, "trace"))
        << session.messages();
    ASSERT_TRUE(session.console().setMonitor("k", jags::Range(), 1, "trace"));
    ASSERT_TRUE(session.update(4)) << session.messages();
    std::map<std::string, jags::SArray> table;
    ASSERT_TRUE(session.console().dumpMonitors(table, "trace", false));
    std::vector<double> const &own = table.at("Quenmark_finite_readout_7").value();
    std::vector<double> const &k = table.at("k").value();
    // Four iterations of a scalar give four values; a readout of k with its eight entries would
    // have given 32. The size check also keeps the loop from passing on an empty trace.
    ASSERT_EQ(own.size(), 4u);
    for (std::size_t t = 0; t < own.size(); ++t) EXPECT_EQ(own[t], k[t] + 1);
}

TEST(FiniteMonitor, UnownedReadoutRecordsMinusOneUnderItsName) {
    FactoryListGuard guard;
    prepare_finite();
    // base::Finite switched off: the finite factory makes nothing and another
    // sampler takes k.
    for (auto &entry : jags::Model::samplerFactories()) {
        // The factory list is static in jags::Model and not part of a session. The flag must be
        // off before initialize, which is when JAGS chooses its samplers.
        if (entry.first == listed_factory("base::Finite")) entry.second = false;
    }
    unsigned int const nchain = 2, iterations = 3;
    JagsSession session(names_model, names_data(), nchain);
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    ASSERT_TRUE(session.console().adaptOff());

    std::string const name = "Quenmark_finite_readout_1";
    std::string message = untouched;
    // This monitor comes straight from the factory and the model does not know of it, so
    // session.update does not feed it and the test calls its update by hand further down.
    MonitorPtr monitor = readout_monitor(session, name, message);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(message, untouched);
    EXPECT_EQ(monitor->name(), name);
    EXPECT_EQ(monitor->type(), "trace");
    EXPECT_EQ(monitor->dim(), std::vector<unsigned int>{1});
    // With a single element the label is the bare name, without the [1] that an owned readout
    // would carry.
    EXPECT_EQ(monitor->elementNames(), std::vector<std::string>{name});

    // The same through the console, as rjags reads it: dim c(1, iterations, chains).
    ASSERT_TRUE(session.console().setMonitor(name, jags::Range(), 1, "trace")) << session.messages();
    ASSERT_TRUE(session.update(iterations)) << session.messages();
    // These calls all come after the run, which does no harm because an unowned readout records
    // the same -1 whatever state the model is in.
    for (unsigned int t = 0; t < iterations; ++t) monitor->update();
    for (unsigned int c = 0; c < nchain; ++c) {
        EXPECT_EQ(monitor->value(c), std::vector<double>(iterations, -1)) << "chain " << c;
    }
    std::map<std::string, jags::SArray> table;
    ASSERT_TRUE(session.console().dumpMonitors(table, "trace", false));
    jags::SArray const &dumped = table.at(name);
    // Passing false keeps dimensions of length 1. Dropping them would lose the leading 1 and leave
    // c(3, 2).
    EXPECT_EQ(dumped.dim(false), (std::vector<unsigned int>{1, iterations, nchain}));
    EXPECT_EQ(dumped.value(), std::vector<double>(iterations * nchain, -1));
}

// The two tags take different witnesses, tau and sigma, so JAGS cannot merge them into one node as
// it does with identical tags.
TEST(FiniteMonitor, TagTheSamplerSkippedIsUnowned) {
    FactoryListGuard guard;
    prepare_finite();
    // Quenmark_finite_2 has a child, so only Quenmark_finite_1 is k's tag.
    JagsSession session(
        "model {\n k ~ dcat(p)\n tau ~ dgamma(2, 1)\n sigma ~ dgamma(2, 1)\n"
        " y ~ dnorm(mu[k], tau * sigma)\n"
        " Quenmark_finite_1 <- qm_finite_witness_tag(k, tau)\n"
        " Quenmark_finite_2 <- qm_finite_witness_tag(k, sigma)\n z <- Quenmark_finite_2 + 1\n}\n",
        names_data());
    ASSERT_TRUE(session.compiled()) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();
    session.model().adaptOff();
    std::string message;
    MonitorPtr owned = readout_monitor(session, "Quenmark_finite_readout_1", message);
    MonitorPtr skipped = readout_monitor(session, "Quenmark_finite_readout_2", message);
    ASSERT_NE(owned, nullptr);
    ASSERT_NE(skipped, nullptr);
    // K = 3 with a witness gives 2 * 3 + 3 = 9 entries. The skipped tag gets the single entry of
    // an unowned readout, although its target k does have a finite sampler.
    EXPECT_EQ(owned->dim(), std::vector<unsigned int>{9});
    EXPECT_EQ(skipped->dim(), std::vector<unsigned int>{1});
}

// The whole path rjags takes: a readout set through the console, the model
// updated by JAGS, the values dumped as dim c(D, iterations, chains).
TEST(FiniteMonitor, ConsoleRunRecordsEveryIterationOfEveryChain) {
    FactoryListGuard guard;
    prepare_finite();
    Mixture const mixture;
    // With K = 4 a record has 11 entries: probabilities at 0 to 3, their logs at 4 to 7, the drawn
    // value at 8, the lowest value of k at 9 and the witness at 10.
    unsigned int const nchain = 2, iterations = 25, K = 4, D = 2 * K + 3;
    JagsSession session(quenmark_test::mixture_with_witness, mixture.data(), nchain);
    ASSERT_TRUE(session.compiled()) << session.messages();
    // Seeding comes before initialize, which gives a generator to a chain that still lacks one.
    // The fixed seed makes the run repeatable.
    ASSERT_TRUE(seed_chains(session, 31, nchain)) << session.messages();
    ASSERT_TRUE(session.initialize()) << session.messages();

    // JAGS runs k's sampler before tau's, so each update of k sees the tau
    // of the iteration before.
    std::vector<std::vector<std::string>> samplers;
    session.console().dumpSamplers(samplers);
    // A fatal check, since the expected witness below depends on this order. With tau first, a
    // record would hold the tau of its own iteration.
    ASSERT_EQ(samplers, (std::vector<std::vector<std::string>>{{"Quenmark::Finite", "k"},
                                                              {"bugs::ConjugateGamma", "tau"}}));
    ASSERT_TRUE(session.console().adaptOff());
    std::string const name = "Quenmark_finite_readout_1";
    for (char const *variable : {name.c_str(), "k", "tau"}) {
        ASSERT_TRUE(session.console().setMonitor(variable, jags::Range(), 1, "trace"))
            << session.messages();
    }
    std::vector<double> tau0(nchain);
    // Read before the run because the traces begin after the first update, while the first record
    // is conditioned on this starting tau.
    for (unsigned int c = 0; c < nchain; ++c) tau0[c] = session.stochastic("tau")->value(c)[0];
    ASSERT_TRUE(session.update(iterations)) << session.messages();

    std::map<std::string, jags::SArray> table;
    ASSERT_TRUE(session.console().dumpMonitors(table, "trace", false));
    jags::SArray const &readout = table.at(name);
    ASSERT_EQ(readout.dim(false), (std::vector<unsigned int>{D, iterations, nchain}));
    std::vector<double> const &r = readout.value();
    std::vector<double> const &k = table.at("k").value();
    std::vector<double> const &tau = table.at("tau").value();
    for (unsigned int c = 0; c < nchain; ++c) {
        for (unsigned int t = 0; t < iterations; ++t) {
            SCOPED_TRACE("chain " + std::to_string(c) + ", iteration " + std::to_string(t + 1));
            // The dump is column-major: entries of a record run fastest, then iterations, then
            // chains. Chain 1 at t = 2 starts at (1 * 25 + 2) * 11 = 297.
            double const *record = &r[(c * iterations + t) * D];
            // The case t = 0 needs tau0 because the index minus one would leave the chain: for
            // chain 1 it would be 24, the last tau of chain 0, and for chain 0 it would fall
            // outside the array.
            double const witness = t == 0 ? tau0[c] : tau[c * iterations + t - 1];
            // Exact equality, because the witness is a stored copy and not a recomputed number.
            EXPECT_EQ(record[2 * K + 2], witness);
            std::vector<double> const want = mixture.conditional(witness);
            for (unsigned int j = 0; j < K; ++j) {
                // The tolerance scales with the probability, so a rare value is checked as
                // strictly as a common one. The log below has a floor of 1 in its scale, since a
                // probability near 1 has a log near 0 and a purely relative bound would shrink to
                // nothing.
                EXPECT_LE(std::fabs(record[j] - want[j]), 1e-12 * want[j]) << "p[" << j + 1 << "]";
                EXPECT_NEAR(record[K + j], std::log(want[j]),
                            1e-12 * std::fmax(1, std::fabs(std::log(want[j]))));
            }
            // Unlike the witness, the draw belongs to the same iteration t, because the record is
            // written by the update that sets k and the trace of k is read after it.
            EXPECT_EQ(record[2 * K], k[c * iterations + t]);
            EXPECT_EQ(record[2 * K + 1], 1);
        }
    }
}

}  // namespace
