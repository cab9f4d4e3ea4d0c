/*
 * Picks the scalar nodes that have a gate and gives each one a sampler of its own. The filter in
 * makeSamplers settles which nodes qualify; make_sampler then wraps the node in a one-node view
 * and binds its activity into the maker that assemble_sampler uses for the chains. Ownership
 * passes to the caller only at the end, through hand_over.
 */
#include "samplers/GatedSliceFactory.h"

#include "samplers/GatedSlice.h"
#include "samplers/sampler_assembly.h"
#include "samplers/sampler_declarations.h"

#include <graph/StochasticNode.h>
#include <sampler/GraphView.h>

#include <memory>

namespace jags {
namespace Quenmark {

namespace {

char const sampler_name[] = "Quenmark::GatedSlice";

std::unique_ptr<Sampler> make_sampler(StochasticNode *node, Node const *activity,
                                      Graph const &graph) {
    auto make_method = [activity](GraphView *view, unsigned int chain) {
        return make_gated_slice_method(view, chain, activity);
    };
    return assemble_sampler(std::unique_ptr<GraphView>(new GraphView(
                                std::vector<StochasticNode *>{node}, graph, false)),
                            sampler_name, make_method);
}

}  // namespace

std::vector<Sampler *> GatedSliceFactory::makeSamplers(std::list<StochasticNode *> const &nodes,
                                                       Graph const &graph) const {
    // Samplers stay owned here until every node has been handled, so that an
    // error on a later node (checkFinite, for one) frees the earlier ones.
    std::vector<std::unique_ptr<Sampler>> built;
    for (StochasticNode *node : nodes) {
        // The update method reads and writes one real value, so vectors and discrete nodes are
        // passed over, as are nodes with no degrees of freedom, which leave nothing to sample.
        if (node->length() != 1 || node->isDiscreteValued() || node->df() == 0) continue;
        Node const *activity = gate_activity(node);
        if (!activity) continue;
        built.push_back(make_sampler(node, activity, graph));
    }
    return hand_over(built);
}

std::string GatedSliceFactory::name() const { return sampler_name; }

GatedSliceFactory *gated_slice_factory() {
    static GatedSliceFactory factory;
    return &factory;
}

}  // namespace Quenmark
}  // namespace jags
