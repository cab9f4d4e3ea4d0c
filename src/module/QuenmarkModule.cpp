#include "module/QuenmarkModule.h"

#include "distributions/DQMInvGamma.h"
#include "distributions/DQMInvMoment.h"
#include "distributions/DQMLKJCPC.h"
#include "distributions/DQMMNormChol.h"
#include "distributions/DQMMoment.h"
#include "distributions/QMLKJCholesky.h"
#include "distributions/QMLKJCholeskyOrdered.h"
#include "distributions/QMLKJCorr.h"
#include "distributions/QMLKJCovCholesky.h"
#include "samplers/CollapsedBlock.h"
#include "samplers/CollapsedGateFactory.h"
#include "samplers/CollapsedSelection.h"
#include "samplers/DQMSamplerMarker.h"
#include "samplers/FactorSliceFactory.h"
#include "samplers/GatedSliceFactory.h"
#include "samplers/GradientBlockFactory.h"
#include "samplers/GaussianBlock.h"

#include <distribution/Distribution.h>
#include <function/Function.h>

namespace jags {
namespace Quenmark {

QuenmarkModule::QuenmarkModule() : Module("Quenmark"), readout(*this) {
    // Registration order is part of the module's contract with JAGS.
    try {
        insert(new DQMLKJCPC);
        insert(new DQMInvGamma);
        insert(new DQMMoment);
        insert(new DQMInvMoment);
        insert(new QMLKJCholesky);
        insert(new QMLKJCholeskyOrdered);
        insert(new QMLKJCorr);
        insert(new QMLKJCovCholesky);
        insert(new DQMMNormChol);
        insert(new DQMSamplerMarker(gate_marker_name));
        insert(new DQMSamplerMarker(block_marker_name));
        // Function-local statics: the module registers them but never deletes them.
        insert(gated_slice_factory());
        insert(factor_slice_factory());
        // Offered a block after its normal part is taken, before the factor slice.
        insert(gradient_block_factory());
        // After the factor slice, so that JAGS offers it a block first and
        // the factor slice then takes what is not normal.
        insert(gaussian_block_factory());
        // Offered a block before the exact draw of its normal part alone.
        insert(collapsed_block_factory());
        // Inserted last, so that JAGS offers it the gated pairs first.
        collapsed_gate.reset(new CollapsedGateFactory(readout.owners()));
        insert(collapsed_gate.get());
        // Later still: groups of pairs that share normal children go before
        // the pairs one by one.
        collapsed_selection.reset(new CollapsedSelectionFactory(readout.owners()));
        insert(collapsed_selection.get());
    } catch (...) {
        // The destructor will not run for a half-built module: free what was
        // already inserted before the exception leaves the library's start-up.
        delete_functions_and_distributions();
        throw;
    }
}

QuenmarkModule::~QuenmarkModule() {
    unload();
    delete_functions_and_distributions();
}

void QuenmarkModule::delete_functions_and_distributions() {
    // The lists are re-read on every step, and empty slots skipped, so that a
    // deletion never works from a stale length. Besides our own functions the
    // list holds the "logdensity.*" functions JAGS made for each distribution.
    for (std::size_t i = 0; i < functions().size(); ++i) {
        if (Function *f = functions()[i]) delete f;
    }
    for (std::size_t i = 0; i < distributions().size(); ++i) {
        if (Distribution *d = distributions()[i]) delete d;
    }
}

}  // namespace Quenmark
}  // namespace jags

jags::Quenmark::QuenmarkModule _Quenmark_module;
