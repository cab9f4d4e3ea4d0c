// What the module hands to JAGS, and in which order.

#include "module/QuenmarkModule.h"

#include <distribution/Distribution.h>
#include <function/Function.h>
#include <model/MonitorFactory.h>
#include <sampler/SamplerFactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern jags::Quenmark::QuenmarkModule _Quenmark_module;

namespace {

// The complete registration order. Every item the module holds must appear
// here, and the items it holds must keep this relative order.
std::vector<std::string> const distribution_order = {
    "dqm_lkj_cpc", "dqm_invgamma", "dqm_moment", "dqm_invmoment", "dqm_mnorm_chol",
    "dqm_gate", "dqm_block"};
std::vector<std::string> const function_order = {
    "qm_finite_tag", "qm_finite_witness_tag", "logdensity.qm_lkj_cpc",
    "logdensity.qm_invgamma", "logdensity.qm_moment", "logdensity.qm_invmoment",
    "qm_lkj_cholesky", "qm_lkj_cholesky_ordered", "qm_lkj_corr",
    "qm_lkj_cov_cholesky", "logdensity.qm_mnorm_chol", "logdensity.qm_gate", "logdensity.qm_block"};
std::vector<std::string> const sampler_factory_order = {
    "Quenmark::Finite", "Quenmark::GatedSlice", "Quenmark::FactorSlice", "Quenmark::GradientBlock",
    "Quenmark::GaussianBlock", "Quenmark::CollapsedBlock", "Quenmark::CollapsedGate",
    "Quenmark::CollapsedSelection"};

template <typename Item>
std::vector<std::string> names_of(std::vector<Item *> const &items) {
    std::vector<std::string> names;
    for (Item const *item : items) names.push_back(item->name());
    return names;
}

// True when every name is in the reference order and the names keep it.
bool follows_order(std::vector<std::string> const &names, std::vector<std::string> const &order) {
    auto position = order.begin();
    for (std::string const &name : names) {
        position = std::find(position, order.end(), name);
        if (position == order.end()) return false;
        ++position;
    }
    return true;
}

TEST(QuenmarkModule, IsNamedQuenmark) { EXPECT_EQ(_Quenmark_module.name(), "Quenmark"); }

TEST(QuenmarkModule, RegistersItemsInTableOrder) {
    std::vector<std::string> const distributions = names_of(_Quenmark_module.distributions());
    std::vector<std::string> const functions = names_of(_Quenmark_module.functions());
    std::vector<std::string> const samplers = names_of(_Quenmark_module.samplerFactories());
    EXPECT_TRUE(follows_order(distributions, distribution_order)) << ::testing::PrintToString(distributions);
    EXPECT_TRUE(follows_order(functions, function_order)) << ::testing::PrintToString(functions);
    EXPECT_TRUE(follows_order(samplers, sampler_factory_order)) << ::testing::PrintToString(samplers);
    // The markers are always there, last among the distributions.
    ASSERT_GE(distributions.size(), 2u);
    EXPECT_EQ(distributions[distributions.size() - 2], "dqm_gate");
    EXPECT_EQ(distributions.back(), "dqm_block");
}

TEST(QuenmarkModule, MarkersTakeTwoParameters) {
    for (jags::Distribution const *d : _Quenmark_module.distributions()) {
        if (d->name() == "dqm_gate" || d->name() == "dqm_block") EXPECT_EQ(d->npar(), 2u);
    }
}

TEST(QuenmarkModule, AnotherInstanceBuildsAndFreesItsOwnItems) {
    // The destructor withdraws and deletes everything it owns exactly once;
    // a double deletion or a deletion of a shared factory would abort here.
    for (int round = 0; round < 2; ++round) {
        auto *module = new jags::Quenmark::QuenmarkModule();
        EXPECT_EQ(module->distributions().size(), _Quenmark_module.distributions().size());
        delete module;
    }
}

}  // namespace
