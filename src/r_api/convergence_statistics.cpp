// Per-quantity summaries of the chains of a fit (an mcmc.list: one matrix of
// iterations by quantities per chain) for the runner's summaries and its
// check after a fit. The chains are read where they are: pooling twenty
// thousand quantities into one matrix would copy every draw once more.

#include "numeric/convergence_statistics.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "r_api/argument_readers.h"
#include "r_api/routines.h"

namespace {

constexpr int statistic_count = 6;

// The statistics of every quantity into `out` (column-major, one row per
// quantity): mean, sd, rhat, ess_bulk, ess_tail, ess_mean, then the
// quantiles. C++ allocates only in here; running out of memory comes back
// as false, so that the R error is raised with no C++ frame left to unwind.
bool fill_statistics(std::vector<double const *> const &chains, std::size_t iterations,
                     std::size_t quantities, double const *probs, std::size_t n_probs,
                     double *out) {
    try {
        std::size_t const chain_count = chains.size();
        quenmark::convergence::ColumnStatistics statistics(chain_count, iterations);
        std::vector<double> draws(chain_count * iterations);
        std::vector<double> quantiles(n_probs);
        for (std::size_t j = 0; j < quantities; ++j) {
            for (std::size_t c = 0; c < chain_count; ++c) {
                double const *column = chains[c] + j * iterations;
                std::copy(column, column + iterations, draws.begin() + c * iterations);
            }
            quenmark::convergence::Statistics const s =
                statistics.compute(draws.data(), probs, n_probs, quantiles.data());
            double const values[statistic_count] = {s.mean,     s.sd,       s.rhat,
                                                    s.ess_bulk, s.ess_tail, s.ess_mean};
            for (std::size_t k = 0; k < statistic_count; ++k) out[k * quantities + j] = values[k];
            for (std::size_t k = 0; k < n_probs; ++k) {
                out[(statistic_count + k) * quantities + j] = quantiles[k];
            }
        }
    } catch (std::bad_alloc const &) {
        return false;
    }
    // What cannot be estimated is NA, as R's own summaries give it.
    for (std::size_t k = 0; k < (statistic_count + n_probs) * quantities; ++k) {
        if (std::isnan(out[k])) out[k] = NA_REAL;
    }
    return true;
}

// The shape of a chain: a double matrix whose "dim" describes its values
// (other C code or damaged serialized data can attach one that does not).
bool chain_shape(SEXP chain, int *rows, int *columns) {
    if (TYPEOF(chain) != REALSXP) return false;
    SEXP dim = Rf_getAttrib(chain, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) return false;
    *rows = INTEGER(dim)[0];
    *columns = INTEGER(dim)[1];
    // NA_INTEGER is negative.
    return *rows >= 0 && *columns >= 0 &&
           static_cast<std::uint64_t>(*rows) * static_cast<std::uint64_t>(*columns) ==
               static_cast<std::uint64_t>(XLENGTH(chain));
}

}  // namespace

extern "C" SEXP Quenmark_convergence_statistics(SEXP chains, SEXP probs) {
    char const shape_message[] = "'chains' must be a list of double matrices of one shape.";
    if (TYPEOF(chains) != VECSXP || XLENGTH(chains) == 0) Rf_error("%s", shape_message);
    R_xlen_t const chain_count = XLENGTH(chains);
    int rows = 0, columns = 0;
    for (R_xlen_t c = 0; c < chain_count; ++c) {
        int r, k;
        if (!chain_shape(VECTOR_ELT(chains, c), &r, &k) || (c > 0 && (r != rows || k != columns))) {
            Rf_error("%s", shape_message);
        }
        rows = r;
        columns = k;
    }
    // A draw's index in the sort is 32 bits wide.
    if (static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(chain_count) >
        UINT32_MAX) {
        Rf_error("'chains' hold more than 2^32 - 1 draws of a quantity.");
    }
    SEXP probabilities = quenmark::r_api::as_double_vector(probs, "probs");
    R_xlen_t const n_probs = XLENGTH(probabilities);
    if (n_probs > INT_MAX - statistic_count) Rf_error("'probs' has too many values.");
    for (R_xlen_t k = 0; k < n_probs; ++k) {
        double const p = REAL(probabilities)[k];
        if (!(p >= 0 && p <= 1)) Rf_error("'probs' must be probabilities between 0 and 1.");
    }
    SEXP result = PROTECT(
        Rf_allocMatrix(REALSXP, columns, statistic_count + static_cast<int>(n_probs)));
    bool filled = true;
    {
        std::vector<double const *> pointers;
        try {
            pointers.resize(static_cast<std::size_t>(chain_count));
        } catch (std::bad_alloc const &) {
            filled = false;
        }
        if (filled) {
            for (R_xlen_t c = 0; c < chain_count; ++c) {
                SEXP chain = VECTOR_ELT(chains, c);
                pointers[static_cast<std::size_t>(c)] = XLENGTH(chain) == 0 ? nullptr : REAL(chain);
            }
            filled = fill_statistics(pointers, static_cast<std::size_t>(rows),
                                     static_cast<std::size_t>(columns),
                                     n_probs == 0 ? nullptr : REAL(probabilities),
                                     static_cast<std::size_t>(n_probs),
                                     XLENGTH(result) == 0 ? nullptr : REAL(result));
        }
    }
    UNPROTECT(2);
    if (!filled) Rf_error("Scratch memory for the convergence statistics could not be allocated.");
    return result;
}
