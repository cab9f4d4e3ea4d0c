#include "numeric/normal_conditional.h"

#include <cmath>

namespace quenmark {
namespace normal {

bool Conditional::factor(std::size_t p, double const *precision, double const *b) {
    p_ = p;
    chol_.assign(p * p, 0.0);
    z_.assign(p, 0.0);
    half_log_det_ = 0;
    quadratic_ = 0;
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
                half_log_det_ += std::log(li[i]);
            }
        }
        double s = b[i];
        for (std::size_t k = 0; k < i; ++k) s -= li[k] * z_[k];
        z_[i] = s / li[i];
        quadratic_ += z_[i] * z_[i];
    }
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
