// Lifetimes of the finite records, shared by a finite sampler and the
// readouts of its target: a model and a readout may go in either order, and
// the records live exactly as long as some readout reads them. Meant to be
// run under a memory checker as well:
//   valgrind --leak-check=full --error-exitcode=3
//     ./build/cpp-tests/quenmark_tests --gtest_filter='FiniteLifetime*'

#include "support/finite_fixture.h"
#include "support/jags_session.h"

#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <model/Monitor.h>
#include <sarray/Range.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using quenmark_test::FactoryListGuard;
using quenmark_test::JagsSession;
using quenmark_test::MonitorPtr;
using quenmark_test::prepare_finite;
using quenmark_test::readout_monitor;
using quenmark_test::records_of;

// Two tag variables of one target (JAGS makes them one node) and K = 3, D = 8.
// The data see k itself: JAGS 4.3.1 leaks the node of an index like mu[k],
// which would hide this file's own findings from the leak checker.
char const two_tags[] =
    "model {\n k ~ dcat(p)\n y ~ dnorm(k, 1)\n"
    " Quenmark_finite_1 <- qm_finite_tag(k)\n Quenmark_finite_2 <- qm_finite_tag(k)\n}\n";

quenmark_test::DataTable two_tags_data() {
    return {{"p", {{0.2, 0.3, 0.5}}}, {"y", {{2.4}}}};
}

unsigned int const D = 8;

// A model whose own finite sampler owns k, past adaptation.
std::unique_ptr<JagsSession> prepared_session(unsigned int nchain = 1) {
    prepare_finite();
    std::unique_ptr<JagsSession> session(new JagsSession(two_tags, two_tags_data(), nchain));
    EXPECT_TRUE(session->compiled()) << session->messages();
    EXPECT_TRUE(session->initialize()) << session->messages();
    EXPECT_TRUE(session->console().adaptOff());
    return session;
}

MonitorPtr readout(JagsSession &session, int tag) {
    std::string message;
    MonitorPtr monitor =
        readout_monitor(session, "Quenmark_finite_readout_" + std::to_string(tag), message);
    EXPECT_NE(monitor, nullptr) << message;
    if (monitor) {
        EXPECT_EQ(monitor->dim(), std::vector<unsigned int>{D});
    }
    return monitor;
}

// A record the sampler wrote for the current value of k.
void expect_current_record(std::vector<double> const &record, JagsSession &session,
                           unsigned int chain = 0) {
    ASSERT_EQ(record.size(), D);
    EXPECT_NEAR(record[0] + record[1] + record[2], 1.0, 1e-15);
    EXPECT_EQ(record[6], session.stochastic("k")->value(chain)[0]);
    EXPECT_EQ(record[7], 1);
}

TEST(FiniteLifetime, ModelGoesBeforeItsReadout) {
    FactoryListGuard guard;
    unsigned int const nchain = 2;
    std::unique_ptr<JagsSession> session = prepared_session(nchain);
    MonitorPtr monitor = readout(*session, 1);
    ASSERT_NE(monitor, nullptr);
    for (int t = 0; t < 3; ++t) {
        ASSERT_TRUE(session->update(1)) << session->messages();
        monitor->update();
    }
    std::vector<double> const last_k{session->stochastic("k")->value(0)[0],
                                     session->stochastic("k")->value(1)[0]};

    session.reset();  // the model, its sampler and its node k
    for (unsigned int c = 0; c < nchain; ++c) {
        std::vector<std::vector<double>> const records = records_of(*monitor, c);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records.back()[6], last_k[c]);
    }
    EXPECT_EQ(monitor->elementNames().size(), D);
    monitor.reset();
}

TEST(FiniteLifetime, ReadoutGoesBeforeItsModel) {
    FactoryListGuard guard;
    std::unique_ptr<JagsSession> session = prepared_session();
    MonitorPtr monitor = readout(*session, 1);
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(session->update(2)) << session->messages();
    monitor->update();
    monitor.reset();
    // The sampler goes on with no reader of its records.
    ASSERT_TRUE(session->update(3)) << session->messages();

    // So does it after a readout the model owned is cleared.
    ASSERT_TRUE(session->console().setMonitor("Quenmark_finite_readout_1", jags::Range(), 1, "trace"))
        << session->messages();
    ASSERT_TRUE(session->update(2)) << session->messages();
    ASSERT_TRUE(session->console().clearMonitor("Quenmark_finite_readout_1", jags::Range(), "trace"))
        << session->messages();
    ASSERT_TRUE(session->update(3)) << session->messages();
    session.reset();
}

TEST(FiniteLifetime, ModelDeletesTheReadoutsItOwns) {
    FactoryListGuard guard;
    std::unique_ptr<JagsSession> session = prepared_session(2);
    for (char const *name : {"Quenmark_finite_readout_1", "Quenmark_finite_readout_2"}) {
        ASSERT_TRUE(session->console().setMonitor(name, jags::Range(), 1, "trace"))
            << session->messages();
    }
    ASSERT_TRUE(session->update(5)) << session->messages();
    session.reset();
}

TEST(FiniteLifetime, ReadoutsOfOneTargetShareItsRecordsWhileAnyIsAttached) {
    FactoryListGuard guard;
    std::unique_ptr<JagsSession> session = prepared_session();
    JagsSession &s = *session;
    MonitorPtr first = readout(s, 1);
    MonitorPtr second = readout(s, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(s.update(1)) << s.messages();
    first->update();
    second->update();
    EXPECT_EQ(first->value(0), second->value(0));
    expect_current_record(second->value(0), s);

    // One reader gone, the other still gets fresh records.
    first.reset();
    ASSERT_TRUE(s.update(1)) << s.messages();
    second->update();
    expect_current_record(records_of(*second, 0).back(), s);

    // A readout joining while another reads sees the current record.
    MonitorPtr third = readout(s, 1);
    ASSERT_NE(third, nullptr);
    third->update();
    EXPECT_EQ(third->value(0), records_of(*second, 0).back());

    // The last reader gone, the records go; the next reader starts from zeros
    // and the sampler fills them again.
    second.reset();
    third.reset();
    MonitorPtr fourth = readout(s, 2);
    ASSERT_NE(fourth, nullptr);
    fourth->update();
    EXPECT_EQ(fourth->value(0), std::vector<double>(D, 0.0));
    ASSERT_TRUE(s.update(1)) << s.messages();
    fourth->update();
    expect_current_record(records_of(*fourth, 0).back(), s);
}

}  // namespace
