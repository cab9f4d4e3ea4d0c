#include "numeric/convergence_statistics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// JAGS's copy of R's nmath (JRmath.h is not included: its lower-case macros
// clash), so that the normal scores are R's qnorm to the last bit.
extern "C" double jags_qnorm5(double p, double mu, double sigma, int lower_tail, int log_p);

namespace quenmark {
namespace convergence {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// R's pmax and pmin: a missing value wins.
double larger(double a, double b) { return std::isnan(a) || std::isnan(b) ? nan : std::max(a, b); }
double smaller(double a, double b) { return std::isnan(a) || std::isnan(b) ? nan : std::min(a, b); }

// Equal values: the spread is below the double epsilon, whatever their size
// (a constant far from 0 is constant too).
bool all_equal(double const *x, std::size_t n) {
    auto const range = std::minmax_element(x, x + n);
    return !(std::fabs(*range.second - *range.first) >= DBL_EPSILON);
}

void block_means(double const *x, std::size_t length, std::size_t blocks, double *means) {
    for (std::size_t b = 0; b < blocks; ++b) {
        double sum = 0;
        for (std::size_t t = 0; t < length; ++t) sum += x[b * length + t];
        means[b] = sum / static_cast<double>(length);
    }
}

// The sample variance (divisor n - 1) of a few block means.
double variance(double const *x, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += x[i];
    double const mean = sum / static_cast<double>(n);
    double squares = 0;
    for (std::size_t i = 0; i < n; ++i) squares += (x[i] - mean) * (x[i] - mean);
    return squares / static_cast<double>(n - 1);
}

// The direct sum costs one pass over all draws a lag; the transforms cost
// about size log size each (measured: 1.5 direct products a butterfly). Once the lags summed so far have cost
// about what the transforms would, the remaining lags come from those.
std::size_t direct_lag_budget(std::size_t length, std::size_t blocks) {
    std::size_t const size = fourier_size(length);
    std::size_t log_size = 0;
    while ((std::size_t{1} << log_size) < size) ++log_size;
    double const transforms = static_cast<double>(blocks / 2 + 2) * 1.5 *
                              static_cast<double>(size) * static_cast<double>(log_size);
    double const per_lag = 2.0 * static_cast<double>(length * blocks);
    return std::max<std::size_t>(8, static_cast<std::size_t>(transforms / per_lag));
}

}  // namespace

void sort_with_indices(double const *values, std::size_t n, std::vector<SortKey> &keys,
                       std::vector<SortKey> &scratch) {
    keys.resize(n);
    scratch.resize(n);
    // The bits of a double reordered so that unsigned order is numeric
    // order: negative numbers flipped whole, positive ones their sign set.
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        bits = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
        keys[i] = {bits, static_cast<std::uint32_t>(i)};
    }
    // Least significant digit first, 11 bits a pass; a pass in which every
    // key has the same digit is skipped. Comparison sorts spend most of
    // their time on mispredicted branches over random draws; this has none.
    constexpr unsigned digit_bits = 11;
    constexpr std::size_t buckets = std::size_t{1} << digit_bits;
    for (unsigned shift = 0; shift < 64; shift += digit_bits) {
        std::size_t counts[buckets] = {};
        for (std::size_t i = 0; i < n; ++i) ++counts[(keys[i].bits >> shift) & (buckets - 1)];
        if (counts[(keys[0].bits >> shift) & (buckets - 1)] == n) continue;
        std::size_t start = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            std::size_t const c = counts[b];
            counts[b] = start;
            start += c;
        }
        for (std::size_t i = 0; i < n; ++i) {
            scratch[counts[(keys[i].bits >> shift) & (buckets - 1)]++] = keys[i];
        }
        keys.swap(scratch);
    }
}

double type7_quantile(double const *sorted, std::size_t n, double p) {
    if (n == 0 || !(p >= 0 && p <= 1)) return nan;
    double const index = 1 + static_cast<double>(n - 1) * p;
    double const lo = std::floor(index);
    double const hi = std::ceil(index);
    double const at_lo = sorted[static_cast<std::size_t>(lo) - 1];
    double const at_hi = sorted[static_cast<std::size_t>(hi) - 1];
    if (!(index > lo && at_hi != at_lo)) return at_lo;
    double const h = index - lo;
    return (1 - h) * at_lo + h * at_hi;
}

namespace {

// The statistics of values known not to be all equal.
double rhat_of_unequal(double const *x, std::size_t length, std::size_t blocks) {
    if (length < 2 || blocks == 0) return nan;
    std::vector<double> means(blocks);
    block_means(x, length, blocks, means.data());
    double squares = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t t = 0; t < length; ++t) {
            double const d = x[b * length + t] - means[b];
            squares += d * d;
        }
    }
    double const n = static_cast<double>(length);
    double const within = squares / (static_cast<double>(blocks) * (n - 1));
    double const between = n * variance(means.data(), blocks);
    return std::sqrt((between / within + n - 1) / n);
}

double ess_of_unequal(double const *x, std::size_t length, std::size_t blocks,
                      EssScratch &scratch) {
    if (length < 3 || blocks == 0) return nan;
    std::size_t const draws = length * blocks;
    double const n = static_cast<double>(length);
    double const total_draws = static_cast<double>(draws);
    std::vector<double> means(blocks);
    block_means(x, length, blocks, means.data());
    scratch.centred.resize(draws);
    double *c = scratch.centred.data();
    double squares = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t t = 0; t < length; ++t) {
            double const d = x[b * length + t] - means[b];
            c[b * length + t] = d;
            squares += d * d;
        }
    }
    double const lag0 = squares / total_draws;
    double const mean_var = lag0 * n / (n - 1);
    double const var_plus = mean_var * (n - 1) / n + variance(means.data(), blocks);

    // Lag products on demand: summed directly until the budget is spent,
    // then all at once.
    scratch.products.resize(length);
    double *products = scratch.products.data();
    std::size_t known = 1;
    products[0] = squares;
    std::size_t const budget = direct_lag_budget(length, blocks);
    auto rho = [&](std::size_t lag) {
        if (lag == 0) return 1.0;
        while (known <= lag) {
            if (known >= budget) {
                all_lag_products(c, length, blocks, products, scratch.fourier);
                known = length;
                break;
            }
            products[known] = lag_products(c, length, blocks, known);
            ++known;
        }
        return 1 - (mean_var - products[lag] / total_draws) / var_plus;
    };

    // Geyer's initial monotone sequence over the pairs (rho_2k, rho_2k+1):
    // the pairs are summed while their sums stay positive (made monotone by
    // their running minimum) and fewer than length - 5 lags lie before them;
    // the first pair that stops the sum adds its even term when that is
    // positive or the pair's sum is not negative.
    long const lag_limit = static_cast<long>(length) - 5;
    double monotone = std::numeric_limits<double>::infinity();
    long double total = 0;
    std::size_t pair = 0;
    double even = 1, sum = 0;
    for (;; ++pair) {
        even = rho(2 * pair);
        sum = even + rho(2 * pair + 1);
        if (!(sum > 0) || static_cast<long>(2 * pair) >= lag_limit) break;
        monotone = std::min(monotone, sum);
        total += monotone;
    }
    // A sequence that stops at its first pair counts rho_0 twice.
    double const summed = pair == 0 ? 1.0 : static_cast<double>(total);
    double tail;
    if (pair == 0 || even > 0 || sum >= 0) {
        tail = even;
    } else {
        tail = std::isnan(sum) ? nan : 0.0;
    }
    double const tau = larger(-1 + 2 * summed + tail, 1 / std::log10(total_draws));
    return total_draws / tau;
}

}  // namespace

double split_rhat(double const *x, std::size_t length, std::size_t blocks) {
    if (all_equal(x, length * blocks)) return nan;
    return rhat_of_unequal(x, length, blocks);
}

double block_ess(double const *x, std::size_t length, std::size_t blocks, EssScratch &scratch) {
    if (all_equal(x, length * blocks)) return nan;
    return ess_of_unequal(x, length, blocks, scratch);
}

ColumnStatistics::ColumnStatistics(std::size_t chains, std::size_t draws_per_chain)
    : chains_(chains),
      length_(draws_per_chain),
      half_(draws_per_chain / 2),
      blocks_(2 * chains),
      split_(2 * chains * (draws_per_chain / 2)) {
    // Average ranks are whole or half numbers: the normal score of rank r
    // is entry 2 r - 1 of the table.
    scores_.resize(2 * split_);
    double const denominator = static_cast<double>(split_) + 0.25;
    for (std::size_t k = 1; k <= 2 * split_; ++k) {
        scores_[k - 1] =
            jags_qnorm5((static_cast<double>(k) / 2 - 0.375) / denominator, 0, 1, 1, 0);
    }
    std::size_t const total = chains * draws_per_chain;
    // Where each draw goes in the split chains: the first and the last half
    // of each chain, without the middle draw of an odd length.
    split_position_.assign(total, dropped);
    for (std::size_t chain = 0; chain < chains; ++chain) {
        for (std::size_t t = 0; t < half_; ++t) {
            split_position_[chain * length_ + t] = 2 * chain * half_ + t;
            split_position_[chain * length_ + length_ - half_ + t] = (2 * chain + 1) * half_ + t;
        }
    }
    sorted_.resize(total);
    kept_values_.resize(split_);
    kept_positions_.resize(split_);
    fold_values_.resize(split_);
    fold_positions_.resize(split_);
    split_draws_.resize(split_);
    bulk_.resize(split_);
    fold_.resize(split_);
    indicator_.resize(split_);
}

// Normal scores of the ranks of `keys` (sorted), ties sharing their average
// rank, written where `positions` say.
void ColumnStatistics::rank_scores(std::size_t const *positions, double const *keys,
                                   double *scores) const {
    for (std::size_t i = 0; i < split_;) {
        std::size_t j = i;
        while (j + 1 < split_ && keys[j + 1] == keys[i]) ++j;
        double const score = scores_[i + j + 1];
        for (std::size_t k = i; k <= j; ++k) scores[positions[k]] = score;
        i = j + 1;
    }
}

Statistics ColumnStatistics::compute(double const *draws, double const *probs,
                                     std::size_t n_probs, double *quantiles) {
    std::size_t const total = chains_ * length_;
    Statistics none = {nan, nan, nan, nan, nan, nan};
    // As R's mean and sd: sums in extended precision, the squares about
    // the mean; draws that are not finite make them NaN or infinite.
    long double sum = 0;
    for (std::size_t i = 0; i < total; ++i) sum += draws[i];
    long double const mean = sum / static_cast<long double>(total);
    long double squares = 0;
    for (std::size_t i = 0; i < total; ++i) squares += (draws[i] - mean) * (draws[i] - mean);
    none.mean = static_cast<double>(mean);
    none.sd = std::sqrt(static_cast<double>(squares / static_cast<long double>(total - 1)));
    bool finite = true;
    for (std::size_t i = 0; i < total && finite; ++i) finite = std::isfinite(draws[i]);
    if (!finite || total == 0) {
        std::fill(quantiles, quantiles + n_probs, nan);
        if (total == 0) none.mean = none.sd = nan;
        return none;
    }
    sort_with_indices(draws, total, order_, order_scratch_);
    for (std::size_t i = 0; i < total; ++i) sorted_[i] = draws[order_[i].index];
    for (std::size_t k = 0; k < n_probs; ++k) {
        quantiles[k] = type7_quantile(sorted_.data(), total, probs[k]);
    }
    // A constant far from 0 leaves a rounding error in the sum of squares.
    if (sorted_[total - 1] == sorted_[0]) none.sd = 0;
    if (half_ < 2 || !(std::fabs(sorted_[total - 1] - sorted_[0]) >= DBL_EPSILON)) return none;

    double const lower_tail = type7_quantile(sorted_.data(), total, 0.05);
    double const upper_tail = type7_quantile(sorted_.data(), total, 0.95);
    double median = sorted_[total / 2];
    if (total % 2 == 0) {
        double const below = sorted_[total / 2 - 1];
        median = (below + median) / 2;
        if (!std::isfinite(median)) median = below / 2 + sorted_[total / 2] / 2;
    }

    // The kept draws in sorted order, with their places in the split chains.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < total; ++i) {
        std::size_t const position = split_position_[order_[i].index];
        if (position == dropped) continue;
        split_draws_[position] = sorted_[i];
        kept_values_[kept] = sorted_[i];
        kept_positions_[kept] = position;
        ++kept;
    }
    rank_scores(kept_positions_.data(), kept_values_.data(), bulk_.data());

    // |x - median| in sorted order: the draws below the median walked down
    // merged with those above walked up. Rounded subtraction is monotone,
    // so the merge is sorted and its ties are those of the folded draws.
    std::size_t up = static_cast<std::size_t>(
        std::lower_bound(kept_values_.begin(), kept_values_.end(), median) -
        kept_values_.begin());
    std::size_t down = up;  // the draws below are those before `down`
    for (std::size_t k = 0; k < split_; ++k) {
        bool take_down;
        if (down == 0) {
            take_down = false;
        } else if (up == split_) {
            take_down = true;
        } else {
            take_down = median - kept_values_[down - 1] < kept_values_[up] - median;
        }
        if (take_down) {
            --down;
            fold_values_[k] = median - kept_values_[down];
            fold_positions_[k] = kept_positions_[down];
        } else {
            fold_values_[k] = kept_values_[up] - median;
            fold_positions_[k] = kept_positions_[up];
            ++up;
        }
    }
    rank_scores(fold_positions_.data(), fold_values_.data(), fold_.data());

    // Whether a series is all equal shows in the sorted draws: the scores
    // are equal only where the draws (or the folded draws) are, and an
    // indicator only where every draw falls on one side of its quantile.
    std::size_t const last = split_ - 1;
    bool const draws_equal = !(std::fabs(kept_values_[last] - kept_values_[0]) >= DBL_EPSILON);
    bool const ranks_equal = kept_values_[last] == kept_values_[0];
    bool const folds_equal = fold_values_[last] == fold_values_[0];
    auto rhat = [&](std::vector<double> const &x, bool equal) {
        return equal ? nan : rhat_of_unequal(x.data(), half_, blocks_);
    };
    auto ess = [&](std::vector<double> const &x, bool equal) {
        return equal ? nan : ess_of_unequal(x.data(), half_, blocks_, ess_);
    };
    auto indicator_ess = [&](double quantile) {
        for (std::size_t k = 0; k < split_; ++k) indicator_[k] = split_draws_[k] <= quantile;
        return ess(indicator_, (kept_values_[0] <= quantile) == (kept_values_[last] <= quantile));
    };
    Statistics out = none;
    out.rhat = larger(rhat(bulk_, ranks_equal), rhat(fold_, folds_equal));
    out.ess_bulk = ess(bulk_, ranks_equal);
    out.ess_tail = smaller(indicator_ess(lower_tail), indicator_ess(upper_tail));
    out.ess_mean = ess(split_draws_, draws_equal);
    return out;
}

Statistics convergence_statistics(double const *draws, std::size_t chains,
                                  std::size_t draws_per_chain) {
    ColumnStatistics statistics(chains, draws_per_chain);
    return statistics.compute(draws, nullptr, 0, nullptr);
}

}  // namespace convergence
}  // namespace quenmark
