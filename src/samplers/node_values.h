#ifndef QUENMARK_NODE_VALUES_H_
#define QUENMARK_NODE_VALUES_H_

#include <graph/Node.h>
#include <graph/StochasticNode.h>

namespace jags {
namespace Quenmark {

/** Chain's value of parameter i of node, where that parameter is a scalar. */
inline double scalar_parameter(StochasticNode const *node, unsigned int i, unsigned int chain) {
    return node->parents()[i]->value(chain)[0];
}

}  // namespace Quenmark
}  // namespace jags

#endif
