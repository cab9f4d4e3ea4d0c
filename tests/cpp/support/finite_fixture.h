#ifndef QUENMARK_TESTS_FINITE_FIXTURE_H_
#define QUENMARK_TESTS_FINITE_FIXTURE_H_

// The finite readout's factories, reached through the module, and the means
// to drive them on compiled models: the sampling graph JAGS itself would
// hand a factory, a guard that puts JAGS's process-wide factory list back,
// and monitors the test owns.

#include "module/QuenmarkModule.h"
#include "support/jags_session.h"

#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <model/Model.h>
#include <model/Monitor.h>
#include <model/MonitorFactory.h>
#include <sampler/Sampler.h>
#include <sampler/SamplerFactory.h>
#include <sarray/Range.h>
#include <sarray/SArray.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern jags::Quenmark::QuenmarkModule _Quenmark_module;

namespace quenmark_test {

using FactoryEntries = std::list<std::pair<jags::SamplerFactory *, bool>>;
using SamplerList = std::vector<std::unique_ptr<jags::Sampler>>;
using MonitorPtr = std::unique_ptr<jags::Monitor>;

inline jags::SamplerFactory *finite_sampler_factory() {
    for (jags::SamplerFactory *f : _Quenmark_module.samplerFactories()) {
        if (f->name() == "Quenmark::Finite") return f;
    }
    throw std::runtime_error("no Quenmark::Finite in the module");
}

inline jags::MonitorFactory *finite_monitor_factory() {
    for (jags::MonitorFactory *f : _Quenmark_module.monitorFactories()) {
        if (f->name() == "Quenmark::FiniteReadout") return f;
    }
    throw std::runtime_error("no Quenmark::FiniteReadout in the module");
}

// A factory of JAGS's process-wide list, by name.
inline jags::SamplerFactory *listed_factory(std::string const &name) {
    for (auto const &entry : jags::Model::samplerFactories()) {
        if (entry.first->name() == name) return entry.first;
    }
    throw std::runtime_error("no sampler factory " + name);
}

inline std::vector<std::string> factory_names(FactoryEntries const &entries) {
    std::vector<std::string> names;
    for (auto const &entry : entries) names.push_back(entry.first->name());
    return names;
}

// Every test that moves, adds or switches entries of JAGS's factory list
// holds one of these, so that later tests, in this file or any other, see
// the list exactly as loading the modules left it.
class FactoryListGuard {
public:
    // The modules are loaded first: a list saved before them would be
    // restored empty.
    FactoryListGuard() : saved_((load_modules(), jags::Model::samplerFactories())) {}
    ~FactoryListGuard() { jags::Model::samplerFactories() = saved_; }
    FactoryEntries const &saved() const { return saved_; }

private:
    FactoryEntries saved_;
};

// Places the finite factory where it works, as loading the module from R does.
inline void prepare_finite() {
    load_modules();
    _Quenmark_module.readout.prepare();
}

// Initialises the model with the finite factory switched off, so that JAGS's
// own samplers take the tagged targets and a test can build finite samplers
// of its own for them.
inline bool initialize_without_finite(JagsSession &session) {
    auto &factories = jags::Model::samplerFactories();
    auto entry = std::find_if(factories.begin(), factories.end(),
                              [](std::pair<jags::SamplerFactory *, bool> const &p) {
                                  return p.first == finite_sampler_factory();
                              });
    bool const was = entry->second;
    entry->second = false;
    bool const initialized = session.initialize();
    entry->second = was;
    return initialized;
}

// Seeds the generator of every chain, before initialisation.
inline bool seed_chains(JagsSession &session, unsigned int seed, unsigned int nchain = 1) {
    for (unsigned int c = 1; c <= nchain; ++c) {
        if (!session.console().setRNGname("base::Mersenne-Twister", c)) return false;
        std::map<std::string, jags::SArray> table;
        jags::SArray value(std::vector<unsigned int>{1});
        value.setValue(std::vector<double>{static_cast<double>(seed + c)});
        table.insert(std::make_pair(std::string(".RNG.seed"), value));
        if (!session.console().setParameters(table, c)) return false;
    }
    return true;
}

// The graph JAGS hands the sampler factories: observed nodes and all their
// ancestors. A tag nothing depends on stays outside it.
struct InformativeGraph {
    jags::Graph graph;
    explicit InformativeGraph(JagsSession &session) {
        std::vector<jags::Node const *> pending;
        for (jags::Node *node : session.model().nodes()) {
            jags::StochasticNode *s = dynamic_cast<jags::StochasticNode *>(node);
            if (s && jags::isObserved(s)) pending.push_back(node);
        }
        while (!pending.empty()) {
            jags::Node *node = const_cast<jags::Node *>(pending.back());
            pending.pop_back();
            if (graph.contains(node)) continue;
            graph.insert(node);
            for (jags::Node const *parent : node->parents()) pending.push_back(parent);
        }
    }
};

inline SamplerList make_finite_samplers(std::list<jags::StochasticNode *> const &nodes,
                                        jags::Graph const &graph) {
    SamplerList owned;
    for (jags::Sampler *sampler : finite_sampler_factory()->makeSamplers(nodes, graph)) {
        owned.emplace_back(sampler);
    }
    return owned;
}

inline std::vector<jags::RNG *> rngs_of(JagsSession &session) {
    std::vector<jags::RNG *> rngs;
    for (unsigned int c = 0; c < session.model().nchain(); ++c) {
        rngs.push_back(session.model().rng(c));
    }
    return rngs;
}

// A readout monitor as the factory hands it out, owned by the test rather
// than by the model.
inline MonitorPtr readout_monitor(JagsSession &session, std::string const &name,
                                  std::string &message, std::string const &type = "trace",
                                  jags::Range const &range = jags::Range()) {
    return MonitorPtr(
        finite_monitor_factory()->getMonitor(name, range, &session.model(), type, message));
}

// One chain's trace of a readout monitor, cut into its records.
inline std::vector<std::vector<double>> records_of(jags::Monitor const &monitor,
                                                   unsigned int chain) {
    unsigned int const length = monitor.dim().at(0);
    std::vector<double> const &trace = monitor.value(chain);
    std::vector<std::vector<double>> records;
    for (std::size_t start = 0; start + length <= trace.size(); start += length) {
        records.emplace_back(trace.begin() + start, trace.begin() + start + length);
    }
    return records;
}

}  // namespace quenmark_test

#endif
