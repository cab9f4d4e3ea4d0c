#ifndef QUENMARK_SAMPLED_SOURCES_H_
#define QUENMARK_SAMPLED_SOURCES_H_

#include <set>
#include <vector>

namespace jags {

class Graph;
class Node;
class StochasticNode;

namespace Quenmark {

/**
 * The unobserved stochastic nodes, other than own, that the values of
 * starts depend on through logical nodes: the nodes that could change a
 * design read off those values. False when one of them lies outside
 * graph, where no sampler of it can be seen.
 */
bool sampled_sources(std::vector<Node const *> const &starts, std::set<Node const *> const &own,
                     Graph const &graph, std::vector<StochasticNode *> &sources);

}  // namespace Quenmark
}  // namespace jags

#endif
