#include "numeric/normal_conditional.h"

#include <cmath>

namespace quenmark {
namespace normal {

bool Conditional::factor(std::size_t p, double const *precision, double const *b) {
    p_ = p;
    // Only the lower triangle is ever written or read.
    chol_.resize(p * p);
    z_.resize(p);
    quadratic_ = 0;
    // log|L| from the product of the pivots, kept in range by its binary
    // exponent: one logarithm, not p.
    double pivots = 1;
    int exponent = 0;
    for (std::size_t i = 0; i < p; ++i) {
        double *li = &chol_[i * p];
        for (std::size_t j = 0; j <= i; ++j) {
            double const *lj = &chol_[j * p];
            double s = precision[i * p + j];
            for (std::size_t k = 0; k < j; ++k) s -= li[k] * lj[k];
            if (j < i) {
                li[j] = s / lj[j];
            } else {
                if (!(s > 0) || !std::isfinite(s)) return false;
                li[i] = std::sqrt(s);
                int e = 0;
                pivots = std::frexp(pivots * s, &e);
                exponent += e;
            }
        }
        double s = b[i];
        for (std::size_t k = 0; k < i; ++k) s -= li[k] * z_[k];
        z_[i] = s / li[i];
        quadratic_ += z_[i] * z_[i];
    }
    half_log_det_ = 0.5 * (std::log(pivots) + exponent * 0.69314718055994530942);
    return std::isfinite(quadratic_) && std::isfinite(half_log_det_);
}

bool Conditional::draw(double const *normals, double *out) const {
    std::size_t const p = p_;
    for (std::size_t i = p; i-- > 0;) {
        double s = z_[i] + normals[i];
        for (std::size_t k = i + 1; k < p; ++k) s -= chol_[k * p + i] * out[k];
        out[i] = s / chol_[i * p + i];
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

double Conditional::log_density(double const *x) const {
    // (x - mean)' P (x - mean) = |L' x - z|^2, as L' mean = z.
    std::size_t const p = p_;
    double sum = 0;
    for (std::size_t i = 0; i < p; ++i) {
        double s = -z_[i];
        for (std::size_t k = i; k < p; ++k) s += chol_[k * p + i] * x[k];
        sum += s * s;
    }
    double const log_two_pi = 1.8378770664093454836;
    return half_log_det_ - 0.5 * static_cast<double>(p) * log_two_pi - 0.5 * sum;
}

}  // namespace normal
}  // namespace quenmark
