\name{priors}
\alias{dqm_invgamma}
\alias{pqm_invgamma}
\alias{qqm_invgamma}
\alias{rqm_invgamma}
\alias{dqm_moment}
\alias{pqm_moment}
\alias{qqm_moment}
\alias{rqm_moment}
\alias{dqm_invmoment}
\alias{pqm_invmoment}
\alias{qqm_invmoment}
\alias{rqm_invmoment}
\alias{nonlocal_log_interval_mass}
\alias{nonlocal_truncated_quantile}
\title{Inverse gamma, moment and inverse moment priors}
\description{
Density, distribution function, quantile function and random generation of
the inverse gamma prior and of the nonlocal moment and inverse moment priors
(the distributions \code{dqm_invgamma}, \code{dqm_moment} and
\code{dqm_invmoment} of the JAGS module), exact far into the tails; and, for
the nonlocal priors, the log mass of intervals and the quantile function of
the prior truncated to an interval.
}
\usage{
dqm_invgamma(x, shape, scale, log = FALSE)
pqm_invgamma(q, shape, scale, lower.tail = TRUE, log.p = FALSE)
qqm_invgamma(p, shape, scale, lower.tail = TRUE, log.p = FALSE)
rqm_invgamma(n, shape, scale)
dqm_moment(x, location, tau, order, log = FALSE)
pqm_moment(q, location, tau, order, lower.tail = TRUE, log.p = FALSE)
qqm_moment(p, location, tau, order, lower.tail = TRUE, log.p = FALSE)
rqm_moment(n, location, tau, order)
dqm_invmoment(x, location, tau, order, df, log = FALSE)
pqm_invmoment(q, location, tau, order, df, lower.tail = TRUE, log.p = FALSE)
qqm_invmoment(p, location, tau, order, df, lower.tail = TRUE, log.p = FALSE)
rqm_invmoment(n, location, tau, order, df)
nonlocal_log_interval_mass(lower, upper, location, tau, order, df = NA_real_,
                           invmoment = FALSE)
nonlocal_truncated_quantile(p, lower, upper, location, tau, order, df = NA_real_,
                            invmoment = FALSE)
}
\arguments{
\item{x, q}{vector of values.}
\item{p}{vector of probabilities (log probabilities with \code{log.p}).}
\item{n}{number of draws.}
\item{shape, scale}{positive parameters of the inverse gamma prior.}
\item{location}{finite centre of a nonlocal prior; its density is 0 there.}
\item{tau}{positive scale of a nonlocal prior.}
\item{order}{whole number >= 1.}
\item{df}{positive; used by the inverse moment prior only.}
\item{log, log.p}{densities and probabilities as logs.}
\item{lower.tail}{probabilities are P(X <= x) when TRUE, else P(X > x).}
\item{lower, upper}{interval ends.}
\item{invmoment}{use the inverse moment prior instead of the moment prior.}
}
\value{A double vector; \code{nonlocal_truncated_quantile} adds the attribute
\code{"log_normalizer"}, the log mass of \code{[lower, upper]}.}
\examples{
pqm_invgamma(1e300, 2, 1e-300, lower.tail = FALSE, log.p = TRUE)  # -2763.795
qqm_moment(c(0.25, 0.5, 0.75), 0, 1, 2)
}
