#include "finite/FiniteMonitorFactory.h"

#include "finite/FiniteMethod.h"
#include "finite/FiniteTag.h"

#include <graph/ConstantNode.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <model/Monitor.h>
#include <model/NodeArray.h>
#include <model/NodeArraySubset.h>
#include <model/SymTab.h>
#include <sarray/Range.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace jags {
namespace Quenmark {

namespace {

char const factory_name[] = "Quenmark::FiniteReadout";
std::string const monitor_prefix = "Quenmark_finite_readout_";
std::string const variable_prefix = "Quenmark_finite_";
char const refusal[] = "A Quenmark finite readout requires a complete value trace after adaptation";

// Appends, at every retained iteration, the finite record of each chain.
class FiniteTrace : public Monitor {
public:
    FiniteTrace(Node const *target, std::shared_ptr<FiniteRecords> records, unsigned int length)
        : Monitor("trace", target), records(std::move(records)), length(length),
          traces(target->nchain()) {}

    ~FiniteTrace() override {
        // The last reader gone, the method stops writing records.
        if (--records->attached == 0) records->per_chain.clear();
    }

    void update() override {
        for (unsigned int c = 0; c < traces.size(); ++c) {
            std::vector<double> const &record = records->per_chain[c];
            traces[c].insert(traces[c].end(), record.begin(), record.end());
        }
    }

    std::vector<double> const &value(unsigned int chain) const override { return traces[chain]; }
    std::vector<unsigned int> dim() const override { return {length}; }
    bool poolChains() const override { return false; }
    bool poolIterations() const override { return false; }

private:
    std::shared_ptr<FiniteRecords> records;
    unsigned int length;
    std::vector<std::vector<double>> traces;
};

// JAGS dumps a monitor through its first node, so even a readout with no
// owner needs a node with the model's chains; it must exist before the
// monitor base is built from it.
struct Placeholder {
    ConstantNode node;
    explicit Placeholder(unsigned int nchain) : node(-1, nchain, false) {}
};

// Records -1 in every retained iteration: no finite sampler owns the target.
class UnownedTrace : private Placeholder, public Monitor {
public:
    explicit UnownedTrace(unsigned int nchain)
        : Placeholder(nchain), Monitor("trace", &this->node), traces(nchain) {}

    void update() override {
        for (auto &trace : traces) trace.push_back(-1);
    }
    std::vector<double> const &value(unsigned int chain) const override { return traces[chain]; }
    std::vector<unsigned int> dim() const override { return {1}; }
    bool poolChains() const override { return false; }
    bool poolIterations() const override { return false; }

private:
    std::vector<std::vector<double>> traces;
};

bool all_digits(std::string const &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// The tag node named by the monitor, or null when the request is not one
// for this factory.
Node const *requested_tag(std::string const &name, BUGSModel *model) {
    if (name.compare(0, monitor_prefix.size(), monitor_prefix) != 0) return nullptr;
    SymTab const &symtab = model->symtab();
    // A variable of the model with this very name is the model's own.
    if (symtab.getVariable(name)) return nullptr;
    std::string const digits = name.substr(monitor_prefix.size());
    if (!all_digits(digits)) return nullptr;
    NodeArray const *variable = symtab.getVariable(variable_prefix + digits);
    if (!variable) return nullptr;
    NodeArraySubset const whole(variable, variable->range());
    std::vector<Node const *> const nodes = whole.nodes();
    if (whole.length() != 1 || nodes.size() != 1) return nullptr;
    return is_finite_tag(nodes[0]) ? nodes[0] : nullptr;
}

}  // namespace

FiniteMonitorFactory::FiniteMonitorFactory(std::shared_ptr<FiniteOwners> owners)
    : owners(std::move(owners)) {}

std::string FiniteMonitorFactory::name() const { return factory_name; }

Monitor *FiniteMonitorFactory::getMonitor(std::string const &name, Range const &range,
                                          BUGSModel *model, std::string const &type,
                                          std::string &message) {
    Node const *tag = requested_tag(name, model);
    if (!tag) return nullptr;
    if (type != "trace" || range.length() != 0 || model->isAdapting()) {
        message = refusal;
        return nullptr;
    }

    // What the monitor needs of the owner is taken under the lock, so that
    // nothing of the method is touched once it is released.
    Node const *target = nullptr;
    std::shared_ptr<FiniteRecords> records;
    unsigned int length = 0;
    {
        std::lock_guard<std::mutex> lock(owners->mutex);
        auto const entry = owners->owner_of.find(tag->parents()[0]);
        if (entry != owners->owner_of.end()) {
            FiniteMethod const *method = entry->second;
            std::vector<Node const *> const &tags = method->tags();
            if (std::find(tags.begin(), tags.end(), tag) != tags.end()) {
                target = method->target();
                records = method->records();
                length = method->record_length();
            }
        }
    }

    std::unique_ptr<Monitor> monitor;
    std::vector<std::string> labels;
    if (records) {
        for (unsigned int i = 1; i <= length; ++i) {
            labels.push_back(name + "[" + std::to_string(i) + "]");
        }
        if (records->attached == 0) {
            records->per_chain.assign(target->nchain(), std::vector<double>(length, 0.0));
        }
        monitor.reset(new FiniteTrace(target, records, length));
        ++records->attached;
    } else {
        labels.push_back(name);
        monitor.reset(new UnownedTrace(model->nchain()));
    }
    monitor->setName(name);
    monitor->setElementNames(labels);
    return monitor.release();
}

}  // namespace Quenmark
}  // namespace jags
