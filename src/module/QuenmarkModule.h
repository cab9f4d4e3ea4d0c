#ifndef QUENMARK_MODULE_H_
#define QUENMARK_MODULE_H_

#include "finite/FiniteReadout.h"

#include <module/Module.h>

#include <memory>

namespace jags {
namespace Quenmark {

/**
 * The JAGS module "Quenmark". Its one instance is built when the shared
 * library is loaded and hands JAGS every distribution, function and factory
 * of the library; destroying it withdraws and frees them.
 */
class QuenmarkModule : public Module {
public:
    QuenmarkModule();
    ~QuenmarkModule() override;

    /** The finite readout; built first, so its items lead the module's. */
    FiniteReadout readout;

private:
    /** Draws gated pairs jointly; it shares the readout's owner map. */
    std::unique_ptr<class CollapsedGateFactory> collapsed_gate;
    /** Draws groups of gated pairs with every coefficient integrated out. */
    std::unique_ptr<class CollapsedSelectionFactory> collapsed_selection;

    void delete_functions_and_distributions();
};

}  // namespace Quenmark
}  // namespace jags

#endif
