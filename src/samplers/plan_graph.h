#ifndef QUENMARK_PLAN_GRAPH_H_
#define QUENMARK_PLAN_GRAPH_H_

// Questions the block plans ask of the graph before any sampler exists.

#include <memory>
#include <vector>

namespace jags {

class Graph;
class GraphView;
class Node;
class StochasticNode;

namespace Quenmark {

/** Whether node's value moves with other's when everything else stays:
 *  other is node itself or reached from it through logical nodes only
 *  (another stochastic node in between holds its value in a conditional). */
bool moves_with(Node const *node, Node const *other);

/** A view of nodes in graph, or null where JAGS cannot make one (a node
 *  outside the graph, say), so that a plan can decline instead of failing. */
std::unique_ptr<GraphView> view_or_null(std::vector<StochasticNode *> const &nodes,
                                        Graph const &graph);

}  // namespace Quenmark
}  // namespace jags

#endif
