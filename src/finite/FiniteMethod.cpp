/*
 * Draws a discrete node's value by enumerating its support: each value is set in the graph view,
 * its log full conditional read, and the results turned into cumulative weights that one uniform
 * inverts. While a monitor is attached, the same pass fills the chain's record. The owner map,
 * guarded by its mutex, ties a target to one method.
 */
#include "finite/FiniteMethod.h"

#include "numeric/double_classes.h"

#include <graph/StochasticNode.h>
#include <module/ModuleError.h>
#include <rng/RNG.h>
#include <sampler/GraphView.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace jags {
namespace Quenmark {

FiniteMethod::FiniteMethod(GraphView *view, double lower, unsigned int levels,
                           std::vector<Node const *> tags, StochasticNode const *witness,
                           std::shared_ptr<FiniteOwners> owners)
    : view(view), lower(lower), levels(levels), tags_(std::move(tags)), witness(witness),
      owners(std::move(owners)), records_(std::make_shared<FiniteRecords>()) {}

FiniteMethod::~FiniteMethod() {
    // A method refused by register_owner() must not erase the entry of the method that holds the
    // target.
    if (!registered) return;
    std::lock_guard<std::mutex> lock(owners->mutex);
    owners->owner_of.erase(target());
}

bool FiniteMethod::register_owner() {
    std::lock_guard<std::mutex> lock(owners->mutex);
    registered = owners->owner_of.emplace(target(), this).second;
    return registered;
}

StochasticNode *FiniteMethod::target() const { return view->nodes()[0]; }

// Layout: K probabilities, K log probabilities, the drawn value, the lower bound, then the witness
// if there is one. K = 3 with a witness gives 9.
unsigned int FiniteMethod::record_length() const { return 2 * levels + (witness ? 3 : 2); }

void FiniteMethod::update(unsigned int chain, RNG *rng) const {
    unsigned int const K = levels;
    FiniteRecords &shared = *records_;
    double *record = nullptr;
    if (shared.attached != 0 && chain < shared.per_chain.size() &&
        !shared.per_chain[chain].empty()) {
        record = shared.per_chain[chain].data();
    }
    if (record && witness) record[2 * K + 2] = witness->value(chain)[0];

    // Holds log densities first, then running totals of the weights: logs -1, -1, -inf become 1,
    // 2, 2.
    std::vector<double> sums(K);
    double largest = -std::numeric_limits<double>::infinity();
    for (unsigned int i = 0; i < K; ++i) {
        double const value = lower + i;
        view->setValue(&value, 1, chain);
        sums[i] = view->logFullConditional(chain);
        if (sums[i] > largest) largest = sums[i];
    }
    // Shifted by the largest term so that the exponentials cannot overflow
    // and at least one of them is exactly 1.
    double total = 0;
    for (unsigned int j = 0; j < K; ++j) {
        double const shifted = sums[j] - largest;
        double const weight = std::exp(shifted);
        total += weight;
        sums[j] = total;
        if (record) {
            record[j] = weight;
            record[K + j] = shifted;
        }
    }
    // If every log density is -inf, the shift is -inf minus -inf, so the total is NaN and stops
    // here.
    if (!quenmark::is_finite(total)) throwNodeError(target(), "Cannot normalize density");

    double const t = rng->uniform() * total;
    // The first total strictly above t skips values of zero weight: with totals 1, 1, 2 and t = 1
    // the index is 2.
    std::size_t index = std::upper_bound(sums.begin(), sums.end(), t) - sums.begin();
    if (index == K) {
        // u * S rounded up onto S: take the last value that has any weight,
        // never one of probability 0.
        index = std::lower_bound(sums.begin(), sums.end(), total) - sums.begin();
    }
    double const drawn = lower + index;
    // The enumeration left the node at its highest value, so the draw has to be written back.
    view->setValue(&drawn, 1, chain);

    if (record) {
        double const log_total = std::log(total);
        for (unsigned int i = 0; i < K; ++i) {
            record[i] /= total;
            record[K + i] -= log_total;
        }
        record[2 * K] = drawn;
        record[2 * K + 1] = lower;
    }
}

}  // namespace Quenmark
}  // namespace jags
