/*
 * Decides which discrete nodes are sampled by exact enumeration and builds the sampler for them. A
 * node offered to makeSamplers passes through judge_finite_target, which gathers its tags, settles
 * their common witness and turns the support into a lower end and a level count. Those results go
 * straight into a FiniteMethod, which must enter the shared owner map before a sampler wraps it,
 * because the monitor factory finds a target's records through that map. A refused node gets no
 * sampler here.
 */
#include "finite/FiniteSamplerFactory.h"

#include "finite/FiniteMethod.h"
#include "finite/FiniteTag.h"
#include "numeric/double_classes.h"

#include <distribution/Distribution.h>
#include <graph/DeterministicNode.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <model/Model.h>
#include <sampler/GraphView.h>
#include <sampler/ImmutableSampler.h>

#include <cmath>
#include <stdexcept>

namespace jags {
namespace Quenmark {

namespace {

char const sampler_name[] = "Quenmark::Finite";
char const base_finite_name[] = "base::Finite";

// Above this many support values a record would exceed the largest int.
constexpr double max_levels = 1073741822.0;

// A null witness is ambiguous by itself: it stands for no tags at all as well as for tags with a
// single parent, so callers test nodes for emptiness first.
struct Tags {
    std::vector<Node const *> nodes;
    StochasticNode const *witness = nullptr;
};

// The target's tag nodes; false when its tags disagree on the witness.
bool collect_tags(StochasticNode *target, Graph const &graph, Tags &tags) {
    for (DeterministicNode *child : *target->deterministicChildren()) {
        // A tag is a leaf outside the sampling graph: nothing in the model
        // may depend on it.
        if (graph.contains(child)) continue;
        if (!child->stochasticChildren()->empty() || !child->deterministicChildren()->empty()) {
            continue;
        }
        std::vector<Node const *> const &parents = child->parents();
        if (parents.empty() || parents[0] != target || !is_finite_tag(child)) continue;
        StochasticNode const *witness = nullptr;
        if (parents.size() == 2) {
            // An unusable second parent drops this tag alone and does not count as a disagreement.
            witness = usable_finite_witness(parents[1], graph);
            if (!witness) continue;
        }
        // The first accepted tag fixes the witness, null included, so a one-parent tag beside a
        // two-parent tag makes the collection fail.
        if (tags.nodes.empty()) {
            tags.witness = witness;
        } else if (witness != tags.witness) {
            return false;
        }
        tags.nodes.push_back(child);
    }
    return true;
}

// The lowest support value a target of this distribution must have.
bool expected_lower(StochasticNode const *node, double &lower) {
    std::string const &name = node->distribution()->name();
    if (name == "dbern") {
        lower = 0;
    } else if (name == "dcat") {
        lower = 1;
    } else {
        return false;
    }
    return true;
}

}  // namespace

StochasticNode const *usable_finite_witness(Node const *candidate, Graph const &graph) {
    StochasticNode const *w = dynamic_cast<StochasticNode const *>(candidate);
    if (!w || w->length() != 1 || w->isDiscreteValued() || !graph.contains(w)) return nullptr;
    return w;
}

// On a refusal tags stays empty and witness null, but lower may already have been written, so
// callers must read the outputs only on taken.
FiniteVerdict judge_finite_target(StochasticNode *node, Graph const &graph,
                                  std::vector<Node const *> &tags, StochasticNode const *&witness,
                                  double &lower, unsigned int &levels) {
    tags.clear();
    witness = nullptr;
    if (node->length() != 1 || !node->isDiscreteValued() || node->df() == 0) {
        return FiniteVerdict::not_scalar_discrete;
    }
    if (!expected_lower(node, lower)) return FiniteVerdict::wrong_distribution;
    Tags found;
    if (!collect_tags(node, graph, found)) return FiniteVerdict::witnesses_disagree;
    if (found.nodes.empty()) return FiniteVerdict::no_usable_tag;
    // The bounds are read once, from chain 0, and then kept by the sampler for every chain, which
    // is valid only if the support cannot change with the parents.
    if (!isSupportFixed(node)) return FiniteVerdict::support_not_fixed;
    double lo, hi;
    node->support(&lo, &hi, 1, 0);
    // Testing the negation of the whole condition also refuses NaN bounds, since comparisons with
    // NaN are false. A dcat node with support 1 to 4 gives 4 - 1 + 1 = 4 levels, and the size
    // limit keeps the later cast in range.
    if (!(lo == lower && quenmark::is_finite(hi) && quenmark::is_whole_number(hi) && lo <= hi &&
          hi - lo < max_levels)) {
        return FiniteVerdict::support_not_finite;
    }
    tags = found.nodes;
    witness = found.witness;
    levels = static_cast<unsigned int>(hi - lo + 1);
    return FiniteVerdict::taken;
}

// The outputs are filled even when the result is false; they then hold the tags gathered before
// the clash.
bool collect_finite_tags(StochasticNode *target, Graph const &graph,
                         std::vector<Node const *> &tags, StochasticNode const *&witness) {
    Tags found;
    bool const agree = collect_tags(target, graph, found);
    tags = found.nodes;
    witness = found.witness;
    return agree;
}

SamplerFactoryList::iterator base_finite_entry(SamplerFactoryList &list) {
    SamplerFactoryList::iterator found = list.end();
    for (auto p = list.begin(); p != list.end(); ++p) {
        if (p->first->name() != base_finite_name) continue;
        if (found != list.end()) return list.end();  // two of them: no place to stand
        if (!p->second) return list.end();
        found = p;
    }
    return found;
}

FiniteSamplerFactory::FiniteSamplerFactory(std::shared_ptr<FiniteOwners> owners)
    : owners(std::move(owners)) {}

std::string FiniteSamplerFactory::name() const { return sampler_name; }

std::vector<Sampler *> FiniteSamplerFactory::makeSamplers(std::list<StochasticNode *> const &nodes,
                                                          Graph const &graph) const {
    SamplerFactoryList &factories = Model::samplerFactories();
    auto const base = base_finite_entry(factories);
    // The test against begin must precede std::prev, which has no valid result there.
    if (base == factories.end() || base == factories.begin() || std::prev(base)->first != this) {
        return {};
    }

    for (StochasticNode *node : nodes) {
        std::vector<Node const *> tags;
        StochasticNode const *witness;
        double lo;
        unsigned int levels;
        if (judge_finite_target(node, graph, tags, witness, lo, levels) != FiniteVerdict::taken) {
            continue;
        }

        std::unique_ptr<GraphView> view(
            new GraphView(std::vector<StochasticNode *>{node}, graph, false));
        std::unique_ptr<FiniteMethod> method(
            new FiniteMethod(view.get(), lo, levels, tags, witness, owners));
        // If registration is refused, the throw destroys the method before the view it points to,
        // as they were declared in the opposite order.
        if (!method->register_owner()) {
            throw std::logic_error("Two finite samplers own the same Quenmark target");
        }
        Sampler *sampler = new ImmutableSampler(view.get(), method.get(), sampler_name);
        // The sampler now owns the view and the method.
        view.release();
        method.release();
        return {sampler};
    }
    return {};
}

}  // namespace Quenmark
}  // namespace jags
