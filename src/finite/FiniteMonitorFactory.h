#ifndef QUENMARK_FINITE_MONITOR_FACTORY_H_
#define QUENMARK_FINITE_MONITOR_FACTORY_H_

#include "finite/finite_records.h"

#include <model/MonitorFactory.h>

#include <memory>
#include <string>

namespace jags {
namespace Quenmark {

/**
 * @short Trace monitors of the finite records, "Quenmark::FiniteReadout"
 *
 * Answers a trace request for "Quenmark_finite_readout_<digits>" when the
 * model variable "Quenmark_finite_<digits>" is a single tag node. When a
 * finite sampler owns the tag's target, each retained iteration records the
 * target's finite record for every chain; otherwise it records -1, the sign
 * that another sampler took the target. Every other request is left to the
 * factories that follow.
 */
class FiniteMonitorFactory : public MonitorFactory {
public:
    explicit FiniteMonitorFactory(std::shared_ptr<FiniteOwners> owners);
    Monitor *getMonitor(std::string const &name, Range const &range, BUGSModel *model,
                        std::string const &type, std::string &message) override;
    std::string name() const override;

private:
    std::shared_ptr<FiniteOwners> owners;
};

}  // namespace Quenmark
}  // namespace jags

#endif
