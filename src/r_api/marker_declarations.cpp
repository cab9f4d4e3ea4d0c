// Every gate and block marker of a model that rjags compiled, with its
// target and, for a block marker, the factory's verdict on it, so that the
// declarations report reads the model JAGS built rather than its text.

#include "r_api/compiled_model.h"
#include "r_api/routines.h"
#include "samplers/DQMSamplerMarker.h"
#include "samplers/FactorSliceFactory.h"
#include "samplers/sampler_declarations.h"

#include <distribution/Distribution.h>
#include <graph/Node.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>

#include <string>
#include <vector>

namespace {

// Turns the gate and block markers of a compiled JAGS model into a named R list of nine parallel
// columns, one element per marker. Control enters at Quenmark_marker_declarations, which hands
// judge_markers to read_model_rows as a callback; that walks the nodes and fills one MarkerRow for
// each marker it keeps. The rows hold plain strings, flags and numbers, so the columns are built
// afterwards without touching the model's nodes again.
struct MarkerRow {
    std::string marker;
    std::string node;
    std::string target;
    bool target_is_node;
    bool target_observed;
    // Held as double so that NA can mark a gate, or a block marker whose id is not a fixed scalar.
    double block;
    std::string verdict;
    std::string reason;
    double joins;
};

std::vector<MarkerRow> judge_markers(jags::BUGSModel &model) {
    std::vector<MarkerRow> rows;
    jags::SymTab &symtab = model.symtab();
    for (jags::Node *node : model.nodes()) {
        auto *marker = dynamic_cast<jags::StochasticNode *>(node);
        if (!marker) continue;
        std::string const &name = marker->distribution()->name();
        bool const gate = name == jags::Quenmark::gate_marker_name;
        if (!gate && name != jags::Quenmark::block_marker_name) continue;
        std::vector<jags::Node const *> const &parents = marker->parents();
        // The target is read from parents[0] and the block id from parents[1], so both must exist.
        if (parents.size() < 2) continue;
        // Null when the target is not stochastic, for instance a deterministic node; the marker
        // still gets a row, with target_is_node false.
        auto *target = dynamic_cast<jags::StochasticNode *>(const_cast<jags::Node *>(parents[0]));
        MarkerRow row{name,     symtab.getName(marker), symtab.getName(parents[0]),
                      target != nullptr, target && jags::isObserved(target), R_NaReal, "", "", 0};
        jags::Node const *id = parents[1];
        // A fixed node has the same value in every chain, so chain 0 speaks for all of them.
        if (!gate && id->isFixed() && id->length() == 1) row.block = id->value(0)[0];
        if (!gate && target) {
            unsigned int number;
            jags::Quenmark::BlockVerdict const verdict = jags::Quenmark::judge_block(target, number);
            row.verdict = verdict == jags::Quenmark::BlockVerdict::valid ? "valid" : "invalid";
            row.reason = jags::Quenmark::block_verdict_reason(verdict);
            row.joins = jags::Quenmark::declared_block(target);
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

SEXP Quenmark_marker_declarations(SEXP model_pointer) {
    std::vector<MarkerRow> const rows = read_model_rows<MarkerRow>(
        model_pointer, "markers", [](jags::BUGSModel &model) { return judge_markers(model); });

    R_xlen_t const n = static_cast<R_xlen_t>(rows.size());
    // The order here fixes the indices 0 to 8 used below; a new column must change both.
    char const *names[] = {"marker", "node",   "target", "target_is_node", "target_observed",
                           "block",  "verdict", "reason", "joins",         ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, string_column(rows, &MarkerRow::marker));
    SET_VECTOR_ELT(out, 1, string_column(rows, &MarkerRow::node));
    SET_VECTOR_ELT(out, 2, string_column(rows, &MarkerRow::target));
    // Needs no PROTECT of its own, because it is stored in the protected list before anything else
    // is allocated.
    SEXP is_node = Rf_allocVector(LGLSXP, n);
    SET_VECTOR_ELT(out, 3, is_node);
    SEXP observed = Rf_allocVector(LGLSXP, n);
    SET_VECTOR_ELT(out, 4, observed);
    SEXP block = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(out, 5, block);
    SET_VECTOR_ELT(out, 6, string_column(rows, &MarkerRow::verdict));
    SET_VECTOR_ELT(out, 7, string_column(rows, &MarkerRow::reason));
    SEXP joins = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(out, 8, joins);
    for (R_xlen_t i = 0; i < n; ++i) {
        LOGICAL(is_node)[i] = rows[i].target_is_node;
        LOGICAL(observed)[i] = rows[i].target_observed;
        REAL(block)[i] = rows[i].block;
        REAL(joins)[i] = rows[i].joins;
    }
    UNPROTECT(1);
    return out;
}
