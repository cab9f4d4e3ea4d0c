#ifndef QUENMARK_NUMERIC_AUTOCOVARIANCE_H_
#define QUENMARK_NUMERIC_AUTOCOVARIANCE_H_

// Lag products of centred series, the raw material of an effective sample
// size. A well-mixing series needs a handful of lags, summed directly; a
// slowly mixing one needs hundreds, which a direct sum would make quadratic
// in the length, so those come from one fast Fourier transform.

#include <complex>
#include <cstddef>
#include <vector>

namespace quenmark {
namespace convergence {

/** sum over the blocks b of sum_t c_b[t] c_b[t + lag], where `centred`
 *  holds `blocks` consecutive series c_b of `length` values each. */
double lag_products(double const *centred, std::size_t length, std::size_t blocks,
                    std::size_t lag);

/** In-place discrete Fourier transform of `data` (its size a power of two):
 *  X[k] = sum_j x[j] exp(-2 pi i j k / n), or with +i for the inverse
 *  (unscaled). `twiddle` holds exp(-2 pi i k / n) for k < n / 2. */
void fourier_transform(std::vector<std::complex<double>> &data,
                       std::vector<std::complex<double>> const &twiddle, bool inverse);

/** exp(-2 pi i k / n) for k < n / 2. */
std::vector<std::complex<double>> fourier_twiddle(std::size_t n);

/** Scratch of all_lag_products, kept between calls of one size. */
struct FourierScratch {
    std::size_t size = 0;
    std::vector<std::complex<double>> twiddle;
    std::vector<std::complex<double>> signal;
    std::vector<double> power;
};

/** The smallest power of two that holds a series of `length` values padded
 *  against wrap-around: at least 2 length. */
std::size_t fourier_size(std::size_t length);

/** lag_products at every lag 0 .. length - 1 into `out`, by transforms. */
void all_lag_products(double const *centred, std::size_t length, std::size_t blocks,
                      double *out, FourierScratch &scratch);

}  // namespace convergence
}  // namespace quenmark

#endif
