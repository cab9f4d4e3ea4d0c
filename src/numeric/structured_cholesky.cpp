#include "numeric/structured_cholesky.h"

#include "numeric/double_classes.h"

#include <algorithm>
#include <cmath>

namespace quenmark {
namespace structured_cholesky {

namespace {

// Draws are filled in blocks of consecutive draws, row by row and entry by
// entry, so that every store of the inner loop goes to the next draw of the
// same entry, which is the next double of the (n, K, K) array. Filled draw by
// draw, the entries of one factor lie n doubles apart and every store would
// touch a fresh cache line. The arithmetic of every entry is the same in
// either order.
constexpr std::uint64_t block_size = 256;

// A large factor takes long even for one block of draws: the caller may act
// on an interrupt or a time limit between rows.
constexpr std::uint64_t rows_between_pauses = 64;

// Draws first, ..., first + count - 1 of the (n, K, K) result.
struct Block {
    double *out;
    std::uint64_t n;
    std::uint64_t K;
    std::uint64_t first;
    std::uint64_t count;
    // Entry (i, j) of the block's first draw; the block's draws follow it.
    double *entry(std::uint64_t i, std::uint64_t j) const {
        return out + first + i * n + j * n * K;
    }
};

// Equicorrelation: rows below the first share their entries left of the
// diagonal column by column, with
//   L[i][i]^2 = (i rho + 1)(1 - rho) / ((i - 1) rho + 1),
//   L[i][j]   = rho sqrt((1 - rho) / (((j - 1) rho + 1)(j rho + 1))), 0 < j < i.
// The diagonal stays positive exactly for -1/(K - 1) < rho < 1. Every
// failure has the same status, so the order in which draws are checked
// does not show.
Status fill_compound_symmetry(Block const &L, double const *rho, void (*pause)()) {
    std::uint64_t const K = L.K;
    double *below = L.entry(1, 0);
    for (std::uint64_t b = 0; b < L.count; ++b) below[b] = rho[b];
    for (std::uint64_t i = 1; i < K; ++i) {
        if (pause && i % rows_between_pauses == 0) pause();
        double const di = static_cast<double>(i);
        double *diagonal = L.entry(i, i);
        for (std::uint64_t b = 0; b < L.count; ++b) {
            double const d2 = ((di * rho[b] + 1) * (1 - rho[b])) / ((di - 1) * rho[b] + 1);
            double const root = std::sqrt(d2);
            if (d2 < 0 || !is_finite(root) || root <= 0) return Status::equicorrelation_diagonal;
            diagonal[b] = root;
        }
        if (i + 1 < K) {
            double *first_column = L.entry(i + 1, 0);
            for (std::uint64_t b = 0; b < L.count; ++b) first_column[b] = rho[b];
            for (std::uint64_t j = 1; j <= i; ++j) {
                double const dj = static_cast<double>(j);
                double *column = L.entry(i + 1, j);
                for (std::uint64_t b = 0; b < L.count; ++b) {
                    column[b] =
                        std::sqrt((1 - rho[b]) / (((dj - 1) * rho[b] + 1) * (dj * rho[b] + 1))) *
                        rho[b];
                }
            }
        }
    }
    return Status::ok;
}

// First-order autoregression on irregular coordinates: row i is a times row
// i - 1 plus an innovation of variance v = 1 - a^2 with a = rho^g for the
// gap g. v is taken as -expm1(2 g log|rho|), which keeps its relative
// accuracy when a is close to 1, where 1 - a^2 would cancel.
Status markov_row(double rho, double g, double *a, double *v) {
    if (!is_finite(g) || g <= 0) return Status::markov_gap;
    *a = 0;
    *v = 1;
    if (rho == 0) return Status::ok;
    double t;
    if (rho > 0) {
        t = g * std::log(std::fabs(rho));
        *a = std::exp(t);
    } else {
        // rho^g is real only for integer gaps; its sign follows their parity.
        if (!is_whole_number(g)) return Status::markov_integer_gap;
        t = std::log(std::fabs(rho)) * g;
        *a = std::exp(t);
        if (std::fmod(g, 2) != 0) *a = -*a;
    }
    double const e = std::expm1(t + t);
    if (!is_finite(e) || e >= 0) return Status::markov_variance;
    *v = -e;
    return Status::ok;
}

// The failure of the first failing draw, row by row within the draw: the
// failure the block met first (seen) may belong to a later draw.
Status first_markov_failure(Block const &L, double const *rho, double const *coordinates,
                            Status seen) {
    for (std::uint64_t b = 0; b < L.count; ++b) {
        for (std::uint64_t i = 1; i < L.K; ++i) {
            double a, v;
            Status const status = markov_row(rho[b], coordinates[i] - coordinates[i - 1], &a, &v);
            if (status != Status::ok) return status;
        }
    }
    return seen;
}

Status fill_markov(Block const &L, double const *rho, double const *coordinates,
                   void (*pause)()) {
    double a[block_size], root_v[block_size];
    for (std::uint64_t i = 1; i < L.K; ++i) {
        if (pause && i % rows_between_pauses == 0) pause();
        double const g = coordinates[i] - coordinates[i - 1];
        for (std::uint64_t b = 0; b < L.count; ++b) {
            double v;
            Status const status = markov_row(rho[b], g, &a[b], &v);
            if (status != Status::ok) return first_markov_failure(L, rho, coordinates, status);
            root_v[b] = std::sqrt(v);
        }
        // L[i][c] = L[i - 1][c] a for the columns left of the diagonal; the
        // entries right of it stay 0.
        for (std::uint64_t c = 0; c < i; ++c) {
            double const *above = L.entry(i - 1, c);
            double *here = L.entry(i, c);
            for (std::uint64_t b = 0; b < L.count; ++b) here[b] = above[b] * a[b];
        }
        double *diagonal = L.entry(i, i);
        for (std::uint64_t b = 0; b < L.count; ++b) diagonal[b] = root_v[b];
    }
    return Status::ok;
}

}  // namespace

Status fill(double *out, std::uint64_t n, std::uint64_t K, double const *rho,
            double const *coordinates, bool compound_symmetry, void (*pause)()) {
    std::fill(out, out + n * K * K, 0.0);
    for (std::uint64_t first = 0; first < n; first += block_size) {
        if (pause && first != 0 && first % (16 * block_size) == 0) pause();
        Block const L{out, n, K, first, std::min(block_size, n - first)};
        double *corner = L.entry(0, 0);
        for (std::uint64_t b = 0; b < L.count; ++b) corner[b] = 1;
        // A 1 x 1 factor is 1 whatever rho is.
        if (K == 1) continue;
        Status const status = compound_symmetry
                                  ? fill_compound_symmetry(L, rho + first, pause)
                                  : fill_markov(L, rho + first, coordinates, pause);
        if (status != Status::ok) return status;
    }
    return Status::ok;
}

}  // namespace structured_cholesky
}  // namespace quenmark
