\name{lkj_alpha}
\alias{lkj_alpha}
\title{Beta shapes of the partial correlations for an LKJ prior}
\description{
The model-language prior \code{u[1:m] ~ dqm_lkj_cpc(alpha[1:m])} gives each
partial-correlation value \code{u[t]} in (0, 1) an independent
Beta(\code{alpha[t]}, \code{alpha[t]}) law; the partial correlation itself is
\eqn{z = 2u - 1}. The values are ordered row by row of the lower Cholesky
factor: (2, 1), (3, 1), (3, 2), (4, 1), \dots; partial correlation (r, c) is
that of variables r and c given variables 1, \dots, c - 1. This function
returns the shapes that make the correlation matrix built from \code{u} follow
the LKJ law with density proportional to \eqn{\det(R)^{\eta - 1}}.
}
\usage{
lkj_alpha(K, eta)
}
\arguments{
\item{K}{dimension of the correlation matrix, a whole number of at least 2.}
\item{eta}{LKJ shape, a positive number; 1 is uniform over correlation
  matrices, larger values concentrate near the identity.}
}
\details{
The shape of partial correlation (r, c) is
\deqn{\alpha(r, c) = \eta - 1 + (K - c + 1)/2,}
the law of the partial correlations of conditioning level c - 1 in the vine
construction of Lewandowski, Kurowicka and Joe (2009, Section 2.4). Every
correlation \eqn{R_{ij}} then has the marginal Beta(\eqn{\eta - 1 + K/2},
\eqn{\eta - 1 + K/2}) law on (-1, 1).

A model uses the result as data:
\preformatted{
u ~ dqm_lkj_cpc(alpha[])
R[1:K, 1:K] <- qm_lkj_corr(u, K)
U[1:K, 1:K] <- qm_lkj_cholesky(u, K)   # t(U) \%*\% U == R
}
With JAGS 4.3, a \code{u} of two or more values is updated by the stock
multivariate slice sampler, which also tries values outside (0, 1). The
transforms turn such values into a partial correlation of exactly -1 or +1,
that is a singular matrix, which functions such as \code{inverse()} reject
with an error ("Cannot invert matrix"). With K = 2 the single value is
updated by the univariate slice sampler, which stays inside (0, 1).
}
\value{A double vector of length K (K - 1) / 2, in the order of \code{u}.}
\references{
Lewandowski, D., Kurowicka, D. and Joe, H. (2009). Generating random
correlation matrices based on vines and extended onion method.
\emph{Journal of Multivariate Analysis} 100, 1989--2001.
}
\examples{
lkj_alpha(3, 1)   # 1.5 1.5 1.0
}
