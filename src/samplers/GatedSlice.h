#ifndef QUENMARK_GATED_SLICE_H_
#define QUENMARK_GATED_SLICE_H_

#include <memory>

namespace jags {

class GraphView;
class MutableSampleMethod;
class Node;

namespace Quenmark {

/**
 * The gated slice update of the view's one node for one chain. While
 * activity is not 0 the node gets a stepping-out slice update on its full
 * conditional; while it is 0 the model must ignore the node, which is then
 * redrawn from its prior. During adaptation each closed-gate redraw verifies
 * that the likelihood is unchanged. Samplers that move a gated node as part
 * of a larger update use it too.
 */
std::unique_ptr<MutableSampleMethod> make_gated_slice_method(GraphView *view, unsigned int chain,
                                                             Node const *activity);

}  // namespace Quenmark
}  // namespace jags

#endif
