// The finite tags of a model that rjags compiled, judged as the finite
// sampler factory judges their targets, so that R can say why a readout has
// no sampler behind it.

#include "finite/FiniteSamplerFactory.h"
#include "finite/FiniteTag.h"
#include "r_api/compiled_model.h"
#include "r_api/routines.h"

#include <distribution/Distribution.h>
#include <graph/DeterministicNode.h>
#include <graph/Graph.h>
#include <graph/LogicalNode.h>
#include <graph/Node.h>
#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>

#include <set>
#include <string>
#include <vector>

namespace {

// One row of the result. An empty witness means that the tag names none, and an empty reason goes
// with the verdict "qualifies".
struct TagRow {
    std::string tag;
    std::string target;
    std::string witness;
    std::string verdict;
    std::string reason;
};

std::string quoted(std::string const &name) { return "'" + name + "'"; }

// Why a witness a tag names cannot serve, or "" when it can.
std::string witness_problem(jags::Node const *witness, jags::Graph const &graph,
                            std::string const &name) {
    // The cast comes first because the tests below read through w, which is null for any other
    // kind of node. The first failure is the one reported: a discrete vector is called not scalar.
    auto const *w = dynamic_cast<jags::StochasticNode const *>(witness);
    if (!w) return "its witness " + name + " is not a stochastic node.";
    if (w->length() != 1) return "its witness " + name + " is not a scalar node.";
    if (w->isDiscreteValued()) {
        return "its witness " + name + " follows " + w->distribution()->name() +
               "; a witness must be continuous.";
    }
    if (!graph.contains(w)) {
        return "its witness " + name +
               " has no observed descendant, so it lies outside the graph that JAGS samples.";
    }
    return "";
}

// "'tag': 'w'; 'other': none" for the tags of target that could serve.
std::string named_witnesses(jags::StochasticNode *target, jags::Graph const &graph,
                            jags::SymTab &symtab) {
    std::string out;
    for (jags::DeterministicNode *child : *target->deterministicChildren()) {
        std::vector<jags::Node const *> const &parents = child->parents();
        // A child is kept only if it is a finite tag, a leaf, outside the sampling graph, and has
        // target as its first parent. A tag that reads target as its witness is thereby passed
        // over.
        if (graph.contains(child) || !child->stochasticChildren()->empty() ||
            !child->deterministicChildren()->empty() || parents[0] != target ||
            !jags::Quenmark::is_finite_tag(child)) {
            continue;
        }
        if (parents.size() == 2 && !jags::Quenmark::usable_finite_witness(parents[1], graph)) {
            continue;
        }
        if (!out.empty()) out += "; ";
        out += quoted(symtab.getName(child)) + ": " +
               (parents.size() == 2 ? quoted(symtab.getName(parents[1])) : std::string("none"));
    }
    return out;
}

// Judges from the tag outwards: its users, its target, its own witness, and last the target with
// all its tags. The first failure is returned and hides later ones. The tag must have passed
// is_finite_tag, as in judge_tags, because parents[0] is read without a test.
TagRow judge_tag(jags::Node *tag, jags::BUGSModel &model, jags::Graph const &graph) {
    jags::SymTab &symtab = model.symtab();
    std::vector<jags::Node const *> const &parents = tag->parents();
    TagRow row{symtab.getName(tag), symtab.getName(parents[0]),
               parents.size() == 2 ? symtab.getName(parents[1]) : std::string(), "", ""};
    // Writes into row through the captured reference and returns a copy, so that each exit below
    // sets code and reason in one statement.
    auto verdict = [&row](char const *code, std::string const &reason) {
        row.verdict = code;
        row.reason = reason;
        return row;
    };
    std::string const target = quoted(row.target);

    // A tag is a leaf outside the sampling graph. The nodes that use it are
    // named as the model names them: an expression JAGS made a node of its
    // own (its name is its text) stands for the named nodes that use it.
    std::vector<std::string> users;
    // Holds the nodes met on any path. If y uses the tag directly and also through an expression,
    // it is listed once, and a shared expression is expanded once.
    std::set<jags::Node const *> seen;
    std::vector<jags::Node *> pending{tag};
    while (!pending.empty()) {
        jags::Node *node = pending.back();
        pending.pop_back();
        for (jags::StochasticNode *child : *node->stochasticChildren()) {
            if (seen.insert(child).second) users.push_back(quoted(symtab.getName(child)));
        }
        for (jags::DeterministicNode *child : *node->deterministicChildren()) {
            if (!seen.insert(child).second) continue;
            std::string const name = symtab.getName(child);
            // A parenthesis in the name marks an expression, which goes on the stack so that its
            // children are examined in turn. The walk stops at a node without one, so only the
            // nearest named users appear.
            if (name.find('(') == std::string::npos) {
                users.push_back(quoted(name));
            } else {
                pending.push_back(child);
            }
        }
    }
    if (!users.empty()) {
        std::string list = users[0];
        for (std::size_t i = 1; i < users.size(); ++i) list += ", " + users[i];
        return verdict("tag_used", "nothing in the model may depend on a tag, but " + list +
                                       (users.size() == 1 ? " does." : " do."));
    }

    // parents() gives const pointers, while named_witnesses takes a non-const node. A target that
    // is not stochastic yields null, so the two returns below must come before node is used.
    auto *node = dynamic_cast<jags::StochasticNode *>(const_cast<jags::Node *>(parents[0]));
    if (!node) {
        if (dynamic_cast<jags::LogicalNode const *>(parents[0])) {
            return verdict("target_logical", "its target " + target +
                                                 " is a logical node, not a dcat or dbern "
                                                 "stochastic node.");
        }
        return verdict("target_data",
                       "its target " + target + " is data, not a dcat or dbern stochastic node.");
    }
    std::string const &distribution = node->distribution()->name();
    // Tested before observation, so an observed dnorm target is reported for its distribution.
    // From here on the name is dcat or dbern, which the choice between 0 and 1 at the end of the
    // switch relies on.
    if (distribution != "dcat" && distribution != "dbern") {
        return verdict("target_distribution", "its target " + target + " follows " + distribution +
                                                  "; only a dcat or dbern node is read.");
    }
    if (jags::isObserved(node)) {
        return verdict("target_observed", "its target " + target +
                                              " is observed, and only a node that JAGS samples "
                                              "is read.");
    }
    // The graph holds what insert_informative_nodes put there in judge_tags, so a node's absence
    // from it stands for having no observed descendant.
    if (!graph.contains(node)) {
        return verdict("target_uninformative",
                       "its target " + target +
                           " has no observed descendant, so JAGS 4.3.1 draws it forward from its "
                           "prior and no sampler updates it.");
    }
    // Looks at this tag's witness alone, before the target is judged with all its tags, so that
    // the row can say why its own witness cannot serve.
    if (parents.size() == 2) {
        std::string const problem = witness_problem(parents[1], graph, quoted(row.witness));
        if (!problem.empty()) return verdict("witness_unusable", problem);
    }

    std::vector<jags::Node const *> tags;
    jags::StochasticNode const *witness;
    double lower;
    unsigned int levels;
    using jags::Quenmark::FiniteVerdict;
    // Judges the target, not the single tag, so tags of one target that get this far share the
    // verdict. Only that verdict is used; the variables above are there because the call takes
    // them as arguments.
    switch (jags::Quenmark::judge_finite_target(node, graph, tags, witness, lower, levels)) {
    case FiniteVerdict::taken:
        return verdict("qualifies", "");
    case FiniteVerdict::not_scalar_discrete:
        return verdict("target_not_scalar", "its target " + target +
                                                " is not a scalar discrete node.");
    case FiniteVerdict::wrong_distribution:
        return verdict("target_distribution", "its target " + target + " follows " +
                                                  distribution + "; only a dcat or dbern node "
                                                  "is read.");
    case FiniteVerdict::witnesses_disagree:
        return verdict("witnesses_disagree", "the tags of its target " + target +
                                                 " name different witnesses (" +
                                                 named_witnesses(node, graph, symtab) +
                                                 "); all tags of one target must name the "
                                                 "same witness, or none.");
    case FiniteVerdict::no_usable_tag:
        return verdict("no_usable_tag", "no tag of its target " + target + " can serve.");
    case FiniteVerdict::support_not_fixed:
        return verdict("support_not_fixed", "the support of its target " + target +
                                                " is not fixed when the model is compiled.");
    case FiniteVerdict::support_not_finite:
        return verdict("support_not_finite", "the support of its target " + target +
                                                 " is not a finite range of whole numbers "
                                                 "starting at " +
                                                 (distribution == "dbern" ? "0." : "1."));
    }
    // The switch has no default, so a value outside its cases ends here with verdict and reason
    // still empty.
    return row;
}

std::vector<TagRow> judge_tags(jags::BUGSModel &model) {
    jags::Graph graph;
    // Must come before the loop: judge_tag asks the graph about targets and witnesses, and with an
    // empty graph no target would get past the target_uninformative test.
    insert_informative_nodes(model, graph);
    std::vector<TagRow> rows;
    for (jags::Node *node : model.nodes()) {
        if (jags::Quenmark::is_finite_tag(node)) rows.push_back(judge_tag(node, model, graph));
    }
    return rows;
}

}  // namespace

SEXP Quenmark_finite_declarations(SEXP model_pointer) {
    std::vector<TagRow> const rows = read_model_rows<TagRow>(
        model_pointer, "finite tags", [](jags::BUGSModel &model) { return judge_tags(model); });

    // The empty string ends the list for Rf_mkNamed, which counts the names up to it. Positions 0
    // to 4 below follow this order, so a new column needs both a name here and a matching index.
    char const *names[] = {"tag", "target", "witness", "verdict", "reason", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, string_column(rows, &TagRow::tag));
    SET_VECTOR_ELT(out, 1, string_column(rows, &TagRow::target));
    SET_VECTOR_ELT(out, 2, string_column(rows, &TagRow::witness));
    SET_VECTOR_ELT(out, 3, string_column(rows, &TagRow::verdict));
    SET_VECTOR_ELT(out, 4, string_column(rows, &TagRow::reason));
    UNPROTECT(1);
    return out;
}
