# d/p/q/r functions of the three priors. Every numeric argument is recycled
# to the longest in native code, by the rules of R's own dgamma and dnorm;
# the routines called here are the recycling ones, not the scalar routines
# of the same names without "_recycled".

#' The inverse gamma distribution
#'
#' Density, distribution function, quantile function and random generation
#' for the inverse gamma distribution with parameters \code{shape} and
#' \code{scale}, exact far into both tails. The same distribution is
#' \code{dqm_invgamma} in the model language of the package's JAGS module.
#'
#' The inverse gamma distribution with shape \eqn{a} and scale \eqn{s} has
#' density
#' \deqn{f(x) = \frac{s^a}{\Gamma(a)} \, x^{-a-1} e^{-s/x}, \qquad x > 0.}{
#'       f(x) = s^a / Gamma(a) x^(-a-1) exp(-s/x),   x > 0.}
#' \eqn{X} has this distribution exactly when \eqn{s/X} has the gamma
#' distribution with shape \eqn{a} and rate 1, that is when \eqn{1/X} is
#' gamma with shape \eqn{a} and rate \eqn{s}; so
#' \code{pqm_invgamma(q, a, s)} is \code{pgamma(s / q, a, lower.tail = FALSE)}.
#' The mean is \eqn{s/(a-1)} for \eqn{a > 1}, the variance
#' \eqn{s^2/((a-1)^2(a-2))} for \eqn{a > 2}, and the mode \eqn{s/(a+1)}.
#'
#' \code{shape} has no default and \code{scale} defaults to 1, as
#' \code{\link[stats]{dgamma}} leaves \code{shape} without default and sets
#' \code{rate = 1}: with \code{scale = 1}, \eqn{1/X} is
#' \code{rgamma(n, shape)}.
#'
#' Every quantity is computed from the logarithm of \eqn{s/x}, also where
#' \eqn{s/x} itself overflows or underflows a double, and every probability is
#' carried as a logarithm: with \code{log = TRUE} or \code{log.p = TRUE}
#' the result stays finite and exact where the plain value is 0.
#'
#' @section Arguments, recycling and missing values:
#' The numeric arguments (\code{x}, \code{q} or \code{p}, and the
#' parameters) are recycled to the length of the longest, as in
#' \code{\link[stats]{dgamma}}; a zero-length one gives a zero-length result.
#' The result keeps the attributes (names, dimensions, class) of the first
#' numeric argument whose length is that of the result. An element with
#' \code{NA} in any argument is \code{NA}, one with \code{NaN} is
#' \code{NaN}. Invalid parameters (\code{shape} or \code{scale} not finite
#' and positive), and probabilities outside \eqn{[0, 1]}, give \code{NaN}
#' with the warning "NaNs produced". Integer and logical vectors count as
#' numbers, as in \code{\link[stats]{dgamma}} (so a bare \code{NA} is a
#' missing value); factors, character vectors and other types are refused
#' with an error, and so is an \code{n} that is not a number.
#'
#' For \code{rqm_invgamma}, a vector \code{n} of length other than 1 stands
#' for its length, as in \code{\link[stats]{rnorm}}, and draw \eqn{i} uses
#' the parameters recycled to \eqn{i}. Each draw takes one uniform from
#' R's generator (so \code{\link{set.seed}} fixes the draws) and is the upper
#' tail quantile of it:
#' \code{qqm_invgamma(u, shape, scale, lower.tail = FALSE)} with \eqn{u}
#' kept within \eqn{[2^{-1022}, 1 - 2^{-52}]}{[2^-1022, 1 - 2^-52]}, so that
#' a uniform of 0 or 1 is not mapped onto an end of the support. A draw with an
#' \code{NA} (\code{NaN}) parameter is \code{NA} (\code{NaN}) without a
#' warning, one with invalid parameters \code{NaN} with the warning; either
#' still takes its uniform, so that the other draws stay those of the seed.
#' A zero-length parameter gives \code{n} \code{NA} draws with the warning
#' "NAs produced", as in \code{rnorm(3, numeric(0))}.
#'
#' @section In JAGS models:
#' After \code{\link{load_quenmark_module}()}, a model may state
#' \preformatted{    x ~ dqm_invgamma(shape, scale)
#'     x ~ dqm_invgamma(shape, scale) T(lower, upper)}
#' with the density above and both parameters given (the model language has
#' no defaults). JAGS refuses parameters that are not finite and positive.
#' With \code{T(lower, upper)} (either bound may be left out; a missing
#' lower bound is 0) the density is divided by the mass of the interval,
#' which is computed in log space, so bounds far in a tail still normalise;
#' an interval that holds no part of the support, or whose mass cannot be
#' computed, is an error when the model is built. The module brings no
#' sampler of its own for this distribution: JAGS's samplers update the
#' node, unless the module's markers \code{\link{dqm_gate}} or
#' \code{\link{dqm_block}} declare otherwise.
#'
#' @param x,q vector of quantiles.
#' @param p vector of probabilities (log probabilities with
#'   \code{log.p = TRUE}).
#' @param n number of draws; a vector of length other than 1 stands for its
#'   length.
#' @param shape vector of shapes \eqn{a > 0}.
#' @param scale vector of scales \eqn{s > 0}.
#' @param log,log.p logical: densities (\code{log}) or probabilities
#'   (\code{log.p}) are given as their natural logarithms.
#' @param lower.tail logical: probabilities are \eqn{P(X \le x)}{P(X <= x)}
#'   when \code{TRUE}, \eqn{P(X > x)} otherwise.
#' @return \code{dqm_invgamma} gives the density, \code{pqm_invgamma} the
#'   distribution function, \code{qqm_invgamma} the quantile function and
#'   \code{rqm_invgamma} random draws: double vectors of the length of the
#'   longest numeric argument (\code{n} draws for \code{rqm_invgamma}).
#' @seealso \code{\link[stats]{GammaDist}}; \code{\link{dqm_moment}} and
#'   \code{\link{dqm_invmoment}} for the other priors of the module.
#' @examples
#' x <- c(0.5, 1, 2)
#' dqm_invgamma(x, shape = 3, scale = 2)
#' # The same density through the gamma distribution of 2 / x.
#' dgamma(2 / x, 3) * 2 / x^2
#' pqm_invgamma(x, 3, 2)
#' qqm_invgamma(c(0.1, 0.5, 0.9), 3, 2)
#'
#' # Parameters are recycled; names come from the first full-length argument.
#' dqm_invgamma(1, shape = c(a = 1, b = 2, c = 3))
#'
#' # Far in the upper tail the log probability stays exact.
#' pqm_invgamma(1e300, 2, 1e-300, lower.tail = FALSE, log.p = TRUE)
#'
#' set.seed(1)
#' draws <- rqm_invgamma(1000, 3, 2)
#' c(mean = mean(draws), expected = 2 / (3 - 1))
#'
#' \donttest{
#' # A variance with an inverse gamma prior in a JAGS model.
#' load_quenmark_module()
#' model <- rjags::jags.model(textConnection("
#'   model {
#'     for (i in 1:N) { y[i] ~ dnorm(mu, 1 / sigma2) }
#'     mu ~ dnorm(0, 1e-4)
#'     sigma2 ~ dqm_invgamma(2, 1) T(, 100)
#'   }"), data = list(y = c(0.3, -1.2, 0.8, 2.1, 0.4), N = 5), quiet = TRUE)
#' draws <- rjags::coda.samples(model, "sigma2", n.iter = 2000, progress.bar = "none")
#' summary(draws)
#' }
#' @export
dqm_invgamma <- function(x, shape, scale = 1, log = FALSE) {
  .Call(Quenmark_invgamma_d_recycled, x, shape, scale, log)
}

#' @rdname dqm_invgamma
#' @export
pqm_invgamma <- function(q, shape, scale = 1, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_invgamma_p_recycled, q, shape, scale, lower.tail, log.p)
}

#' @rdname dqm_invgamma
#' @export
qqm_invgamma <- function(p, shape, scale = 1, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_invgamma_q_recycled, p, shape, scale, lower.tail, log.p)
}

#' @rdname dqm_invgamma
#' @export
rqm_invgamma <- function(n, shape, scale = 1) {
  .Call(Quenmark_invgamma_r_recycled, n, shape, scale)
}

#' The nonlocal moment prior
#'
#' Density, distribution function, quantile function and random generation
#' for the moment prior, a nonlocal prior that is symmetric about
#' \code{location} and has zero density there, exact far into both tails.
#' The same distribution is \code{dqm_moment} in the model language of the
#' package's JAGS module.
#'
#' The moment prior with location \eqn{\mu}, \code{tau} \eqn{\tau} and
#' order \eqn{k} has density
#' \deqn{f(x) = \frac{(x-\mu)^{2k}}{\tau^k\,(2k-1)!!}\,
#'       \frac{1}{\sqrt{2\pi\tau}} \exp\left(-\frac{(x-\mu)^2}{2\tau}\right),}{
#'       f(x) = (x-mu)^(2k) / (tau^k (2k-1)!!) exp(-(x-mu)^2 / (2 tau)) / sqrt(2 pi tau),}
#' where \eqn{(2k-1)!! = 1 \cdot 3 \cdots (2k-1)}{(2k-1)!! = 1 * 3 * ... * (2k-1)}:
#' the normal density with mean \eqn{\mu} and variance \eqn{\tau} times
#' \eqn{(x-\mu)^{2k} / (\tau^k (2k-1)!!)}{(x-mu)^(2k) / (tau^k (2k-1)!!)}.
#' So \code{tau} is a variance, that of the normal kernel (unlike the
#' precision of JAGS's \code{dnorm}); the prior itself has variance
#' \eqn{(2k+1)\tau}{(2k+1) tau}. \eqn{(X-\mu)^2/\tau}{(X-mu)^2/tau} is
#' chi-squared with \eqn{2k+1} degrees of freedom, with either sign equally
#' likely; the density vanishes at \eqn{\mu} and is largest at
#' \eqn{\mu \pm \sqrt{2k\tau}}{mu +- sqrt(2 k tau)}. Higher orders push the
#' mass further from the location.
#'
#' Probabilities are computed through the gamma distribution of
#' \eqn{(x-\mu)^2/(2\tau)}{(x-mu)^2/(2 tau)}, in log space: with
#' \code{log = TRUE} or \code{log.p = TRUE} the result stays finite and
#' exact where the plain value is 0 or 1. The quantile of probability 1/2
#' is the location itself.
#'
#' @section Arguments, recycling and missing values:
#' The numeric arguments are recycled to the length of the longest, as in
#' \code{\link[stats]{dnorm}}; a zero-length one gives a zero-length result.
#' The result keeps the attributes (names, dimensions, class) of the first
#' numeric argument whose length is that of the result. An element with
#' \code{NA} in any argument is \code{NA}, one with \code{NaN} is
#' \code{NaN}. Invalid parameters (\code{location} not finite, \code{tau}
#' not finite and positive, \code{order} not a whole number \eqn{\ge 1})
#' and probabilities outside \eqn{[0, 1]} give \code{NaN} with the warning
#' "NaNs produced". A quantile closer to the location than half its spacing
#' of doubles is the location itself, the double nearest it; a draw that
#' close is the nearest double on its side, since the density is 0 at the
#' location. Integer and logical vectors count as numbers, as in
#' \code{\link[stats]{dnorm}}; factors, character vectors and other types are
#' refused with an error.
#'
#' For \code{rqm_moment}, a vector \code{n} of length other than 1 stands
#' for its length, as in \code{\link[stats]{rnorm}}, and draw \eqn{i} uses
#' the parameters recycled to \eqn{i}. Each draw takes two uniforms from
#' R's generator, in order, \eqn{u_1}{u1} and \eqn{u_2}{u2}: the first sets
#' the distance from the location, the second the side,
#' \deqn{X = \mu \mp \sqrt{2\tau\,G^{-1}(u_1)},}{X = mu -+ sqrt(2 tau qgamma(u1, k + 1/2)),}
#' with \eqn{G^{-1}}{qgamma} the quantile function of the gamma distribution
#' with shape \eqn{k + 1/2} and rate 1, and the minus sign when
#' \eqn{u_2 < 1/2}{u2 < 1/2}. Missing, invalid and zero-length parameters
#' are treated as in \code{\link{rqm_invgamma}}; every draw takes its two
#' uniforms.
#'
#' @section In JAGS models:
#' After \code{\link{load_quenmark_module}()}, a model may state
#' \preformatted{    x ~ dqm_moment(location, tau, order)
#'     x ~ dqm_moment(location, tau, order) T(lower, upper)}
#' with the density above and all three parameters given, in this order (the
#' model language has no defaults); \code{order} must be a discrete-valued
#' quantity, such as a constant whole number. JAGS refuses invalid
#' parameters. With \code{T(lower, upper)} (either bound may be left out)
#' the density is divided by the mass of the interval, computed in log
#' space, so bounds far in a tail still normalise; an interval that holds no
#' part of the support, or whose mass cannot be computed, is an error when
#' the model is built. The module brings no sampler of its own for this
#' distribution: JAGS's samplers update the node, unless the module's
#' markers \code{\link{dqm_gate}} or \code{\link{dqm_block}} declare otherwise.
#'
#' @param x,q vector of quantiles.
#' @param p vector of probabilities (log probabilities with
#'   \code{log.p = TRUE}).
#' @param n number of draws; a vector of length other than 1 stands for its
#'   length.
#' @param location vector of centres \eqn{\mu}{mu} (finite), where the
#'   density is 0.
#' @param tau vector of variances \eqn{\tau > 0}{tau > 0} of the normal
#'   kernel.
#' @param order vector of orders \eqn{k}: whole numbers \eqn{\ge 1}.
#' @param log,log.p logical: densities (\code{log}) or probabilities
#'   (\code{log.p}) are given as their natural logarithms.
#' @param lower.tail logical: probabilities are \eqn{P(X \le x)}{P(X <= x)}
#'   when \code{TRUE}, \eqn{P(X > x)} otherwise.
#' @return \code{dqm_moment} gives the density, \code{pqm_moment} the
#'   distribution function, \code{qqm_moment} the quantile function and
#'   \code{rqm_moment} random draws: double vectors of the length of the
#'   longest numeric argument (\code{n} draws for \code{rqm_moment}).
#' @seealso \code{\link{nonlocal_log_interval_mass}} for interval masses and
#'   the truncated prior; \code{\link{dqm_invmoment}} for the inverse moment
#'   prior.
#' @examples
#' x <- c(-2, -0.5, 0, 0.5, 2)
#' dqm_moment(x)                       # location 0, tau 1, order 1
#' x^2 * dnorm(x)                      # the same, written out for order 1
#' dqm_moment(x, location = 1, tau = 0.5, order = 2)
#'
#' # (X - location)^2 / tau is chi-squared with 2 order + 1 degrees of freedom.
#' pqm_moment(-1.5, tau = 0.5, order = 2)
#' pchisq(1.5^2 / 0.5, 5, lower.tail = FALSE) / 2
#'
#' qqm_moment(c(0.25, 0.5, 0.75), order = c(1, 2, 3))
#' pqm_moment(-40, log.p = TRUE)      # pnorm-based formulas give -Inf here
#'
#' set.seed(1)
#' draws <- rqm_moment(1000, tau = 2, order = 1)
#' c(mean_square = mean(draws^2), expected = 3 * 2)
#'
#' \donttest{
#' # A coefficient with a nonlocal prior, kept within [-10, 10].
#' load_quenmark_module()
#' model <- rjags::jags.model(textConnection("
#'   model {
#'     for (i in 1:N) { y[i] ~ dnorm(beta * z[i], 1) }
#'     beta ~ dqm_moment(0, 1, 1) T(-10, 10)
#'   }"), data = list(y = c(1.1, 0.4, 2.3, 1.9), z = c(1, 0.5, 2, 1.5), N = 4),
#'   quiet = TRUE)
#' draws <- rjags::coda.samples(model, "beta", n.iter = 2000, progress.bar = "none")
#' summary(draws)
#' }
#' @export
dqm_moment <- function(x, location = 0, tau = 1, order = 1, log = FALSE) {
  .Call(Quenmark_moment_d_recycled, x, location, tau, order, log)
}

#' @rdname dqm_moment
#' @export
pqm_moment <- function(q, location = 0, tau = 1, order = 1, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_moment_p_recycled, q, location, tau, order, lower.tail, log.p)
}

#' @rdname dqm_moment
#' @export
qqm_moment <- function(p, location = 0, tau = 1, order = 1, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_moment_q_recycled, p, location, tau, order, lower.tail, log.p)
}

#' @rdname dqm_moment
#' @export
rqm_moment <- function(n, location = 0, tau = 1, order = 1) {
  .Call(Quenmark_moment_r_recycled, n, location, tau, order)
}

#' The nonlocal inverse moment prior
#'
#' Density, distribution function, quantile function and random generation
#' for the inverse moment prior, a nonlocal prior that is symmetric about
#' \code{location}, vanishes there faster than any power, and has polynomial
#' tails; exact far into both tails. The same distribution is
#' \code{dqm_invmoment} in the model language of the package's JAGS module.
#'
#' The inverse moment prior with location \eqn{\mu}, \code{tau}
#' \eqn{\tau}, order \eqn{k} and \code{df} \eqn{\nu} has density
#' \deqn{f(x) = \frac{k\,\tau^{\nu/2}}{\Gamma(\nu/(2k))}\,
#'       |x-\mu|^{-\nu-1} \exp\left(-\left(\frac{\tau}{(x-\mu)^2}\right)^k\right).}{
#'       f(x) = k tau^(nu/2) / Gamma(nu/(2k)) |x-mu|^(-nu-1) exp(-(tau/(x-mu)^2)^k).}
#' \eqn{(\tau/(X-\mu)^2)^k}{(tau/(X-mu)^2)^k} has the gamma distribution with
#' shape \eqn{\nu/(2k)} and rate 1, with either sign of \eqn{X - \mu}{X - mu}
#' equally likely. So \code{tau} is a squared scale: \eqn{\sqrt\tau}{sqrt(tau)}
#' sets the distance from the location at which the density rises from 0
#' (it is largest at
#' \eqn{\mu \pm \sqrt\tau\,(2k/(\nu+1))^{1/(2k)}}{mu +- sqrt(tau) (2k/(nu+1))^(1/(2k))}),
#' the order \eqn{k} how sharply it rises, and \code{df} \eqn{\nu} the
#' tails, which fall like \eqn{|x|^{-\nu-1}}{|x|^(-nu-1)}: moments of
#' \eqn{|X - \mu|}{|X - mu|} exist below order \eqn{\nu} only (with the
#' default \code{df = 1}, none, as for the Cauchy distribution).
#'
#' Probabilities are computed through that gamma distribution, in log space:
#' with \code{log = TRUE} or \code{log.p = TRUE} the result stays finite
#' and exact where the plain value is 0 or 1. The quantile of probability 1/2
#' is the location itself.
#'
#' @section Arguments, recycling and missing values:
#' As for \code{\link{dqm_moment}}: the numeric arguments are recycled to
#' the longest and the result keeps the attributes of the first full-length
#' one; \code{NA} and \code{NaN} pass through; invalid parameters
#' (\code{location} not finite, \code{tau} or \code{df} not finite and
#' positive, \code{order} not a whole number \eqn{\ge 1}) give \code{NaN}
#' with the warning "NaNs produced". \code{rqm_invmoment} takes two uniforms
#' per draw, \eqn{u_1}{u1} for the distance and \eqn{u_2}{u2} for the side:
#' \deqn{X = \mu \mp \sqrt\tau \, G^{-1}(u_1)^{-1/(2k)},}{X = mu -+ sqrt(tau) qgamma(u1, nu/(2k))^(-1/(2k)),}
#' with \eqn{G^{-1}}{qgamma} the quantile function of the gamma distribution
#' with shape \eqn{\nu/(2k)}{nu/(2k)} and rate 1, and the minus sign when
#' \eqn{u_2 < 1/2}{u2 < 1/2}.
#'
#' @section In JAGS models:
#' After \code{\link{load_quenmark_module}()}, a model may state
#' \preformatted{    x ~ dqm_invmoment(location, tau, order, df)
#'     x ~ dqm_invmoment(location, tau, order, df) T(lower, upper)}
#' with the density above and all four parameters given, in this order (the
#' model language has no defaults); \code{order} must be a discrete-valued
#' quantity, such as a constant whole number. JAGS refuses invalid
#' parameters. Truncation works as for \code{dqm_moment}. The module brings
#' no sampler of its own for this distribution: JAGS's samplers update the
#' node, unless the module's markers \code{\link{dqm_gate}} or
#' \code{\link{dqm_block}} declare otherwise.
#'
#' @inheritParams dqm_moment
#' @param tau vector of squared scales \eqn{\tau > 0}{tau > 0}.
#' @param df vector of tail parameters \eqn{\nu > 0}{nu > 0}.
#' @return \code{dqm_invmoment} gives the density, \code{pqm_invmoment} the
#'   distribution function, \code{qqm_invmoment} the quantile function and
#'   \code{rqm_invmoment} random draws: double vectors of the length of the
#'   longest numeric argument (\code{n} draws for \code{rqm_invmoment}).
#' @seealso \code{\link{nonlocal_log_interval_mass}} for interval masses and
#'   the truncated prior; \code{\link{dqm_moment}} for the moment prior.
#' @examples
#' x <- c(-3, -0.5, 0.5, 3)
#' dqm_invmoment(x)                    # location 0, tau 1, order 1, df 1
#' abs(x)^-2 * exp(-1 / x^2) / gamma(1 / 2)   # the same, written out
#' dqm_invmoment(0)                    # 0 at the location
#'
#' # tau / (X - location)^2 is gamma with shape df / 2 for order 1.
#' pqm_invmoment(2, tau = 3, df = 4)
#' 1 - pgamma(3 / 2^2, 4 / 2) / 2
#'
#' qqm_invmoment(c(0.1, 0.5, 0.9), df = c(1, 2, 4))
#'
#' set.seed(1)
#' draws <- rqm_invmoment(5, location = 1, tau = 2, order = 2, df = 3)
#' draws
#'
#' \donttest{
#' load_quenmark_module()
#' model <- rjags::jags.model(textConnection("
#'   model {
#'     for (i in 1:N) { y[i] ~ dnorm(beta * z[i], 1) }
#'     beta ~ dqm_invmoment(0, 1, 1, 2)
#'   }"), data = list(y = c(1.1, 0.4, 2.3, 1.9), z = c(1, 0.5, 2, 1.5), N = 4),
#'   quiet = TRUE)
#' draws <- rjags::coda.samples(model, "beta", n.iter = 2000, progress.bar = "none")
#' summary(draws)
#' }
#' @export
dqm_invmoment <- function(x, location = 0, tau = 1, order = 1, df = 1, log = FALSE) {
  .Call(Quenmark_invmoment_d_recycled, x, location, tau, order, df, log)
}

#' @rdname dqm_invmoment
#' @export
pqm_invmoment <- function(q, location = 0, tau = 1, order = 1, df = 1, lower.tail = TRUE,
                          log.p = FALSE) {
  .Call(Quenmark_invmoment_p_recycled, q, location, tau, order, df, lower.tail, log.p)
}

#' @rdname dqm_invmoment
#' @export
qqm_invmoment <- function(p, location = 0, tau = 1, order = 1, df = 1, lower.tail = TRUE,
                          log.p = FALSE) {
  .Call(Quenmark_invmoment_q_recycled, p, location, tau, order, df, lower.tail, log.p)
}

#' @rdname dqm_invmoment
#' @export
rqm_invmoment <- function(n, location = 0, tau = 1, order = 1, df = 1) {
  .Call(Quenmark_invmoment_r_recycled, n, location, tau, order, df)
}

#' Interval masses and truncated quantiles of the nonlocal priors
#'
#' The log probability that a moment or inverse moment prior gives to
#' intervals, and the quantile function of such a prior truncated to an
#' interval, which is what a \code{T(lower, upper)} node of
#' \code{dqm_moment} or \code{dqm_invmoment} follows in a JAGS model.
#'
#' \code{nonlocal_log_interval_mass} gives
#' \eqn{\log P(\mathrm{lower} \le X \le \mathrm{upper})}{log P(lower <= X <= upper)}
#' for \eqn{X} with the density of \code{\link{dqm_moment}} (or of
#' \code{\link{dqm_invmoment}} when \code{invmoment = TRUE}), computed in log
#' space so that intervals far in a tail keep their precision; it is
#' \code{-Inf} when \code{lower >= upper}. \code{lower} and \code{upper} are
#' vectors of equal length (they are not recycled) and the parameters are
#' single numbers.
#'
#' \code{nonlocal_truncated_quantile} gives, for each \code{p}, the \eqn{x}
#' strictly between \code{lower} and \code{upper} with
#' \eqn{P(\mathrm{lower} \le X \le x) = p \, P(\mathrm{lower} \le X \le
#' \mathrm{upper})}{P(lower <= X <= x) = p P(lower <= X <= upper)}; \code{p}
#' = 0 gives \code{lower} and \code{p} = 1 gives \code{upper}. Here
#' \code{lower}, \code{upper} and the parameters are single numbers.
#'
#' Unlike the d/p/q/r functions, these keep no attributes of their
#' arguments and give \code{NaN} for invalid parameters without a warning.
#' \code{NA} and \code{NaN} pass through from \code{lower} and \code{upper}
#' of \code{nonlocal_log_interval_mass} (\code{lower}'s first) and from
#' \code{p} of \code{nonlocal_truncated_quantile}.
#'
#' @param lower,upper interval ends (may be infinite): vectors of equal
#'   length for \code{nonlocal_log_interval_mass}, single numbers for
#'   \code{nonlocal_truncated_quantile}.
#' @param p vector of fractions of the interval's mass, in \eqn{[0, 1]}.
#' @param location,tau,order,df single numbers: the parameters of
#'   \code{\link{dqm_moment}} or \code{\link{dqm_invmoment}}; \code{df} is
#'   ignored by the moment prior.
#' @param invmoment logical: use the inverse moment prior rather than the
#'   moment prior.
#' @return \code{nonlocal_log_interval_mass}: a double vector of log
#'   probabilities, one per interval. \code{nonlocal_truncated_quantile}: a
#'   double vector of quantiles, one per \code{p}, with the attribute
#'   \code{"log_normalizer"}, the log mass of the interval.
#' @examples
#' # The tails below -2 and above 2 of the moment prior: each is pqm_moment(-2).
#' exp(nonlocal_log_interval_mass(c(-Inf, 2), c(-2, Inf)))
#' pqm_moment(-2)
#'
#' # An interval far in the tail, where 1 - pqm_moment() is 0.
#' nonlocal_log_interval_mass(40, 41, tau = 1, order = 2)
#'
#' # Quantiles of the inverse moment prior truncated to [-1, 3].
#' q <- nonlocal_truncated_quantile(c(0.1, 0.5, 0.9), -1, 3, df = 2, invmoment = TRUE)
#' q
#' (pqm_invmoment(as.vector(q), df = 2) - pqm_invmoment(-1, df = 2)) /
#'   exp(attr(q, "log_normalizer"))
#' @export
nonlocal_log_interval_mass <- function(lower, upper, location = 0, tau = 1, order = 1, df = 1,
                                       invmoment = FALSE) {
  .Call(Quenmark_nonlocal_log_interval_mass, lower, upper, location, tau, order, df, invmoment)
}

#' @rdname nonlocal_log_interval_mass
#' @export
nonlocal_truncated_quantile <- function(p, lower, upper, location = 0, tau = 1, order = 1,
                                        df = 1, invmoment = FALSE) {
  .Call(Quenmark_nonlocal_truncated_quantile, p, lower, upper, location, tau, order, df,
        invmoment)
}
