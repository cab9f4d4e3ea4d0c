#include "numeric/selection_linear_algebra.h"

#include <cmath>
#include <limits>

namespace quenmark {
namespace selection {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool finite(double x) { return std::isfinite(x); }

}  // namespace

double log_marginal(Problem const &problem, std::vector<unsigned int> const &active) {
    ActiveSetFactor factor;
    factor.factor(problem, active);
    return factor.log_marginal();
}

double ActiveSetFactor::term_of(unsigned int j) const {
    double const d = problem_.slab_precision[j];
    double const m = problem_.slab_mean[j];
    return 0.5 * (std::log(d) - d * m * m);
}

bool ActiveSetFactor::factor(Problem const &problem, std::vector<unsigned int> const &active) {
    problem_ = problem;
    active_ = active;
    ok_ = false;
    log_marginal_ = nan;
    unsigned int const p = problem.p;
    unsigned int const k = static_cast<unsigned int>(active.size());
    position_.assign(p, -1);
    if (!problem.gram || !problem.score || !problem.slab_mean || !problem.slab_precision) {
        return false;
    }
    for (unsigned int j = 0; j < p; ++j) {
        double const d = problem.slab_precision[j];
        if (!finite(d) || !(d > 0) || !finite(problem.slab_mean[j]) || !finite(problem.score[j])) {
            return false;
        }
    }
    for (unsigned int i = 0; i < k; ++i) {
        if (active[i] >= p || position_[active[i]] >= 0) return false;
        position_[active[i]] = static_cast<int>(i);
    }

    // Cholesky of P_A in place, lower triangle.
    chol_.assign(static_cast<std::size_t>(k) * k, 0.0);
    std::vector<double> b(k);
    double sum_terms = 0;
    for (unsigned int i = 0; i < k; ++i) {
        unsigned int const a = active[i];
        for (unsigned int l = 0; l <= i; ++l) {
            double const g = problem.gram[static_cast<std::size_t>(a) * p + active[l]];
            if (!finite(g)) return false;
            chol_[i * k + l] = g;
        }
        chol_[i * k + i] += problem.slab_precision[a];
        b[i] = problem.score[a] + problem.slab_precision[a] * problem.slab_mean[a];
        sum_terms += term_of(a);
    }
    double log_det_half = 0;
    for (unsigned int i = 0; i < k; ++i) {
        for (unsigned int l = 0; l <= i; ++l) {
            double s = chol_[i * k + l];
            for (unsigned int q = 0; q < l; ++q) s -= chol_[i * k + q] * chol_[l * k + q];
            if (l < i) {
                chol_[i * k + l] = s / chol_[l * k + l];
            } else {
                if (!(s > 0) || !finite(s)) return false;
                chol_[i * k + i] = std::sqrt(s);
                log_det_half += std::log(chol_[i * k + i]);
            }
        }
    }

    // z = L^-1 b, mean = L'^-1 z.
    z_.assign(k, 0.0);
    double zz = 0;
    for (unsigned int i = 0; i < k; ++i) {
        double s = b[i];
        for (unsigned int q = 0; q < i; ++q) s -= chol_[i * k + q] * z_[q];
        z_[i] = s / chol_[i * k + i];
        zz += z_[i] * z_[i];
    }
    mean_.assign(k, 0.0);
    for (unsigned int i = k; i-- > 0;) {
        double s = z_[i];
        for (unsigned int q = i + 1; q < k; ++q) s -= chol_[q * k + i] * mean_[q];
        mean_[i] = s / chol_[i * k + i];
    }

    // diag(P^-1)_i = sum_l (L^-1)_{l i}^2, column by column of L^-1.
    inverse_diagonal_.assign(k, 0.0);
    std::vector<double> column(k);
    for (unsigned int c = 0; c < k; ++c) {
        double total = 0;
        for (unsigned int i = c; i < k; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (unsigned int q = c; q < i; ++q) s -= chol_[i * k + q] * column[q];
            column[i] = s / chol_[i * k + i];
            total += column[i] * column[i];
        }
        inverse_diagonal_[c] = total;
    }

    log_marginal_ = sum_terms - log_det_half + 0.5 * zz;
    ok_ = finite(log_marginal_);
    if (!ok_) log_marginal_ = nan;
    return ok_;
}

double ActiveSetFactor::log_marginal_with(unsigned int j) const {
    unsigned int const p = problem_.p;
    if (!ok_ || j >= p || position_[j] >= 0) return nan;
    unsigned int const k = static_cast<unsigned int>(active_.size());
    // The new row of the factor: L l = P_{A j}.
    std::vector<double> l(k);
    double ll = 0;
    double lz = 0;
    for (unsigned int i = 0; i < k; ++i) {
        double s = problem_.gram[static_cast<std::size_t>(active_[i]) * p + j];
        for (unsigned int q = 0; q < i; ++q) s -= chol_[i * k + q] * l[q];
        l[i] = s / chol_[i * k + i];
        ll += l[i] * l[i];
        lz += l[i] * z_[i];
    }
    double const d = problem_.slab_precision[j];
    double const schur = problem_.gram[static_cast<std::size_t>(j) * p + j] + d - ll;
    if (!finite(schur) || !(schur > 0)) return nan;
    double const l_jj = std::sqrt(schur);
    double const z_j = (problem_.score[j] + d * problem_.slab_mean[j] - lz) / l_jj;
    double const out = log_marginal_ + term_of(j) - std::log(l_jj) + 0.5 * z_j * z_j;
    return finite(out) ? out : nan;
}

double ActiveSetFactor::log_marginal_without(unsigned int j) const {
    if (!ok_ || j >= problem_.p || position_[j] < 0) return nan;
    unsigned int const i = static_cast<unsigned int>(position_[j]);
    // With j ordered last, the factor's last diagonal element is the Schur
    // complement 1 / (P^-1)_jj and the last element of L^-1 b is the
    // posterior mean of beta_j times it.
    double const v = inverse_diagonal_[i];
    if (!finite(v) || !(v > 0)) return nan;
    double const l_jj = 1 / std::sqrt(v);
    double const z_j = mean_[i] * l_jj;
    double const out = log_marginal_ - term_of(j) + std::log(l_jj) - 0.5 * z_j * z_j;
    return finite(out) ? out : nan;
}

bool ActiveSetFactor::draw(std::vector<double> const &normals, std::vector<double> &out) const {
    unsigned int const k = static_cast<unsigned int>(active_.size());
    if (!ok_ || normals.size() != k) return false;
    // beta = mean + L'^-1 e has covariance L'^-1 L^-1 = P^-1.
    out.assign(k, 0.0);
    for (unsigned int i = k; i-- > 0;) {
        double s = normals[i];
        for (unsigned int q = i + 1; q < k; ++q) s -= chol_[q * k + i] * out[q];
        out[i] = s / chol_[i * k + i];
    }
    for (unsigned int i = 0; i < k; ++i) {
        out[i] += mean_[i];
        if (!finite(out[i])) return false;
    }
    return true;
}

}  // namespace selection
}  // namespace quenmark
