#include "samplers/FactorSliceFactory.h"

#include "numeric/double_classes.h"
#include "samplers/DQMSamplerMarker.h"
#include "samplers/FactorSlice.h"
#include "samplers/sampler_assembly.h"
#include "samplers/sampler_declarations.h"

#include <distribution/Distribution.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <module/ModuleError.h>
#include <sampler/GraphView.h>

#include <map>
#include <memory>
#include <iterator>
#include <set>

namespace jags {
namespace Quenmark {

namespace {

using factor_slice::Coordinate;
using sampler_declarations::markers_of;

char const sampler_name[] = "Quenmark::FactorSlice";
char const lkj_name[] = "dqm_lkj_cpc";

char const too_wide_message[] =
    "Factor slice sampler: the support bounds of this node are too wide for the sampler's scale "
    "(their difference exceeds the largest double); declare the block without this node";

bool is_continuous_with_fixed_support(StochasticNode *node) {
    return !node->isDiscreteValued() && node->df() != 0 && isSupportFixed(node);
}

bool has_gate(StochasticNode *node) { return !markers_of(node, gate_marker_name).empty(); }

// An LKJ node is taken whole, one coordinate per partial correlation.
bool is_lkj_candidate(StochasticNode *node) {
    return node->distribution()->name() == lkj_name && is_continuous_with_fixed_support(node) &&
           !has_gate(node);
}

}  // namespace

unsigned int declared_block(StochasticNode *node) {
    // An LKJ node joins a block whole, through a marker on one element; the
    // method moves it on the logit scale of every value, as when alone.
    if (node->length() != 1) {
        return is_lkj_candidate(node) ? sampler_declarations::element_block_id(node) : 0;
    }
    if (!is_continuous_with_fixed_support(node) || has_gate(node)) return 0;
    unsigned int const block = sampler_declarations::block_id(node);
    if (block == 0) return 0;
    double lower, upper;
    node->support(&lower, &upper, 1, 0);
    return upper > lower ? block : 0;  // a NaN bound fails too
}

bool block_still_whole(unsigned int id, std::vector<StochasticNode *> const &members,
                       Graph const &graph) {
    std::size_t in_graph = 0;
    for (Node *node : graph) {
        auto *stochastic = dynamic_cast<StochasticNode *>(node);
        if (stochastic && !isObserved(stochastic) && declared_block(stochastic) == id) ++in_graph;
    }
    return in_graph == members.size();
}

std::map<unsigned int, std::vector<StochasticNode *>> declared_blocks(
    std::list<StochasticNode *> const &nodes) {
    std::map<unsigned int, std::vector<StochasticNode *>> blocks;
    for (StochasticNode *node : nodes) {
        unsigned int const block = declared_block(node);
        if (block != 0) blocks[block].push_back(node);
    }
    // A block of one gains nothing over JAGS's own samplers.
    for (auto it = blocks.begin(); it != blocks.end();) {
        it = it->second.size() < 2 ? blocks.erase(it) : std::next(it);
    }
    return blocks;
}

namespace {

std::unique_ptr<Sampler> make_sampler(std::vector<StochasticNode *> const &nodes,
                                      Graph const &graph) {
    auto make_method = [](GraphView *view, unsigned int chain) {
        return std::unique_ptr<FactorSlice>(new FactorSlice(view, chain));
    };
    auto check_widths = [](FactorSlice const &method) {
        std::vector<Coordinate> const &coordinates = method.coordinates();
        for (unsigned int k = 0; k < coordinates.size(); ++k) {
            Coordinate const &coordinate = coordinates[k];
            if (coordinate.kind == Coordinate::interval &&
                !quenmark::is_finite(coordinate.upper - coordinate.lower)) {
                throwNodeError(method.node_of(k), too_wide_message);
            }
        }
    };
    // Multilevel: block members may be stochastic parents of one another.
    return assemble_sampler(
        std::unique_ptr<GraphView>(new GraphView(nodes, graph, true)), sampler_name, make_method,
        InitialValues::checked, check_widths);
}

}  // namespace

std::vector<Sampler *> FactorSliceFactory::makeSamplers(std::list<StochasticNode *> const &nodes,
                                                        Graph const &graph) const {
    std::map<unsigned int, std::vector<StochasticNode *>> const blocks = declared_blocks(nodes);

    // Samplers stay owned here until every one is built, so that an error in
    // a later block (checkFinite, the width check) frees the earlier ones.
    std::vector<std::unique_ptr<Sampler>> built;
    std::set<StochasticNode const *> claimed;
    for (auto const &block : blocks) {
        built.push_back(make_sampler(block.second, graph));
        claimed.insert(block.second.begin(), block.second.end());
    }
    // JAGS's box-shaped multivariate slicer proposes outside (0, 1) and sets
    // such values before it evaluates them; transforms downstream then see a
    // correlation of +-1. Moving on the logit scale keeps every value inside.
    for (StochasticNode *node : nodes) {
        if (claimed.count(node) == 0 && is_lkj_candidate(node)) {
            built.push_back(make_sampler({node}, graph));
        }
    }

    return hand_over(built);
}

std::string FactorSliceFactory::name() const { return sampler_name; }

FactorSliceFactory *factor_slice_factory() {
    static FactorSliceFactory factory;
    return &factory;
}

}  // namespace Quenmark
}  // namespace jags
