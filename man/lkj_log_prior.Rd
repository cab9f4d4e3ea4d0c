\name{lkj_log_prior}
\alias{lkj_log_prior}
\title{Log density of partial-correlation values}
\description{
The log density of \code{dqm_lkj_cpc}: the sum of the
Beta(\code{alpha[t]}, \code{alpha[t]}) log densities of \code{u[t]}, without
the Jacobian of the map to the correlation matrix. Values outside (0, 1) give
\code{-Inf}.
}
\usage{
lkj_log_prior(u, alpha)
}
\arguments{
\item{u}{a vector of the length of \code{alpha}, or a matrix with one row per
  draw.}
\item{alpha}{positive finite shapes, for example from \code{\link{lkj_alpha}}.}
}
\value{One log density, or one per row of \code{u}.}
\examples{
lkj_log_prior(c(0.5, 0.5, 0.5), lkj_alpha(3, 1))
}
