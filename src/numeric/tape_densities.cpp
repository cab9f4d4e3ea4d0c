/*
 * Evaluates log densities with their gradients, and the log mass of an interval for truncated
 * distributions, for a closed set of families. log_density switches on the family to one helper,
 * which returns the value and writes the derivative in x to d[0] and that in parameter j to d[j +
 * 1]. log_mass has no x, so there parameter j sits at d[j]. It gets the mass from log_mass_value,
 * adds closed-form derivatives of the distribution function at the two bounds from cdf_partials,
 * and uses numeric_partial where no closed form is coded. parameter_count, is_discrete and
 * is_fixed_count describe the families to both paths and must agree with the switches. Nothing is
 * kept between calls.
 */
#include "numeric/tape_densities.h"

#include "numeric/double_classes.h"
#include "numeric/invgamma.h"
#include "numeric/lkj.h"
#include "numeric/log_space.h"
#include "numeric/nonlocal.h"

#include <cmath>
#include <limits>

// JRmath's own header redefines many lower-case names; the few used here are
// declared directly.
extern "C" {
double jags_lgammafn(double x);
double jags_digamma(double x);
double jags_lbeta(double a, double b);
// The library takes standard deviations and scales, while the families here carry precisions and
// rates, so callers convert: a normal precision of 4 is passed as sigma 0.5. With log_p set the
// result is a log probability.
double jags_pnorm5(double x, double mu, double sigma, int lower_tail, int log_p);
double jags_pt(double x, double n, int lower_tail, int log_p);
double jags_plogis(double x, double location, double scale, int lower_tail, int log_p);
double jags_pbinom(double x, double n, double p, int lower_tail, int log_p);
double jags_ppois(double x, double lambda, int lower_tail, int log_p);
double jags_pgamma(double x, double shape, double scale, int lower_tail, int log_p);
double jags_pexp(double x, double scale, int lower_tail, int log_p);
double jags_plnorm(double x, double meanlog, double sdlog, int lower_tail, int log_p);
double jags_pbeta(double x, double a, double b, int lower_tail, int log_p);
double jags_punif(double x, double a, double b, int lower_tail, int log_p);
double jags_dt(double x, double n, int give_log);
double jags_dgamma(double x, double shape, double scale, int give_log);
double jags_dbinom(double x, double n, double p, int give_log);
double jags_dpois(double x, double lambda, int give_log);
}

namespace quenmark {
namespace tape {

namespace {

// Returned for a point outside the support and also for an invalid parameter. Most helpers return
// it before filling d, so a caller must look at the value before reading the gradient.
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
constexpr double half_log_two_pi = 0.91893853320467274178;
constexpr double log_pi = 1.14472988584940017414;

// A NaN fails the first comparison, so it is rejected together with zero, negative values and
// infinity.
bool positive(double v) { return v > 0 && is_finite(v); }
// Zero is a valid count; 2.5, infinity and NaN are not.
bool count_value(double v) { return v >= 0 && is_finite(v) && is_whole_number(v); }
// Both end points are allowed, so the densities that use this must cope with log(0).
bool probability(double p) { return p >= 0 && p <= 1; }

// log(1 + e^x) without overflow.
double softplus(double x) { return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x)); }
// The exponent is never positive in either branch, so exp cannot overflow. With e^x / (1 + e^x)
// alone, x = 800 would give infinity over infinity, a NaN.
double sigmoid(double x) {
    if (x >= 0) return 1 / (1 + std::exp(-x));
    double const e = std::exp(x);
    return e / (1 + e);
}

// Above the cutoff the library is not called and the density that uses the result becomes NaN, not
// minus infinity.
double lgamma_of(double x) { return x > 2.5327372760800758e305 ? NAN : jags_lgammafn(x); }

void clear(double *d, unsigned int n) {
    for (unsigned int i = 0; i < n; ++i) d[i] = 0;
}

// tau is a precision. For x = 3, mu = 1, tau = 4, z is 2 and the gradient is -8 in x, 8 in mu and
// 0.125 - 2 = -1.875 in tau.
double normal_log_density(double x, double mu, double tau, double *d) {
    if (!positive(tau) || !is_finite(x) || !is_finite(mu)) return minus_infinity;
    double const z = x - mu;
    d[0] = -tau * z;
    d[1] = tau * z;
    d[2] = 0.5 / tau - 0.5 * z * z;
    return 0.5 * std::log(tau) - half_log_two_pi - 0.5 * tau * z * z;
}

// k is the degrees of freedom and tau multiplies the squared distance as in the normal density,
// though it is not the inverse variance here.
double t_log_density(double x, double mu, double tau, double k, double *d) {
    if (!positive(tau) || !positive(k) || !is_finite(x) || !is_finite(mu)) return minus_infinity;
    double const z = x - mu;
    double const q = tau * z * z / k;
    // q is small when k is large, and the result is then multiplied by (k + 1) / 2; log1p keeps
    // the digits that forming 1 + q would drop.
    double const l1q = std::log1p(q);
    d[0] = -(k + 1) * tau * z / (k * (1 + q));
    d[1] = -d[0];
    d[2] = 0.5 / tau - 0.5 * (k + 1) * (z * z / k) / (1 + q);
    // The digamma difference comes from the two gamma functions and -0.5 / k from log(k). The last
    // two terms are the product rule on (k + 1) / 2 times log(1 + q), where q itself changes with
    // k at the rate -q / k.
    d[3] = 0.5 * (jags_digamma(0.5 * (k + 1)) - jags_digamma(0.5 * k)) - 0.5 / k - 0.5 * l1q +
           0.5 * (k + 1) * q / (k * (1 + q));
    return lgamma_of(0.5 * (k + 1)) - lgamma_of(0.5 * k) - 0.5 * (std::log(k) + log_pi) +
           0.5 * std::log(tau) - 0.5 * (k + 1) * l1q;
}

// Here tau is an inverse scale, not a precision: it multiplies the distance, not its square.
double logistic_log_density(double x, double mu, double tau, double *d) {
    if (!positive(tau) || !is_finite(x) || !is_finite(mu)) return minus_infinity;
    double const u = (x - mu) * tau;
    // The density is symmetric in u, so |u| may replace it, which keeps exp(-a) at most 1 however
    // far x lies from mu.
    double const a = std::fabs(u);
    // Derivative in u of -u - 2 log(1 + e^-u), which simplifies to -tanh(u / 2) and stays within
    // -1 and 1.
    double const du = -std::tanh(0.5 * u);
    d[0] = tau * du;
    d[1] = -tau * du;
    d[2] = 1 / tau + (x - mu) * du;
    return std::log(tau) - a - 2 * std::log1p(std::exp(-a));
}

// With p = 0.25, x = 1 gives log(0.25) and slope 4, and x = 0 gives log(0.75) and slope -1.333.
// Any other x has no mass.
double bernoulli_log_density(double x, double p, double *d) {
    if (!probability(p)) return minus_infinity;
    d[0] = 0;
    if (x == 1) {
        d[1] = 1 / p;
        return std::log(p);
    }
    if (x == 0) {
        d[1] = -1 / (1 - p);
        return std::log1p(-p);
    }
    return minus_infinity;
}

// The binomial coefficient is left out of the value: it depends on x and n only, and both have
// derivative 0 here. Values are therefore comparable across p, not across x or n.
double binomial_log_density(double x, double p, double n, double *d) {
    if (!probability(p) || !count_value(n) || !count_value(x) || x > n) return minus_infinity;
    double const rest = n - x;
    d[0] = 0;
    // The tests on x and rest avoid 0 / 0 here and 0 * log(0) in the value. For n = 3, x = 0, p =
    // 0 the value is 0 and the slope is -3.
    d[1] = (x > 0 ? x / p : 0) - (rest > 0 ? rest / (1 - p) : 0);
    d[2] = 0;
    return (x > 0 ? x * std::log(p) : 0) + (rest > 0 ? rest * std::log1p(-p) : 0);
}

// The term -log(x!) is left out, as it does not involve lambda. lambda = 0 is allowed: x = 0 then
// has value 0 and slope -1, and a positive x gives minus infinity.
double poisson_log_density(double x, double lambda, double *d) {
    if (!(lambda >= 0) || !is_finite(lambda) || !count_value(x)) return minus_infinity;
    d[0] = 0;
    d[1] = (x > 0 ? x / lambda : 0) - 1;
    return (x > 0 ? x * std::log(lambda) : 0) - lambda;
}

// r is the shape. The support includes 0, where log(x) is infinite, so that point is handled
// apart.
double gamma_log_density(double x, double r, double rate, double *d) {
    if (!positive(r) || !positive(rate) || !(x >= 0) || !is_finite(x)) return minus_infinity;
    if (x == 0) {
        // At 0 the density is infinite for a shape below 1 and zero for one above; only shape 1
        // has a finite limit, the rate itself. The first two cases return without writing d.
        if (r != 1) return r < 1 ? std::numeric_limits<double>::infinity() : minus_infinity;
        d[0] = -rate;
        // The derivative in the shape contains log(x), which has no finite value at 0.
        d[1] = NAN;
        d[2] = 1 / rate;
        return std::log(rate);
    }
    double const lx = std::log(x);
    d[0] = (r - 1) / x - rate;
    d[1] = std::log(rate) - jags_digamma(r) + lx;
    d[2] = r / rate - x;
    return r * std::log(rate) - lgamma_of(r) + (r - 1) * lx - rate * x;
}

double exponential_log_density(double x, double rate, double *d) {
    if (!positive(rate) || !(x >= 0) || !is_finite(x)) return minus_infinity;
    d[0] = -rate;
    d[1] = 1 / rate - x;
    return std::log(rate) - rate * x;
}

// The normal density of log(x) with the change of variable: the extra -lx in the value is the log
// of 1 / x, and it supplies the 1 in d[0]. x = 0 is rejected since its log is needed.
double lognormal_log_density(double x, double mu, double tau, double *d) {
    if (!positive(tau) || !is_finite(mu) || !(x > 0) || !is_finite(x)) return minus_infinity;
    double const lx = std::log(x);
    double const z = lx - mu;
    d[0] = -(1 + tau * z) / x;
    d[1] = tau * z;
    d[2] = 0.5 / tau - 0.5 * z * z;
    return 0.5 * std::log(tau) - half_log_two_pi - lx - 0.5 * tau * z * z;
}

double beta_log_density(double x, double a, double b, double *d) {
    if (!positive(a) || !positive(b) || !(x >= 0) || !(x <= 1)) return minus_infinity;
    double const lx = std::log(x);
    double const l1x = std::log1p(-x);
    double const both = jags_digamma(a + b);
    // An exponent of zero drops its term altogether. Otherwise a shape of 1 at an end point would
    // give 0 / 0 here and 0 times minus infinity in the value, both NaN.
    d[0] = (a == 1 ? 0 : (a - 1) / x) - (b == 1 ? 0 : (b - 1) / (1 - x));
    d[1] = lx - jags_digamma(a) + both;
    d[2] = l1x - jags_digamma(b) + both;
    return (a == 1 ? 0 : (a - 1) * lx) + (b == 1 ? 0 : (b - 1) * l1x) - jags_lbeta(a, b);
}

// Both end points belong to the support. For bounds 0 and 4 the value is -log(4); raising lower
// narrows the interval and raises the density, so d[1] is 0.25 and d[2] is -0.25.
double uniform_log_density(double x, double lower, double upper, double *d) {
    if (!is_finite(lower) || !is_finite(upper) || !(lower < upper)) return minus_infinity;
    if (!(x >= lower && x <= upper)) return minus_infinity;
    double const width = upper - lower;
    d[0] = 0;
    d[1] = 1 / width;
    d[2] = -1 / width;
    return -std::log(width);
}

double invgamma_log_density(double x, double shape, double scale, double *d) {
    double const value = invgamma::log_density(x, shape, scale);
    // Written as a negation so that NaN as well as minus infinity returns early, with d left
    // unwritten. The two nonlocal densities and symmetric_beta use the same test.
    if (!(value > minus_infinity)) return value;
    d[0] = -(shape + 1) / x + scale / (x * x);
    d[1] = std::log(scale) - jags_digamma(shape) - std::log(x);
    d[2] = shape / scale - 1 / x;
    return value;
}

// tau divides the squared distance, so it acts as a squared scale, the reverse of the precision in
// the normal density.
double moment_log_density(double x, double location, double tau, double order, double *d) {
    double const value = nonlocal::moment_log_density(x, location, tau, order);
    if (!(value > minus_infinity)) return value;
    double const z = x - location;
    d[0] = 2 * order / z - z / tau;
    d[1] = -d[0];
    d[2] = z * z / (2 * tau * tau) - (order + 0.5) / tau;
    // The order is held fixed, in agreement with is_fixed_count for parameter 2.
    d[3] = 0;
    return value;
}

double invmoment_log_density(double x, double location, double tau, double order, double df,
                             double *d) {
    double const value = nonlocal::invmoment_log_density(x, location, tau, order, df);
    if (!(value > minus_infinity)) return value;
    double const z = x - location;
    // The density falls off as exp(-w), so w carries the whole effect of coming close to the
    // location. It is reused in d[0] and d[2].
    double const w = std::pow(tau / (z * z), order);
    d[0] = -(df + 1) / z + 2 * order * w / z;
    d[1] = -d[0];
    d[2] = df / (2 * tau) - order * w / tau;
    d[3] = 0;
    // Derivative in df of (df / 2) log(tau) - lgamma(df / (2 order)) - (df + 1) log|z|; the chain
    // rule puts the second 1 / (2 order) outside the digamma.
    d[4] = 0.5 * std::log(tau) - jags_digamma(df / (2 * order)) / (2 * order) -
           std::log(std::fabs(z));
    return value;
}

double symmetric_beta_log_density(double x, double alpha, double *d) {
    double const value = lkj::log_density_u(&x, &alpha, 1);
    if (!(value > minus_infinity)) return value;
    d[0] = (alpha - 1) * (1 / x - 1 / (1 - x));
    // One alpha serves as both beta shapes, so the two digamma terms coincide and the normalising
    // term in 2 alpha brings its own factor of 2.
    d[1] = std::log(x) + std::log1p(-x) - 2 * jags_digamma(alpha) + 2 * jags_digamma(2 * alpha);
    return value;
}

// One exp and one log1p: e = exp(-|eta|) gives both log ilogit(+-eta) and
// ilogit(+-eta) itself.
double bernoulli_logit_log_density(double x, double eta, double *d) {
    // A NaN predictor is passed on as NaN before x is looked at, so it is not mistaken for an
    // impossible observation.
    if (std::isnan(eta)) return NAN;
    if (x != 0 && x != 1) return minus_infinity;
    double const e = std::exp(-std::fabs(eta));
    // log(1 + e) rather than log1p(e): for e below 1e-16 both are 0 to within
    // 2e-16, an absolute error that a sum of log densities cannot feel, and
    // log is the cheaper call on the path every observation takes.
    double const l1e = std::log(1 + e);
    double const small = e / (1 + e);  // ilogit(-|eta|)
    d[0] = 0;
    // Towards the sign of eta when x = 1, away from it when x = 0.
    bool const along = (x == 1) == (eta >= 0);
    // This equals x - ilogit(eta). For eta = 2, small is 0.119: x = 1 gives 0.119 and x = 0 gives
    // -0.881.
    d[1] = (x == 1 ? 1 : -1) * (along ? small : 1 - small);
    return along ? -l1e : -std::fabs(eta) - l1e;
}

// As in binomial_log_density the coefficient is left out. For n = 10, x = 3, eta = 0 the slope is
// 3 - 5 = -2 and the value is -10 log(2).
double binomial_logit_log_density(double x, double eta, double n, double *d) {
    if (std::isnan(eta)) return NAN;
    if (!count_value(n) || !count_value(x) || x > n) return minus_infinity;
    d[0] = 0;
    d[1] = x - n * sigmoid(eta);
    d[2] = 0;
    return x * eta - n * softplus(eta);
}

// eta is the log of the mean, so the slope is the observed count less the expected one. The term
// -log(x!) is left out here too.
double poisson_log_log_density(double x, double eta, double *d) {
    if (std::isnan(eta)) return NAN;
    if (!count_value(x)) return minus_infinity;
    double const lambda = std::exp(eta);
    d[0] = 0;
    d[1] = x - lambda;
    return x * eta - lambda;
}

// ---- truncation --------------------------------------------------------

// log P(X <= b) (lower) or log P(X > b).
double log_cdf(Family family, double b, double const *par, bool lower) {
    int const tail = lower ? 1 : 0;
    switch (family) {
    case Family::normal: return jags_pnorm5(b, par[0], 1 / std::sqrt(par[1]), tail, 1);
    // The library's t distribution has no location or scale, so the bound is standardised first.
    case Family::student_t: return jags_pt((b - par[0]) * std::sqrt(par[1]), par[2], tail, 1);
    case Family::logistic: return jags_plogis(b, par[0], 1 / par[1], tail, 1);
    case Family::bernoulli: return jags_pbinom(b, 1, par[0], tail, 1);
    // The library wants the number of trials before the probability, the reverse of the order in
    // par.
    case Family::binomial: return jags_pbinom(b, par[1], par[0], tail, 1);
    case Family::poisson: return jags_ppois(b, par[0], tail, 1);
    case Family::gamma: return jags_pgamma(b, par[0], 1 / par[1], tail, 1);
    case Family::exponential: return jags_pexp(b, 1 / par[0], tail, 1);
    case Family::lognormal: return jags_plnorm(b, par[0], 1 / std::sqrt(par[1]), tail, 1);
    case Family::beta: return jags_pbeta(b, par[0], par[1], tail, 1);
    case Family::uniform: return jags_punif(b, par[0], par[1], tail, 1);
    default: return NAN;
    }
}

// The module's priors carry their own interval masses, exact far into the
// tails.
double prior_log_mass(Family family, double const *lower, double const *upper,
                      double const *par) {
    double const hi = upper ? *upper : std::numeric_limits<double>::infinity();
    if (family == Family::invgamma) {
        return invgamma::log_interval_mass(par[0], par[1], lower ? *lower : 0, hi);
    }
    double const lo = lower ? *lower : minus_infinity;
    bool const inverse = family == Family::invmoment;
    // par[3] is read for invmoment only, since the moment family has just three parameters.
    return nonlocal::log_interval_mass(lo, hi, par[0], par[1], par[2], inverse ? par[3] : 0,
                                       inverse, nullptr);
}

double log_mass_value(Family family, double const *lower, double const *upper,
                      double const *par) {
    if (family == Family::invgamma || family == Family::moment || family == Family::invmoment) {
        return prior_log_mass(family, lower, upper, par);
    }
    // The lower bound of a discrete family is included, but F(lo) would remove its mass, so lo
    // steps back by one: for counts from 2 to 4 the mass is F(4) - F(1).
    double const lo = lower ? (is_discrete(family) ? *lower - 1 : *lower) : minus_infinity;
    double const hi = upper ? *upper : std::numeric_limits<double>::infinity();
    if (hi < lo) return minus_infinity;
    // With neither bound given, lo is minus infinity and this branch gives log(1) = 0 for valid
    // parameters.
    if (!upper) return log_cdf(family, lo, par, false);
    if (!lower) return log_cdf(family, hi, par, true);
    double const below_lo = log_cdf(family, lo, par, true);
    // Past the median both lower probabilities are close to 1 and their difference loses its
    // digits, so the upper tails are subtracted instead. For a standard normal between 8 and 9
    // these are about 6e-16 and 1e-19, while both lower probabilities round to nearly 1.
    if (below_lo > gamma::minus_log_two) {
        return gamma::logdiffexp(log_cdf(family, lo, par, false), log_cdf(family, hi, par, false));
    }
    return gamma::logdiffexp(log_cdf(family, hi, par, true), below_lo);
}

// dF(b)/dpar_j = c[j] * exp(returned log factor), for the parameters with a
// closed form; the others are left to numeric_partial.
double cdf_partials(Family family, double b, double const *par, double *c) {
    // At an infinite bound F is 0 or 1 whatever the parameters are. A return of minus infinity
    // means no contribution, and the caller then ignores c.
    if (!is_finite(b)) return minus_infinity;
    switch (family) {
    case Family::normal:
    case Family::lognormal: {
        // The lognormal is the normal case at log(b). A bound at or below 0 has F = 0 for every
        // parameter value.
        double const y = family == Family::normal ? b : (b > 0 ? std::log(b) : minus_infinity);
        if (!is_finite(y)) return minus_infinity;
        double const root = std::sqrt(par[1]);
        double const z = (y - par[0]) * root;
        // F depends on the parameters through z alone, so c holds the derivatives of z and the
        // return value is the log normal density at z. For b = 3, mu = 1, tau = 4, c is -2 and
        // 0.5.
        c[0] = -root;
        c[1] = (y - par[0]) / (2 * root);
        return -0.5 * z * z - half_log_two_pi;
    }
    case Family::student_t: {
        double const root = std::sqrt(par[1]);
        // Same chain rule as the normal. c[2], for the degrees of freedom, keeps the caller's
        // zero.
        c[0] = -root;
        c[1] = (b - par[0]) / (2 * root);
        return jags_dt((b - par[0]) * root, par[2], 1);
    }
    case Family::logistic: {
        double const a = std::fabs((b - par[0]) * par[1]);
        c[0] = -par[1];
        c[1] = b - par[0];
        return -a - 2 * std::log1p(std::exp(-a));
    }
    case Family::bernoulli:
        c[0] = -1;
        // Between 0 and 1 F is 1 - p, hence the slope of -1; elsewhere it is constant.
        return b >= 0 && b < 1 ? 0 : minus_infinity;
    case Family::binomial: {
        double const k = std::floor(b);
        c[0] = -1;
        if (!(k >= 0 && k < par[1])) return minus_infinity;
        // The sum over counts telescopes to dF(k)/dp = -n times the probability of k in n - 1
        // trials. For n = 3, k = 1, p = 0.5 that is -3 * 0.5 = -1.5. At k = n F is 1, which the
        // test above excludes.
        return std::log(par[1]) + jags_dbinom(k, par[1] - 1, par[0], 1);
    }
    case Family::poisson: {
        double const k = std::floor(b);
        c[0] = -1;
        // Here too the sum telescopes, leaving minus the probability of k itself.
        return k >= 0 ? jags_dpois(k, par[0], 1) : minus_infinity;
    }
    case Family::gamma:
        if (!(b > 0)) return minus_infinity;
        // F depends on b times the rate, so its derivative in the rate is b / rate times the
        // density at b. The shape is left at zero for numeric_partial.
        c[1] = b / par[1];
        return jags_dgamma(b, par[0], 1 / par[1], 1);
    case Family::exponential:
        c[0] = 1;
        return b > 0 ? std::log(b) - par[0] * b : minus_infinity;
    case Family::uniform: {
        double const width = par[1] - par[0];
        if (!(b > par[0] && b < par[1])) return minus_infinity;
        // F is (b - lower) / width and both bounds change the width. For bounds 0 and 4 with b = 1
        // the derivatives are -3/16 and -1/16.
        c[0] = (b - par[1]) / (width * width);
        c[1] = -(b - par[0]) / (width * width);
        return 0;
    }
    default: return minus_infinity;
    }
}

// Must name the parameters that cdf_partials leaves at zero, apart from fixed counts; one missed
// in both places would silently get a zero derivative.
bool numeric_only(Family family, unsigned int j) {
    return (family == Family::student_t && j == 2) || (family == Family::gamma && j == 0) ||
           family == Family::beta || family == Family::invgamma || family == Family::moment ||
           family == Family::invmoment;
}

// The scale of a difference step in parameter j: its own size, or for a
// location the prior's spread.
double step_scale(Family family, double const *par, unsigned int j) {
    // A location may be 0, and a step of its own size would then make the difference 0 / 0. With
    // location 0 and par[1] = 4 the scale is 2.
    if ((family == Family::moment || family == Family::invmoment) && j == 0) {
        return std::fabs(par[0]) + std::sqrt(par[1]);
    }
    return std::fabs(par[j]);
}

// Derivative of the log mass in a parameter with no closed form: Richardson's
// extrapolation of two central differences, error O(h^4). The step keeps a
// positive parameter positive.
double numeric_partial(Family family, double const *lower, double const *upper,
                       double const *par, unsigned int j) {
    double shifted[max_parameters];
    for (unsigned int i = 0; i < parameter_count(family); ++i) shifted[i] = par[i];
    // Each call sets slot j from par[j] afresh, so the second difference does not inherit the
    // shift of the first.
    auto difference = [&](double h) {
        shifted[j] = par[j] + h;
        double const up = log_mass_value(family, lower, upper, shifted);
        shifted[j] = par[j] - h;
        double const down = log_mass_value(family, lower, upper, shifted);
        return (up - down) / (2 * h);
    };
    double const h = 1e-3 * step_scale(family, par, j);
    // A central difference errs by about c h^2. Four times the half-step error is again c h^2, so
    // the subtraction cancels it and leaves three times the derivative. The price is four
    // evaluations of the log mass.
    return (4 * difference(0.5 * h) - difference(h)) / 3;
}

}  // namespace

// Sets how many entries of par are read and how many of d log_mass clears. A new family falls to
// the default of 2 unless it is listed.
unsigned int parameter_count(Family family) {
    switch (family) {
    case Family::bernoulli:
    case Family::poisson:
    case Family::exponential:
    case Family::symmetric_beta:
    case Family::bernoulli_logit:
    case Family::poisson_log: return 1;
    case Family::student_t:
    case Family::moment: return 3;
    case Family::invmoment: return 4;
    default: return 2;
    }
}

// Decides whether a lower bound steps back by one in both log_mass_value and log_mass; a discrete
// family left out would lose the mass at its lower bound.
bool is_discrete(Family family) {
    switch (family) {
    case Family::bernoulli:
    case Family::binomial:
    case Family::poisson:
    case Family::bernoulli_logit:
    case Family::binomial_logit:
    case Family::poisson_log: return true;
    default: return false;
    }
}

// These are the number of trials and the order, treated as constants with derivative 0. j counts
// from the first parameter, so in log_density the matching slot is d[j + 1].
bool is_fixed_count(Family family, unsigned int j) {
    return ((family == Family::binomial || family == Family::binomial_logit) && j == 1) ||
           ((family == Family::moment || family == Family::invmoment) && j == 2);
}

// d needs room for one more entry than parameter_count.
double log_density(Family family, double x, double const *p, double *d) {
    switch (family) {
    case Family::normal: return normal_log_density(x, p[0], p[1], d);
    case Family::student_t: return t_log_density(x, p[0], p[1], p[2], d);
    case Family::logistic: return logistic_log_density(x, p[0], p[1], d);
    case Family::bernoulli: return bernoulli_log_density(x, p[0], d);
    case Family::binomial: return binomial_log_density(x, p[0], p[1], d);
    case Family::poisson: return poisson_log_density(x, p[0], d);
    case Family::gamma: return gamma_log_density(x, p[0], p[1], d);
    case Family::exponential: return exponential_log_density(x, p[0], d);
    case Family::lognormal: return lognormal_log_density(x, p[0], p[1], d);
    case Family::beta: return beta_log_density(x, p[0], p[1], d);
    case Family::uniform: return uniform_log_density(x, p[0], p[1], d);
    case Family::invgamma: return invgamma_log_density(x, p[0], p[1], d);
    case Family::moment: return moment_log_density(x, p[0], p[1], p[2], d);
    case Family::invmoment: return invmoment_log_density(x, p[0], p[1], p[2], p[3], d);
    case Family::symmetric_beta: return symmetric_beta_log_density(x, p[0], d);
    case Family::bernoulli_logit: return bernoulli_logit_log_density(x, p[0], d);
    case Family::binomial_logit: return binomial_logit_log_density(x, p[0], p[1], d);
    case Family::poisson_log: return poisson_log_log_density(x, p[0], d);
    }
    return NAN;
}

// Families for which this is false have no mass at all here: log_mass answers NaN with a zero
// gradient.
bool has_mass_gradient(Family family) {
    switch (family) {
    case Family::symmetric_beta:
    case Family::bernoulli_logit:
    case Family::binomial_logit:
    case Family::poisson_log: return false;
    default: return true;
    }
}

double log_mass(Family family, double const *lower, double const *upper, double const *par,
                double *d) {
    unsigned int const n = parameter_count(family);
    // Cleared before any return, so the gradient is defined, as zero, even when the mass is zero
    // or NaN.
    clear(d, n);
    if (!has_mass_gradient(family)) return NAN;
    double const value = log_mass_value(family, lower, upper, par);
    if (!is_finite(value)) return value;
    double c[max_parameters];
    for (int side = 0; side < 2; ++side) {
        double const *bound = side == 0 ? upper : lower;
        if (!bound) continue;
        // The same shift as in log_mass_value, so value and gradient refer to the same two points.
        double const b = side == 0 ? *bound : (is_discrete(family) ? *bound - 1 : *bound);
        clear(c, n);
        double const factor = cdf_partials(family, b, par, c);
        if (!(factor > minus_infinity)) continue;
        // The derivative of log(F(hi) - F(lo)) is the difference of the two partials over the
        // mass, hence the minus sign for the lower side. Subtracting logs first keeps far tails
        // usable: -800 and -799 give e^-1, where separate exponentials would be 0 / 0.
        double const weight = (side == 0 ? 1 : -1) * std::exp(factor - value);
        for (unsigned int j = 0; j < n; ++j) d[j] += weight * c[j];
    }
    for (unsigned int j = 0; j < n; ++j) {
        // Tested before numeric_only, which also holds for the order of the moment families;
        // without it the order would get a numerical derivative.
        if (is_fixed_count(family, j)) continue;
        if (numeric_only(family, j)) d[j] = numeric_partial(family, lower, upper, par, j);
    }
    return value;
}

}  // namespace tape
}  // namespace quenmark
