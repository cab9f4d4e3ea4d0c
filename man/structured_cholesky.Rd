\name{structured_cholesky}
\alias{structured_cholesky}
\title{Cholesky factors of structured correlation matrices}
\description{
Closed-form lower Cholesky factors, one per draw of \code{rho}, of
compound-symmetry matrices (every correlation \code{rho}; needs
\eqn{-1/(K - 1) < \rho < 1}) or of first-order Markov matrices on increasing
coordinates (correlation \eqn{\rho^{|c_i - c_j|}}; needs \eqn{|\rho| < 1}, and
integer gaps for a negative \code{rho}).
}
\usage{
structured_cholesky(rho, coordinates, equicorrelation = TRUE)
}
\arguments{
\item{rho}{finite draws of the correlation parameter.}
\item{coordinates}{K finite values; only their number matters for compound
  symmetry, and they must increase strictly for the Markov form.}
\item{equicorrelation}{\code{TRUE} for compound symmetry, \code{FALSE} for
  the Markov form.}
}
\value{A draws x K x K array whose slice \code{[d, , ]} is the lower factor of
  draw d.}
\examples{
L <- structured_cholesky(0.5, c(0, 1, 3), equicorrelation = FALSE)[1, , ]
L \%*\% t(L)   # 0.5^|c_i - c_j|
}
