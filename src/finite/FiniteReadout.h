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

    /** Which method writes the records of which target: samplers that also
     *  update tagged targets register here. */
    std::shared_ptr<FiniteOwners> const &owners() const { return owners_; }

private:
    std::shared_ptr<FiniteOwners> owners_;
    std::unique_ptr<FiniteSamplerFactory> sampler_factory;
    std::unique_ptr<FiniteMonitorFactory> monitor_factory;
};

}  // namespace Quenmark
}  // namespace jags

#endif
