// Convergence statistics of the columns of a matrix of pooled draws (chains
// stacked, as as.matrix() of an mcmc.list gives them) for the runner's
// summaries and its check after a fit.

#include "numeric/convergence_statistics.h"

#include <cmath>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "r_api/argument_readers.h"
#include "r_api/routines.h"

namespace {

// The statistics of every column into `out` (column-major, one row per
// column of draws): rhat, ess_bulk, ess_tail, ess_mean, then the quantiles.
// C++ allocates only in here; running out of memory comes back as false,
// so that the R error is raised with no C++ frame left to unwind.
bool fill_statistics(double const *draws, std::size_t rows, std::size_t columns,
                     std::size_t chains, double const *probs, std::size_t n_probs,
                     double *out) {
    try {
        quenmark::convergence::ColumnStatistics statistics(chains, rows / chains);
        std::vector<double> quantiles(n_probs);
        for (std::size_t j = 0; j < columns; ++j) {
            quenmark::convergence::Statistics const s =
                statistics.compute(draws + j * rows, probs, n_probs, quantiles.data());
            double const values[4] = {s.rhat, s.ess_bulk, s.ess_tail, s.ess_mean};
            for (std::size_t k = 0; k < 4; ++k) out[k * columns + j] = values[k];
            for (std::size_t k = 0; k < n_probs; ++k) out[(4 + k) * columns + j] = quantiles[k];
        }
    } catch (std::bad_alloc const &) {
        return false;
    }
    // What cannot be estimated is NA, as R's own summaries give it.
    for (std::size_t k = 0; k < (4 + n_probs) * columns; ++k) {
        if (std::isnan(out[k])) out[k] = NA_REAL;
    }
    return true;
}

}  // namespace

extern "C" SEXP Quenmark_convergence_statistics(SEXP pooled, SEXP n_chains, SEXP probs) {
    SEXP draws = quenmark::r_api::as_double_vector(pooled, "pooled");
    // The "dim" is checked against the values: other C code or damaged
    // serialized data can attach one that does not describe them.
    SEXP dim = Rf_getAttrib(pooled, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] < 0 ||
        INTEGER(dim)[1] < 0 ||
        static_cast<std::uint64_t>(INTEGER(dim)[0]) * static_cast<std::uint64_t>(INTEGER(dim)[1]) !=
            static_cast<std::uint64_t>(XLENGTH(draws))) {
        Rf_error("'pooled' must be a numeric matrix.");
    }
    int const rows = INTEGER(dim)[0];
    int const columns = INTEGER(dim)[1];
    double const chains = quenmark::r_api::read_numeric_scalar(n_chains, "n_chains");
    if (!(chains >= 1 && chains <= 2147483647.0 && chains == std::floor(chains))) {
        Rf_error("'n_chains' must be a positive whole number.");
    }
    std::size_t const chain_count = static_cast<std::size_t>(chains);
    if (static_cast<std::size_t>(rows) % chain_count != 0) {
        Rf_error("'n_chains' must divide the number of rows of 'pooled'.");
    }
    SEXP probabilities = quenmark::r_api::as_double_vector(probs, "probs");
    R_xlen_t const n_probs = XLENGTH(probabilities);
    for (R_xlen_t k = 0; k < n_probs; ++k) {
        double const p = REAL(probabilities)[k];
        if (!(p >= 0 && p <= 1)) Rf_error("'probs' must be probabilities between 0 and 1.");
    }
    if (n_probs > INT_MAX - 4) Rf_error("'probs' has too many values.");
    SEXP result = PROTECT(Rf_allocMatrix(REALSXP, columns, 4 + static_cast<int>(n_probs)));
    bool const filled = fill_statistics(
        XLENGTH(draws) == 0 ? nullptr : REAL(draws), static_cast<std::size_t>(rows),
        static_cast<std::size_t>(columns), chain_count,
        n_probs == 0 ? nullptr : REAL(probabilities), static_cast<std::size_t>(n_probs),
        XLENGTH(result) == 0 ? nullptr : REAL(result));
    UNPROTECT(3);
    if (!filled) Rf_error("Scratch memory for the convergence statistics could not be allocated.");
    return result;
}
