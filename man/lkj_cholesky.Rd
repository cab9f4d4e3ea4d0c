\name{lkj_cholesky}
\alias{lkj_cholesky}
\title{Cholesky factors from partial-correlation values}
\description{
The lower-triangular factor L, with \code{L \%*\% t(L)} the correlation matrix
whose partial correlations are \eqn{2u - 1}, in the layout of
\code{dqm_lkj_cpc} (see \code{\link{lkj_alpha}}). The JAGS function
\code{qm_lkj_cholesky(u, K)} holds the same numbers as the upper-triangular
\code{t(L)}.
}
\usage{
lkj_cholesky(u, K, position = NULL)
}
\arguments{
\item{u}{a vector of K (K - 1) / 2 values strictly inside (0, 1), or a matrix
  with one such row per draw (as from \code{coda}), read in place.}
\item{K}{the dimension.}
\item{position}{\code{NULL}, or a permutation of 1:K: the factor is then that
  of the matrix whose entry [i, j] is entry [position[i], position[j]] of the
  plain one.}
}
\value{A K x K matrix for a vector \code{u}; a draws x K x K array for a
  matrix \code{u}, with \code{result[d, , ]} the factor of draw d.}
\examples{
L <- lkj_cholesky(c(0.75, 0.5, 0.6), 3)
L \%*\% t(L)
}
