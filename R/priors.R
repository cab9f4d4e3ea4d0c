#' The inverse gamma prior
#'
#' Density, distribution function, quantile function and random generation
#' for the inverse gamma distribution with density
#' \eqn{s^a / \Gamma(a) x^{-a-1} e^{-s/x}}, exact far into both tails (also
#' where \code{scale / x} lies outside the double range).
#'
#' @param x,q vector of values.
#' @param p vector of probabilities (log probabilities with \code{log.p}).
#' @param n number of draws.
#' @param shape,scale positive parameters.
#' @param log,log.p give densities and probabilities as logs.
#' @param lower.tail probabilities are P(X <= x) when TRUE, else P(X > x).
dqm_invgamma <- function(x, shape, scale, log = FALSE) {
  .Call(Quenmark_invgamma_d, x, shape, scale, log)
}

pqm_invgamma <- function(q, shape, scale, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_invgamma_p, q, shape, scale, lower.tail, log.p)
}

qqm_invgamma <- function(p, shape, scale, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_invgamma_q, p, shape, scale, lower.tail, log.p)
}

rqm_invgamma <- function(n, shape, scale) {
  .Call(Quenmark_invgamma_r, n, shape, scale)
}

#' The nonlocal moment and inverse moment priors
#'
#' Density, distribution function, quantile function and random generation
#' for the moment prior (order \code{order}, scale \code{tau}) and the
#' inverse moment prior (with \code{df}), both symmetric about
#' \code{location} with zero density there; and, for either prior, the log
#' mass of intervals and the quantile function of the prior truncated to an
#' interval.
#'
#' @param x,q vector of values.
#' @param p vector of probabilities.
#' @param n number of draws.
#' @param location finite centre.
#' @param tau positive scale.
#' @param order whole number >= 1.
#' @param df positive; ignored by the moment prior.
#' @param invmoment use the inverse moment prior rather than the moment prior.
#' @param lower,upper interval ends.
dqm_moment <- function(x, location, tau, order, log = FALSE) {
  .Call(Quenmark_moment_d, x, location, tau, order, log)
}

pqm_moment <- function(q, location, tau, order, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_moment_p, q, location, tau, order, lower.tail, log.p)
}

qqm_moment <- function(p, location, tau, order, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_moment_q, p, location, tau, order, lower.tail, log.p)
}

rqm_moment <- function(n, location, tau, order) {
  .Call(Quenmark_moment_r, n, location, tau, order)
}

dqm_invmoment <- function(x, location, tau, order, df, log = FALSE) {
  .Call(Quenmark_invmoment_d, x, location, tau, order, df, log)
}

pqm_invmoment <- function(q, location, tau, order, df, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_invmoment_p, q, location, tau, order, df, lower.tail, log.p)
}

qqm_invmoment <- function(p, location, tau, order, df, lower.tail = TRUE, log.p = FALSE) {
  .Call(Quenmark_invmoment_q, p, location, tau, order, df, lower.tail, log.p)
}

rqm_invmoment <- function(n, location, tau, order, df) {
  .Call(Quenmark_invmoment_r, n, location, tau, order, df)
}

nonlocal_log_interval_mass <- function(lower, upper, location, tau, order, df = NA_real_,
                                       invmoment = FALSE) {
  .Call(Quenmark_nonlocal_log_interval_mass, lower, upper, location, tau, order, df, invmoment)
}

# The result carries the interval's log mass as attribute "log_normalizer".
nonlocal_truncated_quantile <- function(p, lower, upper, location, tau, order, df = NA_real_,
                                        invmoment = FALSE) {
  .Call(Quenmark_nonlocal_truncated_quantile, p, lower, upper, location, tau, order, df,
        invmoment)
}
