/*
 * Scores sets of active coefficients by a log marginal f(A) and moves between sets one index at a
 * time. factor() has to succeed first: it builds the inverse of the precision matrix P_A, the
 * posterior mean and f(A). log_marginal_with and log_marginal_without then price a single change
 * from that state without altering it, while add and remove carry it out and keep inverse_, mean_,
 * active_ and position_ in one common order. draw factors P_A again from the Gram matrix instead
 * of using the updated inverse.
 */
#include "numeric/selection_linear_algebra.h"

#include <cmath>
#include <limits>

namespace quenmark {
namespace selection {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool finite(double x) { return std::isfinite(x); }

}  // namespace

// Takes the ratio of the first entries and tests the others against it with relative tolerance
// 1e-13: {2, 4} over {1, 2} gives scale 2. scale is written before those tests, so it may have
// changed even when the result is false.
bool common_multiple(std::vector<double> const &precision, std::vector<double> const &base,
                     double &scale) {
    std::size_t const n = precision.size();
    if (base.size() != n || n == 0) return false;
    scale = precision[0] / base[0];
    for (std::size_t i = 1; i < n; ++i) {
        // The comparison is negated so that a NaN counts as a mismatch.
        if (!(std::fabs(precision[i] - scale * base[i]) <= 1e-13 * precision[i])) return false;
    }
    return true;
}

// Forms X' W X, where column j of X starts at design + j * stride. The weights are multiplied into
// column j once per outer pass, and only l <= j is summed; mirroring each sum makes the result
// exactly symmetric.
void weighted_gram(double const *design, std::size_t stride, std::size_t p, std::size_t n,
                   double const *w, std::vector<double> &gram) {
    gram.assign(p * p, 0.0);
    std::vector<double> weighted(n);
    for (std::size_t j = 0; j < p; ++j) {
        double const *xj = design + j * stride;
        for (std::size_t i = 0; i < n; ++i) weighted[i] = w[i] * xj[i];
        for (std::size_t l = 0; l <= j; ++l) {
            double const *xl = design + l * stride;
            double s = 0;
            for (std::size_t i = 0; i < n; ++i) s += weighted[i] * xl[i];
            gram[j * p + l] = gram[l * p + j] = s;
        }
    }
}

double log_marginal(Problem const &problem, std::vector<unsigned int> const &active) {
    ActiveSetFactor factor;
    // The returned flag can be dropped because a failed factor() leaves log_marginal_ at NaN.
    factor.factor(problem, active);
    return factor.log_marginal();
}

// The part of f(A) that depends on the slab of j alone. It enters as a plain sum over the active
// set, so one change of the set adds or subtracts one such term.
double ActiveSetFactor::term_of(unsigned int j) const {
    double const d = problem_.slab_precision[j];
    double const m = problem_.slab_mean[j];
    return 0.5 * (std::log(d) - d * m * m);
}

bool ActiveSetFactor::valid_input() const {
    if (!problem_.gram || !problem_.score || !problem_.slab_mean || !problem_.slab_precision) {
        return false;
    }
    // All p entries are checked, not just the active ones, because add() may later bring in any
    // index and does not repeat this test.
    for (unsigned int j = 0; j < problem_.p; ++j) {
        double const d = problem_.slab_precision[j];
        if (!finite(d) || !(d > 0) || !finite(problem_.slab_mean[j]) || !finite(problem_.score[j])) {
            return false;
        }
    }
    return true;
}

// The Cholesky factor of P_A (lower, row-major) in the order of active_.
bool ActiveSetFactor::cholesky(std::vector<double> &chol, double &log_det_half) const {
    unsigned int const p = problem_.p;
    unsigned int const k = static_cast<unsigned int>(active_.size());
    chol.assign(static_cast<std::size_t>(k) * k, 0.0);
    for (unsigned int i = 0; i < k; ++i) {
        for (unsigned int l = 0; l <= i; ++l) {
            // Only entries with l <= i in active order are read, so the Gram matrix has to be
            // symmetric for the result not to depend on that order.
            double const g = problem_.gram[static_cast<std::size_t>(active_[i]) * p + active_[l]];
            if (!finite(g)) return false;
            chol[i * k + l] = g;
        }
        chol[i * k + i] += problem_.slab_precision[active_[i]];
    }
    log_det_half = 0;
    for (unsigned int i = 0; i < k; ++i) {
        for (unsigned int l = 0; l <= i; ++l) {
            double s = chol[i * k + l];
            for (unsigned int q = 0; q < l; ++q) s -= chol[i * k + q] * chol[l * k + q];
            if (l < i) {
                chol[i * k + l] = s / chol[l * k + l];
            } else {
                // A pivot that is zero, negative or NaN means P_A is not numerically positive
                // definite; the factorization stops before the square root.
                if (!(s > 0) || !finite(s)) return false;
                chol[i * k + i] = std::sqrt(s);
                log_det_half += std::log(chol[i * k + i]);
            }
        }
    }
    return true;
}

bool ActiveSetFactor::factor(Problem const &problem, std::vector<unsigned int> const &active) {
    problem_ = problem;
    active_ = active;
    // Cleared before any check, so that an early return leaves an object on which pricing, updates
    // and draws all refuse to work.
    ok_ = false;
    log_marginal_ = nan;
    unsigned int const p = problem.p;
    unsigned int const k = static_cast<unsigned int>(active.size());
    position_.assign(p, -1);
    if (!valid_input()) return false;
    for (unsigned int i = 0; i < k; ++i) {
        // position_ is -1 for an inactive index, so a value already >= 0 here reveals a duplicate.
        if (active[i] >= p || position_[active[i]] >= 0) return false;
        position_[active[i]] = static_cast<int>(i);
    }
    std::vector<double> chol;
    double log_det_half;
    if (!cholesky(chol, log_det_half)) return false;

    // z = L^-1 b, mean = L'^-1 z, f(A) from the factor.
    std::vector<double> z(k);
    // Worked case with one active index, Gram entry 3, score 4, slab precision 1 and slab mean 0:
    // P = 4, L = 2 and z = 4 / 2 = 2. The mean is 2 / 2 = 1, the inverse 0.25 and f = 0 - log 2 +
    // 0.5 * 4 = 1.307. An empty set gives f = 0.
    double zz = 0;
    double sum_terms = 0;
    for (unsigned int i = 0; i < k; ++i) {
        unsigned int const a = active[i];
        double s = problem.score[a] + problem.slab_precision[a] * problem.slab_mean[a];
        for (unsigned int q = 0; q < i; ++q) s -= chol[i * k + q] * z[q];
        z[i] = s / chol[i * k + i];
        zz += z[i] * z[i];
        sum_terms += term_of(a);
    }
    mean_.assign(k, 0.0);
    // Back substitution has to run from the last row up; the decrement inside the test lets the
    // unsigned index stop after 0.
    for (unsigned int i = k; i-- > 0;) {
        double s = z[i];
        for (unsigned int q = i + 1; q < k; ++q) s -= chol[q * k + i] * mean_[q];
        mean_[i] = s / chol[i * k + i];
    }
    // M = L'^-1 L^-1 from the columns of V = L^-1.
    std::vector<double> V(static_cast<std::size_t>(k) * k, 0.0);
    // V is lower triangular, so column c starts at row c. For the same reason the sum for M below
    // starts at l = a, the larger of the two indices.
    for (unsigned int c = 0; c < k; ++c) {
        for (unsigned int i = c; i < k; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (unsigned int q = c; q < i; ++q) s -= chol[i * k + q] * V[q * k + c];
            V[i * k + c] = s / chol[i * k + i];
        }
    }
    inverse_.assign(static_cast<std::size_t>(k) * k, 0.0);
    for (unsigned int a = 0; a < k; ++a) {
        for (unsigned int b = 0; b <= a; ++b) {
            double s = 0;
            for (unsigned int l = a; l < k; ++l) s += V[l * k + a] * V[l * k + b];
            inverse_[a * k + b] = inverse_[b * k + a] = s;
        }
    }

    // log_det_half is the sum of the logs of the diagonal of L, which is half the log determinant
    // of P_A, so it is subtracted without a further factor.
    log_marginal_ = sum_terms - log_det_half + 0.5 * zz;
    ok_ = finite(log_marginal_);
    if (!ok_) log_marginal_ = nan;
    return ok_;
}

// For c, the Gram column of j restricted to the active set, gives u = M c, cu = c' M c and c_mean
// = c' mean. This costs on the order of k^2 operations, against k^3 for a new factorization.
void ActiveSetFactor::border(unsigned int j, std::vector<double> &u, double &cu,
                             double &c_mean) const {
    unsigned int const p = problem_.p;
    std::size_t const k = active_.size();
    std::vector<double> c(k);
    for (std::size_t i = 0; i < k; ++i) c[i] = problem_.gram[static_cast<std::size_t>(active_[i]) * p + j];
    u.assign(k, 0.0);
    cu = 0;
    c_mean = 0;
    for (std::size_t a = 0; a < k; ++a) {
        double s = 0;
        for (std::size_t b = 0; b < k; ++b) s += inverse_[a * k + b] * c[b];
        u[a] = s;
        cu += c[a] * s;
        c_mean += c[a] * mean_[a];
    }
}

// With j bordering P_A, the Schur complement s = P_jj - c' M c is the last
// diagonal element of the factor squared, and r = b_j - c' mean / sqrt(s)
// the last element of L^-1 b.
double ActiveSetFactor::log_marginal_with(unsigned int j) const {
    if (!ok_ || j >= problem_.p || position_[j] >= 0) return nan;
    std::vector<double> u;
    double cu, c_mean;
    border(j, u, cu, c_mean);
    double const d = problem_.slab_precision[j];
    double const schur = problem_.gram[static_cast<std::size_t>(j) * problem_.p + j] + d - cu;
    if (!finite(schur) || !(schur > 0)) return nan;
    // r is kept unscaled here, and the division by schur below supplies the square of the root.
    // From an empty set with the numbers used in factor(), schur = 4 and r = 4 give -0.5 log 4 +
    // 0.5 * 16 / 4 = 1.307, the same as factoring directly.
    double const r = problem_.score[j] + d * problem_.slab_mean[j] - c_mean;
    double const out = log_marginal_ + term_of(j) - 0.5 * std::log(schur) + 0.5 * r * r / schur;
    return finite(out) ? out : nan;
}

double ActiveSetFactor::log_marginal_without(unsigned int j) const {
    if (!ok_ || j >= problem_.p || position_[j] < 0) return nan;
    std::size_t const k = active_.size();
    std::size_t const i = static_cast<std::size_t>(position_[j]);
    // With j ordered last, the Schur complement is 1 / M_jj and the last
    // element of L^-1 b the posterior mean of beta_j times its square root.
    double const v = inverse_[i * k + i];
    if (!finite(v) || !(v > 0)) return nan;
    // Reverses the gain of log_marginal_with. In the same example v = 0.25 and mean 1 give 1.307 +
    // 0.693 - 2 = 0, the value of the empty set.
    double const out = log_marginal_ - term_of(j) - 0.5 * std::log(v) - 0.5 * mean_[i] * mean_[i] / v;
    return finite(out) ? out : nan;
}

bool ActiveSetFactor::add(unsigned int j) {
    // The new value is priced before anything is modified, so a refused index (out of range,
    // already active or numerically unusable) leaves the state as it was.
    double const next = log_marginal_with(j);
    if (std::isnan(next)) return false;
    std::vector<double> u;
    double cu, c_mean;
    border(j, u, cu, c_mean);
    double const d = problem_.slab_precision[j];
    double const schur = problem_.gram[static_cast<std::size_t>(j) * problem_.p + j] + d - cu;
    double const r = problem_.score[j] + d * problem_.slab_mean[j] - c_mean;
    std::size_t const k = active_.size();
    std::size_t const n = k + 1;
    // [[M + u u' / s, -u / s], [-u' / s, 1 / s]]
    std::vector<double> grown(n * n);
    for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = 0; b < k; ++b) grown[a * n + b] = inverse_[a * k + b] + u[a] * u[b] / schur;
        grown[a * n + k] = grown[k * n + a] = -u[a] / schur;
    }
    grown[k * n + k] = 1 / schur;
    inverse_.swap(grown);
    // The old means shift by -u r / s, where r / s is the posterior mean of the new coefficient.
    for (std::size_t a = 0; a < k; ++a) mean_[a] -= u[a] * r / schur;
    mean_.push_back(r / schur);
    position_[j] = static_cast<int>(k);
    active_.push_back(j);
    log_marginal_ = next;
    return true;
}

bool ActiveSetFactor::remove(unsigned int j) {
    double const next = log_marginal_without(j);
    if (std::isnan(next)) return false;
    std::size_t const k = active_.size();
    std::size_t const i = static_cast<std::size_t>(position_[j]);
    double const v = inverse_[i * k + i];
    // M_RR - M_Ri M_iR / M_ii and mean_R - M_Ri mean_i / M_ii, then the last
    // element moved into the gap.
    std::vector<double> column(k);
    // The column and mean_i are copied first because the loop overwrites both: at a = i it reduces
    // mean_[i] to zero up to rounding.
    for (std::size_t a = 0; a < k; ++a) column[a] = inverse_[a * k + i];
    double const mean_i = mean_[i];
    for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = 0; b < k; ++b) inverse_[a * k + b] -= column[a] * column[b] / v;
        mean_[a] -= column[a] * mean_i / v;
    }
    std::size_t const last = k - 1;
    // Filling the gap with the last element changes the order: removing 5 from {5, 2, 7} leaves
    // {7, 2} with position_[7] = 0. Code that pairs values with indices has to read active_ again
    // afterwards.
    if (i != last) {
        for (std::size_t a = 0; a < k; ++a) {
            inverse_[a * k + i] = inverse_[a * k + last];
        }
        for (std::size_t b = 0; b < k; ++b) inverse_[i * k + b] = inverse_[last * k + b];
        inverse_[i * k + i] = inverse_[last * k + last];
        mean_[i] = mean_[last];
        active_[i] = active_[last];
        position_[active_[i]] = static_cast<int>(i);
    }
    std::vector<double> shrunk(last * last);
    for (std::size_t a = 0; a < last; ++a) {
        // The source still has row length k while the target has row length last, so the block is
        // copied row by row.
        for (std::size_t b = 0; b < last; ++b) shrunk[a * last + b] = inverse_[a * k + b];
    }
    inverse_.swap(shrunk);
    mean_.pop_back();
    active_.pop_back();
    position_[j] = -1;
    log_marginal_ = next;
    return true;
}

bool ActiveSetFactor::draw(std::vector<double> const &normals, std::vector<double> &out) const {
    std::size_t const k = active_.size();
    if (!ok_ || normals.size() != k) return false;
    std::vector<double> chol;
    double log_det_half;
    if (!cholesky(chol, log_det_half)) return false;
    // mean = L'^-1 L^-1 b afresh, and beta = mean + L'^-1 e, whose
    // covariance is L'^-1 L^-1 = P^-1.
    std::vector<double> z(k);
    for (std::size_t i = 0; i < k; ++i) {
        unsigned int const a = active_[i];
        double s = problem_.score[a] + problem_.slab_precision[a] * problem_.slab_mean[a];
        for (std::size_t q = 0; q < i; ++q) s -= chol[i * k + q] * z[q];
        z[i] = s / chol[i * k + i];
    }
    // Adding the normals before the back substitution gives mean and noise in one solve. With L =
    // 2, z = 2 and a normal of 1, the draw is 3 / 2 = 1.5, the mean 1 plus one standard deviation
    // of 0.5.
    for (std::size_t i = 0; i < k; ++i) z[i] += normals[i];
    out.assign(k, 0.0);
    for (std::size_t i = k; i-- > 0;) {
        double s = z[i];
        for (std::size_t q = i + 1; q < k; ++q) s -= chol[q * k + i] * out[q];
        out[i] = s / chol[i * k + i];
        // On this failure out is already partly filled, from the end backwards, so its contents
        // count only when the result is true. The values follow the order of active_.
        if (!finite(out[i])) return false;
    }
    return true;
}

}  // namespace selection
}  // namespace quenmark
