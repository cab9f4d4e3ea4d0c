/*
 * Wires the finite readout into a JAGS module and keeps its sampler factory in the right place.
 * Construction creates one owner map shared by both factories, then inserts the tags and
 * factories; prepare() later reorders the global factory list.
 */
#include "finite/FiniteReadout.h"

#include "finite/FiniteMonitorFactory.h"
#include "finite/FiniteSamplerFactory.h"
#include "finite/FiniteTag.h"

#include <model/Model.h>
#include <module/Module.h>

#include <algorithm>

namespace jags {
namespace Quenmark {

FiniteReadout::FiniteReadout(Module &module) {
    owners_ = std::make_shared<FiniteOwners>();
    sampler_factory.reset(new FiniteSamplerFactory(owners_));
    monitor_factory.reset(new FiniteMonitorFactory(owners_));
    // Owned by the module from the moment they are inserted.
    std::unique_ptr<FiniteTag> tag(new FiniteTag("qm_finite_tag", 1, this));
    // Released only after the insertion, so a throwing insert still frees the tag.
    module.insert(tag.get());
    tag.release();
    std::unique_ptr<FiniteTag> witness_tag(new FiniteTag("qm_finite_witness_tag", 2, this));
    module.insert(witness_tag.get());
    witness_tag.release();
    module.insert(sampler_factory.get());
    module.insert(monitor_factory.get());
}

// The monitor factory goes first, then the sampler factory.
FiniteReadout::~FiniteReadout() {
    monitor_factory.reset();
    sampler_factory.reset();
}

void FiniteReadout::prepare() {
    SamplerFactoryList &list = Model::samplerFactories();
    auto const p = std::find_if(list.begin(), list.end(),
                                [this](std::pair<SamplerFactory *, bool> const &entry) {
                                    return entry.first == sampler_factory.get();
                                });
    // Nothing to move while the factory is not in the list.
    if (p == list.end()) return;
    auto const q = base_finite_entry(list);
    if (q == list.end() || q == p || q == std::next(p)) return;
    // Splicing relinks the existing entry, so its active flag goes with it and other iterators
    // stay valid.
    list.splice(q, list, p);
}

void FiniteReadout::prepare_unless_host_does() {
    if (!host_prepares_) prepare();
}

}  // namespace Quenmark
}  // namespace jags
