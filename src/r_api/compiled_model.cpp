/*
 * Turns the pointer rjags hands to R into the JAGS model behind it, and collects the nodes that
 * bear on observed data by walking from each observed node up through its parents.
 */
#include "r_api/compiled_model.h"

#include <Console.h>
#include <graph/Graph.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>

#include <vector>

jags::BUGSModel *read_compiled_model(SEXP model_pointer) {
    // rjags hands out its console as an external pointer with this tag.
    if (TYPEOF(model_pointer) != EXTPTRSXP ||
        R_ExternalPtrTag(model_pointer) != Rf_install("JAGS_CONSOLE_TAG")) {
        Rf_error("'model' must be a model compiled by rjags.");
    }
    auto *console = static_cast<jags::Console *>(R_ExternalPtrAddr(model_pointer));
    // An external pointer restored from a saved R session has a null address.
    if (!console) Rf_error("The JAGS model must be recompiled.");
    return const_cast<jags::BUGSModel *>(console->model());
}

void insert_informative_nodes(jags::BUGSModel &model, jags::Graph &graph) {
    std::vector<jags::Node const *> stack;
    for (jags::Node *node : model.nodes()) {
        auto *stochastic = dynamic_cast<jags::StochasticNode *>(node);
        if (stochastic && jags::isObserved(stochastic)) stack.push_back(node);
    }
    while (!stack.empty()) {
        jags::Node *node = const_cast<jags::Node *>(stack.back());
        stack.pop_back();
        // Nodes can share ancestors; skipping those already inserted expands each node's parents
        // only once.
        if (graph.contains(node)) continue;
        graph.insert(node);
        for (jags::Node const *parent : node->parents()) stack.push_back(parent);
    }
}
