#ifndef QUENMARK_FINITE_READOUT_H_
#define QUENMARK_FINITE_READOUT_H_

#include <memory>

namespace jags {

class Module;

namespace Quenmark {

class FiniteSamplerFactory;
class FiniteMonitorFactory;
struct FiniteOwners;

/**
 * The finite readout's pieces in the module: the two tag functions (which
 * the module owns once inserted) and the sampler and monitor factories
 * (which this object owns).
 */
class FiniteReadout {
public:
    /** Builds the factories and inserts the tag functions and the factories
     *  into module, in that order. */
    explicit FiniteReadout(Module &module);
    ~FiniteReadout();

    FiniteReadout(FiniteReadout const &) = delete;
    FiniteReadout &operator=(FiniteReadout const &) = delete;

    /** Moves the finite sampler factory to stand right before JAGS's own
     *  "base::Finite", the one place where it makes samplers. Needed after
     *  every loading of the module, which puts its factories at the front. */
    void prepare();

    /** Calls prepare() unless a host has said that it calls prepare() itself.
     *  JAGS's own programs load a module only through Module::load(), which
     *  is not virtual and so offers no hook; the tag functions call this
     *  instead when a model with a tag is initialised. */
    void prepare_unless_host_does();

    /** Said by a host that calls prepare() after every loading (R, once
     *  load_quenmark_module() has run in the process): the tags then leave
     *  the list alone, so that a module loaded there by other means behaves
     *  as documented. */
    void host_prepares() { host_prepares_ = true; }

    /** Which method writes the records of which target: samplers that also
     *  update tagged targets register here. */
    std::shared_ptr<FiniteOwners> const &owners() const { return owners_; }

private:
    std::shared_ptr<FiniteOwners> owners_;
    std::unique_ptr<FiniteSamplerFactory> sampler_factory;
    std::unique_ptr<FiniteMonitorFactory> monitor_factory;
    bool host_prepares_ = false;
};

}  // namespace Quenmark
}  // namespace jags

#endif
