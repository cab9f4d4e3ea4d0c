/*
 * Sums products of a series with its own shifted copy, over several blocks laid end to end, by two
 * routes that agree up to rounding. The direct route costs one pass over the data for a single
 * lag. The other pads the blocks with zeros, transforms them, adds up their squared magnitudes and
 * transforms that sum back, which yields every lag at once. Neither route subtracts means or
 * divides by a count, so callers do both.
 */
#include "numeric/autocovariance.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quenmark {
namespace convergence {

namespace {
constexpr double pi = 3.141592653589793238462643383279502884;
}  // namespace

double lag_products(double const *centred, std::size_t length, std::size_t blocks,
                    std::size_t lag) {
    // Without this guard the unsigned length - lag below would wrap round to a huge count.
    if (lag >= length) return 0;
    double total = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        double const *c = centred + b * length;
        // Four running sums, so that the products do not wait on each other.
        std::size_t const count = length - lag;
        double sum[4] = {0, 0, 0, 0};
        std::size_t t = 0;
        for (; t + 4 <= count; t += 4) {
            sum[0] += c[t] * c[t + lag];
            sum[1] += c[t + 1] * c[t + 1 + lag];
            sum[2] += c[t + 2] * c[t + 2 + lag];
            sum[3] += c[t + 3] * c[t + 3 + lag];
        }
        // Takes the up to three products left over: with length 10 and lag 3, count is 7, so t =
        // 4, 5 and 6 land here.
        for (; t < count; ++t) sum[0] += c[t] * c[t + lag];
        total += (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }
    return total;
}

std::vector<std::complex<double>> fourier_twiddle(std::size_t n) {
    std::vector<std::complex<double>> twiddle(n / 2);
    // Each factor from its own angle: a recurrence would accumulate rounding
    // along the table.
    double const step = -2 * pi / static_cast<double>(n);
    for (std::size_t k = 0; k < n / 2; ++k) {
        double const angle = step * static_cast<double>(k);
        twiddle[k] = {std::cos(angle), std::sin(angle)};
    }
    return twiddle;
}

void fourier_transform(std::vector<std::complex<double>> &data,
                       std::vector<std::complex<double>> const &twiddle, bool inverse) {
    std::size_t const n = data.size();
    // Puts the data in bit-reversed order, which the in-place butterflies need; j counts upwards
    // with its bits mirrored. For n = 8, i = 1 gives j = 4 and i = 3 gives j = 6. Swapping only
    // when i < j keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    double const sign = inverse ? -1 : 1;
    for (std::size_t span = 2; span <= n; span <<= 1) {
        std::size_t const half = span / 2;
        // The one table serves every span: shorter spans step through it in larger strides, so it
        // must have been built for this same n.
        std::size_t const stride = n / span;
        for (std::size_t start = 0; start < n; start += span) {
            for (std::size_t k = 0; k < half; ++k) {
                // The product written out: std::complex's operator* takes a
                // slow path for every product to guard against NaN, which
                // finite draws never produce.
                double const wr = twiddle[k * stride].real();
                double const wi = sign * twiddle[k * stride].imag();
                std::complex<double> &a = data[start + k];
                std::complex<double> &b = data[start + k + half];
                double const vr = b.real() * wr - b.imag() * wi;
                double const vi = b.real() * wi + b.imag() * wr;
                // Copied out because a is overwritten before b is computed from its old value.
                double const ur = a.real(), ui = a.imag();
                a = {ur + vr, ui + vi};
                b = {ur - vr, ui - vi};
            }
        }
    }
}

std::size_t fourier_size(std::size_t length) {
    // Length 5 gives 16, and lengths 0 and 1 both give 2.
    std::size_t size = 2;
    while (size < 2 * length) size <<= 1;
    return size;
}

void all_lag_products(double const *centred, std::size_t length, std::size_t blocks,
                      double *out, FourierScratch &scratch) {
    if (length == 0) return;
    std::size_t const size = fourier_size(length);
    // Lengths 5 and 8 share size 16 and so reuse the tables. Stale signal values are harmless,
    // since each pair of blocks rewrites all of z, but power accumulates and must be cleared on
    // every call.
    if (scratch.size != size) {
        scratch.size = size;
        scratch.twiddle = fourier_twiddle(size);
        scratch.signal.assign(size, {0, 0});
        scratch.power.assign(size, 0);
    }
    std::fill(scratch.power.begin(), scratch.power.end(), 0.0);
    std::vector<std::complex<double>> &z = scratch.signal;
    // Two real blocks ride in one transform, as its real and imaginary
    // parts: with Z the transform of a + i b, |A_k|^2 + |B_k|^2 =
    // (|Z_k|^2 + |Z_{n-k}|^2) / 2.
    for (std::size_t b = 0; b < blocks; b += 2) {
        double const *first = centred + b * length;
        double const *second = b + 1 < blocks ? centred + (b + 1) * length : nullptr;
        for (std::size_t t = 0; t < size; ++t) {
            z[t] = t < length ? std::complex<double>(first[t], second ? second[t] : 0.0)
                              : std::complex<double>(0, 0);
        }
        fourier_transform(z, scratch.twiddle, false);
        for (std::size_t k = 0; k < size; ++k) {
            std::complex<double> const &p = z[k];
            // The mask maps k = 0 to index 0 instead of size, one past the end.
            std::complex<double> const &q = z[(size - k) & (size - 1)];
            scratch.power[k] += 0.5 * (p.real() * p.real() + p.imag() * p.imag() +
                                       q.real() * q.real() + q.imag() * q.imag());
        }
    }
    for (std::size_t k = 0; k < size; ++k) z[k] = {scratch.power[k], 0};
    fourier_transform(z, scratch.twiddle, true);
    double const scale = 1 / static_cast<double>(size);
    // Undoes the factor of size left by the unscaled inverse. As t + lag stays below 2 * length,
    // the padding keeps wrapped products out of these lags.
    for (std::size_t lag = 0; lag < length; ++lag) out[lag] = z[lag].real() * scale;
}

}  // namespace convergence
}  // namespace quenmark
