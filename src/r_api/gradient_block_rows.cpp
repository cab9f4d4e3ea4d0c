/*
 * Tells whether the gradient move draws the rest of a block and, in some cases, why not.
 * judge_rest_move goes by the sampler that JAGS lists for the first member. It then looks for a
 * fallback if that is the gradient block, or for a switched-off factory and after that a refusal
 * if it is the factor slice.
 */
#include "r_api/gradient_block_rows.h"

#include "samplers/GradientBlock.h"
#include "samplers/GradientBlockFactory.h"

#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <model/Model.h>

#include <algorithm>

namespace {

char const gradient_name[] = "Quenmark::GradientBlock";
char const slice_name[] = "Quenmark::FactorSlice";

std::string sampler_of(jags::BUGSModel &model, std::string const &node) {
    std::vector<std::vector<std::string>> names;
    model.samplerNames(names);
    for (auto const &sampler : names) {
        // The first entry is the sampler's name and the nodes follow it, so the search starts one
        // further on.
        if (std::find(sampler.begin() + 1, sampler.end(), node) != sampler.end()) return sampler[0];
    }
    return "";
}

bool switched_on() {
    for (auto const &entry : jags::Model::samplerFactories()) {
        if (entry.first == jags::Quenmark::gradient_block_factory()) return entry.second;
    }
    return false;
}

}  // namespace

RestMove judge_rest_move(jags::BUGSModel &model, jags::Graph const &graph,
                         std::vector<jags::StochasticNode *> const &rest) {
    // Must precede the use of rest[0], which an empty rest does not have.
    if (rest.size() < 2) return {"rest", ""};
    std::string const sampler = sampler_of(model, model.symtab().getName(rest[0]));
    if (sampler == gradient_name) {
        std::string const fallback = jags::Quenmark::gradient_block_fallback(rest[0]);
        if (fallback.empty()) return {"gradient", ""};
        return {"rest", "the gradient move fell back to the factor slice: " + fallback};
    }
    if (sampler != slice_name) return {"rest", ""};
    if (!switched_on()) return {"rest", "the factory Quenmark::GradientBlock is switched off"};
    // If this stays null, the message carries the refusal with no node name in front.
    jags::Node const *culprit = nullptr;
    std::string const refusal = jags::Quenmark::gradient_block_refusal(rest, graph, &culprit);
    std::string const where = culprit ? model.symtab().getName(culprit) + ": " : "";
    return {"rest", "no gradient move: " + where + refusal};
}
