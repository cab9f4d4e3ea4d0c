// The gate declarations of a model that rjags compiled, judged as the gated
// sampler judges them, so that R can say why a gate was not taken.

#include "r_api/compiled_model.h"
#include "r_api/routines.h"
#include "samplers/collapsed_gate_plan.h"
#include "samplers/sampler_declarations.h"
#include "samplers/selection_plan.h"

#include <graph/Graph.h>
#include <graph/Node.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>

#include <list>
#include <set>
#include <string>
#include <vector>

namespace {

// One row per judged gate. judge_gates fills it by position in a braced list, so the fields here
// and the values there must keep the same order; since each is a string, a swap would compile
// unnoticed.
struct GateRow {
    std::string target;
    std::string verdict;
    std::string reason;
    std::string activity;
    std::string witness;
    std::string pairing;
    std::string pairing_reason;
    std::string selection;
};

char const *path_code(jags::Quenmark::CollapsePath path) {
    switch (path) {
    case jags::Quenmark::CollapsePath::exact: return "exact";
    case jags::Quenmark::CollapsePath::joint_move: return "joint_move";
    case jags::Quenmark::CollapsePath::none: return "none";
    }
    return "";
}

// The texts are the codes that R receives. As in path_code there is no default label, so a value
// outside the cases gives an empty string.
char const *verdict_code(jags::Quenmark::GateVerdict verdict) {
    using jags::Quenmark::GateVerdict;
    switch (verdict) {
    case GateVerdict::valid: return "valid";
    case GateVerdict::no_marker: return "no_marker";
    case GateVerdict::several_markers: return "several_markers";
    case GateVerdict::marker_not_zero_data: return "marker_not_zero_data";
    case GateVerdict::activity_not_scalar: return "activity_not_scalar";
    case GateVerdict::activity_fixed: return "activity_fixed";
    case GateVerdict::activity_depends_on_target: return "activity_depends_on_target";
    case GateVerdict::activity_is_ancestor: return "activity_is_ancestor";
    case GateVerdict::target_seen_when_closed: return "target_seen_when_closed";
    }
    return "";
}

// Plans the selection once for the whole model, then walks the nodes again and adds one row for
// each stochastic node with a gate marker. The graph must be complete before plan_selection and
// plan_collapse read it.
std::vector<GateRow> judge_gates(jags::BUGSModel &model) {
    std::vector<GateRow> rows;
    jags::SymTab &symtab = model.symtab();
    // How each pair would be drawn, judged on the whole model: the runner
    // compares it with the samplers JAGS chose.
    jags::Graph graph;
    for (jags::Node *node : model.nodes()) graph.insert(node);
    // And which pairs would be drawn together with every coefficient
    // integrated out: "taken", or why not.
    std::list<jags::StochasticNode *> unobserved;
    for (jags::Node *node : model.nodes()) {
        auto *stochastic = dynamic_cast<jags::StochasticNode *>(node);
        if (stochastic && !jags::isObserved(stochastic)) unobserved.push_back(stochastic);
    }
    jags::Quenmark::SelectionPlan const selection = jags::Quenmark::plan_selection(unobserved, graph);
    // Flattens the groups into one set, so that the last loop can test a target's membership
    // without searching group by group.
    std::set<jags::Node const *> grouped;
    for (auto const &group : selection.groups) grouped.insert(group.targets.begin(), group.targets.end());
    // A null activity or witness becomes an empty string instead of reaching getName.
    auto name_of = [&symtab](jags::Node const *node) {
        return node ? symtab.getName(node) : std::string();
    };
    for (jags::Node *node : model.nodes()) {
        auto *target = dynamic_cast<jags::StochasticNode *>(node);
        if (!target || !jags::Quenmark::has_gate_marker(target)) continue;
        jags::Quenmark::GateJudgement const judgement = jags::Quenmark::judge_gate(target);
        std::string verdict = verdict_code(judgement.verdict);
        std::string reason = jags::Quenmark::gate_verdict_reason(judgement.verdict);
        // The gated sampler's own demands on the target, after the gate's.
        if (judgement.verdict == jags::Quenmark::GateVerdict::valid &&
            (target->length() != 1 || target->isDiscreteValued() || target->df() == 0)) {
            // Replaces both code and reason, and only for a gate judged valid, so an earlier
            // failure is kept. A valid gate on a target of length 3, for instance, ends as
            // target_not_scalar_continuous.
            verdict = "target_not_scalar_continuous";
            reason = "the target is not a scalar continuous stochastic node";
        }
        // Worked out whatever the verdict, so the pairing columns are filled from the plan even
        // when the gate was refused.
        jags::Quenmark::CollapsePlan const plan = jags::Quenmark::plan_collapse(target, graph);
        auto const why = selection.reasons.find(target);
        // Membership in a group wins over a recorded reason. A target with neither gets an empty
        // selection, and the end() test keeps the iterator from being read in that case.
        std::string const selected =
            grouped.count(target) ? "taken" : why != selection.reasons.end() ? why->second : "";
        rows.push_back({name_of(target), verdict, reason, name_of(judgement.activity),
                        name_of(judgement.witness), path_code(plan.path), plan.reason, selected});
    }
    return rows;
}

}  // namespace

SEXP Quenmark_gate_declarations(SEXP model_pointer) {
    std::vector<GateRow> const rows = read_model_rows<GateRow>(
        model_pointer, "gates", [](jags::BUGSModel &model) { return judge_gates(model); });

    // Eight names and then an empty string, at which Rf_mkNamed stops counting; the indices 0 to 7
    // below depend on this order.
    char const *names[] = {"target", "verdict", "reason", "activity", "witness", "pairing",
                           "pairing_reason", "selection", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, string_column(rows, &GateRow::target));
    SET_VECTOR_ELT(out, 1, string_column(rows, &GateRow::verdict));
    SET_VECTOR_ELT(out, 2, string_column(rows, &GateRow::reason));
    SET_VECTOR_ELT(out, 3, string_column(rows, &GateRow::activity));
    SET_VECTOR_ELT(out, 4, string_column(rows, &GateRow::witness));
    SET_VECTOR_ELT(out, 5, string_column(rows, &GateRow::pairing));
    SET_VECTOR_ELT(out, 6, string_column(rows, &GateRow::pairing_reason));
    SET_VECTOR_ELT(out, 7, string_column(rows, &GateRow::selection));
    UNPROTECT(1);
    return out;
}
