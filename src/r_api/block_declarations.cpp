// The declared blocks of a model that rjags compiled, split as the block
// samplers split them, so that R can say which move each member got and
// why.

#include "r_api/compiled_model.h"
#include "r_api/gradient_block_rows.h"
#include "r_api/routines.h"
#include "samplers/FactorSliceFactory.h"
#include "samplers/collapsed_block_plan.h"

#include <graph/Graph.h>
#include <graph/Node.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>

#include <list>
#include <set>
#include <string>
#include <vector>

namespace {

struct BlockRow {
    std::string node;
    double block;
    // "rest" is provisional: judge_blocks replaces it with the move that judge_rest_move returns
    // for the block.
    std::string move;  // "exact", "precision", "collapsed", "gradient" or "rest"
    std::string reason;
};

// Gives one row per member of each declared block, in block order. A block is planned first, which
// sorts its members into the normal part, the precision and the collapsed ones; whatever is left
// over is then judged together. The rows are written with the plan's answer, and a second pass
// fills in the verdict on the rest.
std::vector<BlockRow> judge_blocks(jags::BUGSModel &model) {
    std::vector<BlockRow> rows;
    jags::SymTab &symtab = model.symtab();
    jags::Graph graph;
    // The graph takes every node of the model and must be complete before the planning and judging
    // below read it.
    for (jags::Node *node : model.nodes()) graph.insert(node);
    std::list<jags::StochasticNode *> unobserved;
    for (jags::Node *node : model.nodes()) {
        auto *stochastic = dynamic_cast<jags::StochasticNode *>(node);
        if (stochastic && !jags::isObserved(stochastic)) unobserved.push_back(stochastic);
    }
    for (auto const &block : jags::Quenmark::declared_blocks(unobserved)) {
        jags::Quenmark::CollapsedBlockPlan const collapsed =
            jags::Quenmark::plan_collapsed_block(block.second, graph);
        jags::Quenmark::GaussianBlockPlan const &plan = collapsed.part;
        std::set<jags::StochasticNode const *> normal(plan.gaussian.begin(), plan.gaussian.end());
        std::set<jags::StochasticNode const *> moved(collapsed.rests.begin(), collapsed.rests.end());
        std::vector<jags::StochasticNode *> rest;
        for (jags::StochasticNode *member : block.second) {
            if (normal.count(member) == 0 && member != plan.precision && moved.count(member) == 0) {
                rest.push_back(member);
            }
        }
        // The leftover members are judged as one group, so they all share a single move and
        // reason.
        RestMove const rest_move = judge_rest_move(model, graph, rest);
        // Marks where this block's rows begin, so that the second pass leaves the rows of earlier
        // blocks alone.
        std::size_t const first_row = rows.size();
        for (jags::StochasticNode const *member : block.second) {
            auto const why = plan.reasons.find(member);
            std::string reason = why == plan.reasons.end() ? "" : why->second;
            // The reason against collapsing concerns the whole block, but it is reported only on
            // members outside the normal part.
            if (!collapsed.reason.empty() && !normal.count(member)) {
                reason += "; it cannot move with the normal part integrated out: " + collapsed.reason;
            }
            // The tests run in order, so a member of the normal part is "exact" whatever else it
            // might match.
            rows.push_back({symtab.getName(member), static_cast<double>(block.first),
                            normal.count(member)          ? "exact"
                            : member == plan.precision   ? "precision"
                            : moved.count(member)        ? "collapsed"
                                                         : "rest",
                            reason});
        }
        for (std::size_t i = first_row; i < rows.size(); ++i) {
            if (rows[i].move != "rest") continue;
            rows[i].move = rest_move.move;
            if (rest_move.reason.empty()) continue;
            // The separator appears only between two reasons: "a" and "b" give "a; b", while an
            // empty first reason gives just "b".
            rows[i].reason += (rows[i].reason.empty() ? "" : "; ") + rest_move.reason;
        }
    }
    return rows;
}

}  // namespace

// Returns a named list of four parallel columns, one element per row. A console without a model
// gives columns of length zero, and an exception while judging becomes an R error inside
// read_model_rows.
SEXP Quenmark_block_declarations(SEXP model_pointer) {
    std::vector<BlockRow> const rows = read_model_rows<BlockRow>(
        model_pointer, "blocks", [](jags::BUGSModel &model) { return judge_blocks(model); });

    R_xlen_t const n = static_cast<R_xlen_t>(rows.size());
    // The empty string ends the list of names for Rf_mkNamed. The order here fixes the positions
    // used by SET_VECTOR_ELT below.
    char const *names[] = {"node", "block", "move", "reason", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SEXP node = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP block = PROTECT(Rf_allocVector(REALSXP, n));
    SEXP move = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP why = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        SET_STRING_ELT(node, i, Rf_mkChar(rows[i].node.c_str()));
        REAL(block)[i] = rows[i].block;
        SET_STRING_ELT(move, i, Rf_mkChar(rows[i].move.c_str()));
        SET_STRING_ELT(why, i, Rf_mkChar(rows[i].reason.c_str()));
    }
    SET_VECTOR_ELT(out, 0, node);
    SET_VECTOR_ELT(out, 1, block);
    SET_VECTOR_ELT(out, 2, move);
    SET_VECTOR_ELT(out, 3, why);
    UNPROTECT(5);
    return out;
}
