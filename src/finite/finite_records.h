#ifndef QUENMARK_FINITE_RECORDS_H_
#define QUENMARK_FINITE_RECORDS_H_

#include <map>
#include <mutex>
#include <vector>

namespace jags {

class Node;

namespace Quenmark {

class FiniteMethod;

/**
 * The finite records of one target, one per chain, each
 *   [p(lower), ..., p(lower + K - 1), log p(lower), ..., log p(lower + K - 1),
 *    value drawn, lower, (witness value)]
 * of D = 2K + 2 doubles, or 2K + 3 with a witness. Shared by the method that
 * writes them and the monitors that read them, so that neither can outlive
 * the storage the other uses, whichever of them goes first.
 */
struct FiniteRecords {
    std::vector<std::vector<double>> per_chain;  // empty while no monitor reads them
    int attached = 0;                            // monitors reading them
};

/** Which finite method samples which target: one entry per target. */
struct FiniteOwners {
    std::mutex mutex;
    std::map<Node const *, FiniteMethod const *> owner_of;
};

}  // namespace Quenmark
}  // namespace jags

#endif
