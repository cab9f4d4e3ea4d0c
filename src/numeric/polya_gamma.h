#ifndef QUENMARK_NUMERIC_POLYA_GAMMA_H_
#define QUENMARK_NUMERIC_POLYA_GAMMA_H_

// The Polya-Gamma distribution PG(b, c) (Polson, Scott & Windle 2013):
//
//   omega = 1 / (2 pi^2) sum_{k >= 1} g_k / ((k - 1/2)^2 + c^2 / (4 pi^2)),
//   g_k ~ Gamma(b, 1) independent,
//
// the latent precision that makes a logistic or binomial likelihood with a
// logit link conditionally Gaussian in the linear predictor c. Its Laplace
// transform is E[exp(-t omega)] = cosh^b(c/2) / cosh^b(sqrt(c^2/4 + t/2)),
// and the law depends on c only through |c|.
//
// Plain functions of doubles: no state, no allocation, no printing; invalid
// input gives the default quiet NaN. The random draw takes its source of
// variates as an interface, so that an engine class can pass the engine's
// own generator through a small adapter and this file stays free of any
// engine header.

namespace quenmark {
namespace polya_gamma {

// The variates a draw consumes. uniform() must lie in (0, 1) (0 is
// tolerated), normal() is standard normal, exponential() has rate 1.
class RandomSource {
  public:
    virtual double uniform() = 0;
    virtual double normal() = 0;
    virtual double exponential() = 0;

  protected:
    ~RandomSource() = default;
};

// The largest shape a draw accepts. A draw of PG(b, c) costs b draws of
// PG(1, c), so the bound keeps one call to well under a second.
inline constexpr double max_draw_shape = 1e6;

// A draw of PG(b, c), exact for integer b: the sum of b draws of PG(1, c),
// each by Devroye's alternating-series rejection (Polson, Scott & Windle
// 2013, section 4; Windle 2013, chapter 2), which accepts more than 99.9%
// of its proposals for every c.
//
//   b       a whole number, 1 <= b <= max_draw_shape
//   c       any finite double; |c| is used
//   result  NaN when b or c is invalid, or (never seen) when a bounded
//           number of proposals is exhausted
double draw(double b, double c, RandomSource &random);

// E[omega] = b / (2c) tanh(c / 2), b / 4 at c = 0. b: finite and > 0 (not
// necessarily whole); c: finite. NaN otherwise. Accurate to a few ulps for
// every c (a series below |c| = 1e-4; tanh/c is exact to rounding above).
double mean(double b, double c);

// Var[omega] = b / (4 c^3) (sinh(c) - c) sech^2(c / 2), b / 24 at c = 0.
// Same domain as mean(). Evaluated as b / (4 c^3) (2 tanh(c/2) - c
// sech^2(c/2)), which neither overflows nor cancels badly for |c| >= 2,
// and below that as b / 4 sech^2(c/2) sum_k c^(2k) / (2k + 3)!.
double variance(double b, double c);

}  // namespace polya_gamma
}  // namespace quenmark

#endif
