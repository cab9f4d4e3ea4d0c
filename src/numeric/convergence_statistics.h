#ifndef QUENMARK_NUMERIC_CONVERGENCE_STATISTICS_H_
#define QUENMARK_NUMERIC_CONVERGENCE_STATISTICS_H_

// Convergence statistics of the draws of one quantity, as the posterior
// package defines them (Vehtari, Gelman, Simpson, Carpenter and Buerkner
// 2021): the rank-normalised split R-hat (the larger of the bulk and the
// folded one), the bulk and tail effective sample sizes and the effective
// sample size of the mean. The draws of `chains` chains of equal length are
// split into their first and second halves (an odd length loses its middle
// draw). A statistic that cannot be estimated is NaN: a draw that is not
// finite, draws that are all equal, or chains too short to split (fewer
// than 4 draws; the sample sizes need 6). The mean and the standard
// deviation of all draws come along, so that a summary reads the draws once.

#include "numeric/autocovariance.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenmark {
namespace convergence {

struct Statistics {
    double mean;  // of all draws, with the sd (0 for equal draws)
    double sd;
    double rhat;
    double ess_bulk;
    double ess_tail;
    double ess_mean;
};

/** Scratch of block_ess, kept between calls. */
struct EssScratch {
    std::vector<double> centred;
    std::vector<double> products;
    FourierScratch fourier;
};

/** Potential scale reduction of `blocks` consecutive series of `length`
 *  values each; NaN when all values are equal. */
double split_rhat(double const *x, std::size_t length, std::size_t blocks);

/** Effective sample size of `blocks` consecutive series of `length` values,
 *  from Geyer's initial monotone sequence of the autocorrelations averaged
 *  over the series; NaN for fewer than 3 values a series or equal values. */
double block_ess(double const *x, std::size_t length, std::size_t blocks, EssScratch &scratch);

/** R's default (type 7) quantile at probability p of n sorted values. */
double type7_quantile(double const *sorted, std::size_t n, double p);

/** A draw's sort key (its bits in numeric order) and its index. */
struct SortKey {
    std::uint64_t bits;
    std::uint32_t index;
};

/** `keys` becomes the indices of the n finite `values` in increasing order
 *  (stable; -0 sorts just before +0), with their keys. n < 2^32. */
void sort_with_indices(double const *values, std::size_t n, std::vector<SortKey> &keys,
                       std::vector<SortKey> &scratch);

/** The statistics of many quantities of the same shape, one at a time,
 *  with the scratch and the table of normal scores shared. */
class ColumnStatistics {
public:
    ColumnStatistics(std::size_t chains, std::size_t draws_per_chain);

    /** `draws`: chains * draws_per_chain values, chain after chain. The type 7
     *  quantiles of all draws at `probs` go to `quantiles` (NaN for a draw
     *  that is not finite). */
    Statistics compute(double const *draws, double const *probs, std::size_t n_probs,
                       double *quantiles);

private:
    void rank_scores(std::size_t const *positions, double const *keys, double *scores) const;

    std::size_t chains_;
    std::size_t length_;  // draws per chain
    std::size_t half_;    // draws per split half
    std::size_t blocks_;
    std::size_t split_;   // draws kept after splitting
    std::vector<double> scores_;
    static constexpr std::size_t dropped = static_cast<std::size_t>(-1);
    std::vector<std::size_t> split_position_;
    std::vector<SortKey> order_;
    std::vector<SortKey> order_scratch_;
    std::vector<double> sorted_;
    std::vector<double> kept_values_;
    std::vector<std::size_t> kept_positions_;
    std::vector<double> fold_values_;
    std::vector<std::size_t> fold_positions_;
    std::vector<double> split_draws_;
    std::vector<double> bulk_;
    std::vector<double> fold_;
    std::vector<double> indicator_;
    EssScratch ess_;
};

/** One quantity's statistics, with scratch of its own. */
Statistics convergence_statistics(double const *draws, std::size_t chains,
                                  std::size_t draws_per_chain);

}  // namespace convergence
}  // namespace quenmark

#endif
