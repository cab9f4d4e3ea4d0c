/*
 * Walks the candidate nodes in list order, pairs each gated target with the activity its collapse
 * plan names, and builds one joint sampler per accepted pair, with no node in two pairs.
 */
#include "samplers/CollapsedGateFactory.h"

#include "samplers/CollapsedGate.h"
#include "samplers/collapsed_gate_plan.h"
#include "samplers/sampler_assembly.h"
#include "samplers/sampler_declarations.h"

#include <graph/StochasticNode.h>

#include <set>

namespace jags {
namespace Quenmark {

namespace {

char const factory_name[] = "Quenmark::CollapsedGate";

}  // namespace

CollapsedGateFactory::CollapsedGateFactory(std::shared_ptr<FiniteOwners> owners)
    : owners(std::move(owners)) {}

std::vector<Sampler *> CollapsedGateFactory::makeSamplers(std::list<StochasticNode *> const &nodes,
                                                          Graph const &graph) const {
    std::set<StochasticNode const *> const free(nodes.begin(), nodes.end());
    // Holds both halves of each pair, since a node claimed as an activity can still come up later
    // in the loop as a target.
    std::set<StochasticNode const *> taken;
    // Owned here until every pair is built, so that an error on a later one
    // frees the earlier ones.
    std::vector<std::unique_ptr<Sampler>> built;
    for (StochasticNode *target : nodes) {
        if (taken.count(target) || !has_gate_marker(target)) continue;
        CollapsePlan const plan = plan_collapse(target, graph);
        if (plan.path == CollapsePath::none) continue;
        // Were two targets to name the same activity, the first in list order would get it and the
        // second would be passed over here.
        if (!free.count(plan.activity) || taken.count(plan.activity)) continue;
        // An admitted path other than exact gets the joint move.
        built.push_back(make_collapsed_gate_sampler(target, plan.activity,
                                                     plan.path == CollapsePath::exact, graph, owners));
        taken.insert(target);
        taken.insert(plan.activity);
    }
    return hand_over(built);
}

std::string CollapsedGateFactory::name() const { return factory_name; }

}  // namespace Quenmark
}  // namespace jags
