/*
 * Collects the sampled stochastic nodes behind a set of starting nodes by walking up through
 * logical nodes, expanding each node once.
 */
#include "samplers/sampled_sources.h"

#include <graph/Graph.h>
#include <graph/Node.h>
#include <graph/StochasticNode.h>

namespace jags {
namespace Quenmark {

bool sampled_sources(std::vector<Node const *> const &starts, std::set<Node const *> const &own,
                     Graph const &graph, std::vector<StochasticNode *> &sources) {
    std::set<Node const *> visited;
    std::vector<Node const *> stack(starts);
    while (!stack.empty()) {
        Node const *node = stack.back();
        stack.pop_back();
        // Own nodes are dropped before their type matters, so nothing above them is searched.
        if (!visited.insert(node).second || node->isFixed() || own.count(node)) continue;
        if (auto const *stochastic = dynamic_cast<StochasticNode const *>(node)) {
            if (isObserved(stochastic)) continue;
            auto *sampled = const_cast<StochasticNode *>(stochastic);
            // On false, sources keeps what was found so far; it is appended to and never cleared
            // here.
            if (!graph.contains(sampled)) return false;
            sources.push_back(sampled);
            continue;
        }
        for (Node const *parent : node->parents()) stack.push_back(parent);
    }
    return true;
}

}  // namespace Quenmark
}  // namespace jags
