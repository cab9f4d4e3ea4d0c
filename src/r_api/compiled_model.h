#ifndef QUENMARK_R_API_COMPILED_MODEL_H_
#define QUENMARK_R_API_COMPILED_MODEL_H_

// The model behind the external pointer rjags hands out, for the routines
// that report on a compiled model.

#define R_NO_REMAP
#include <Rinternals.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace jags {
class BUGSModel;
class Graph;
}

// The model of rjags's console pointer, or nullptr while it has none; an R
// error for anything else.
jags::BUGSModel *read_compiled_model(SEXP model_pointer);

// The part of the model JAGS samples from: every observed stochastic node
// and its ancestors. Nodes outside it get no sampler.
void insert_informative_nodes(jags::BUGSModel &model, jags::Graph &graph);

// The rows that judge makes of the model (none without a model). An
// exception becomes the R error "Could not read the model's <what>: ...",
// raised once the exception is gone.
template <typename Row, typename Judge>
std::vector<Row> read_model_rows(SEXP model_pointer, char const *what, Judge judge) {
    jags::BUGSModel *model = read_compiled_model(model_pointer);
    char reason[512] = {0};
    std::vector<Row> rows;
    try {
        if (model) rows = judge(*model);
    } catch (std::exception const &e) {
        std::snprintf(reason, sizeof reason, "%s", e.what());
    } catch (...) {
        std::snprintf(reason, sizeof reason, "%s", "unknown exception");
    }
    if (reason[0]) Rf_error("Could not read the model's %s: %s", what, reason);
    return rows;
}

// One string field of every row, as an R character vector.
template <typename Row>
SEXP string_column(std::vector<Row> const &rows, std::string Row::*field) {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SET_STRING_ELT(out, static_cast<R_xlen_t>(i), Rf_mkChar((rows[i].*field).c_str()));
    }
    UNPROTECT(1);
    return out;
}

#endif
