/*
 * Searches a node's parents with an explicit stack to tell whether its value moves with another
 * node's, and builds a GraphView whose construction errors come back as null.
 */
#include "samplers/plan_graph.h"

#include <graph/Node.h>
#include <graph/StochasticNode.h>
#include <sampler/GraphView.h>

#include <exception>
#include <set>

namespace jags {
namespace Quenmark {

bool moves_with(Node const *node, Node const *other) {
    std::vector<Node const *> stack{node};
    std::set<Node const *> visited;
    while (!stack.empty()) {
        Node const *p = stack.back();
        stack.pop_back();
        if (p == other) return true;
        if (!visited.insert(p).second) continue;
        // Tested after the comparison, so a stochastic other is still found; a stochastic start
        // stops here too, without a look at its parents.
        if (dynamic_cast<StochasticNode const *>(p)) continue;
        for (Node const *parent : p->parents()) stack.push_back(parent);
    }
    return false;
}

std::unique_ptr<GraphView> view_or_null(std::vector<StochasticNode *> const &nodes,
                                        Graph const &graph) {
    try {
        return std::unique_ptr<GraphView>(new GraphView(nodes, graph, true));
    } catch (std::exception const &) {
        return nullptr;
    }
}

}  // namespace Quenmark
}  // namespace jags
