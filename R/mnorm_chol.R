#' Multivariate normal through the Cholesky factor of its covariance
#'
#' Density and random generation of the multivariate normal law with mean
#' `mu` and covariance `L %*% t(L)`, for a lower-triangular `L` with a
#' positive diagonal: the law of the model-language distribution
#' `dqm_mnorm_chol(mu, L)` (see [dqm_mnorm_chol]), from the same native code.
#' The density takes one triangular solve per row,
#' \deqn{\log p(x) = -\frac{K}{2}\log(2\pi) - \sum_k \log L_{kk} - \frac{1}{2}|z|^2,
#'   \quad L z = x - \mu,}{log p(x) = -K log(2 pi) / 2 - sum(log(diag(L))) - |z|^2 / 2, with L z = x - mu,}
#' and no inverse or determinant of the covariance.
#'
#' @section In JAGS models:
#' After [load_quenmark_module()] the model language has the same law:
#' ```
#' x[1:K] ~ dqm_mnorm_chol(mu[1:K], L[1:K, 1:K])
#' for (i in 1:N) { y[i, 1:K] ~ dqm_mnorm_chol(mu[1:K], L[1:K, 1:K]) }
#' Y[1:N, 1:K] ~ dqm_mnorm_chol(M[1:N, 1:K], L[1:K, 1:K])
#' ```
#' The node is a vector of length K, or an N x K matrix of independent rows
#' whose means are the rows of the N x K matrix `M`. JAGS sizes a node from
#' the dimensions of its parameters alone, so rows that share one mean are
#' written one node per row, as in the loop above; a matrix node with a
#' mean of length K does not compile ("Length mismatch in Node::setValue"
#' when it is observed). With K = 1, `y[1:N, 1]` (a vector) with a mean
#' `m[1:N]` and a 1 x 1 `L` is N independent normals.
#'
#' `L` is used as JAGS indexes it, `L[i, j]` in row i and column j, and is
#' typically [qm_lkj_cov_cholesky]`(u, sigma)`. Dimensions that disagree stop
#' compilation with a message that names the argument; an `L` with a value
#' above its diagonal stops the model with "'L' must be lower triangular:
#' ...". A zero or negative diagonal value, or a value of `mu` or `L` that is
#' not finite, is a density of 0 to a sampler and, at initialisation, JAGS's
#' own "Invalid parent values". The node may be observed or not: without
#' data it is drawn as `mu + L z` with z standard normal (also for
#' `inits = "dispersed"` through its prior), and it starts at its mean.
#'
#' The log density takes one forward substitution per row, \eqn{O(N K^2)},
#' where JAGS's `dmnorm` computes an eigen-decomposition of the precision for
#' every row at every evaluation.
#'
#' @param x a vector of K values (one point), or a matrix with one point per
#'   row and K columns.
#' @param n the number of draws.
#' @param mu the mean: K values shared by every row, or a matrix with one
#'   mean per row (the rows of `x`, or `n` rows).
#' @param L the lower-triangular K x K factor: finite, exact zeros above the
#'   diagonal, a positive diagonal; for example from [qm_lkj_cov_cholesky()]
#'   or `t(chol(Sigma))`.
#' @param log if `TRUE`, the log density.
#' @return `dqm_mnorm_chol()`: one density per row of `x` (one value for a
#'   vector); a row holding `NA` gives `NA`, one holding `NaN` gives `NaN`.
#'   `rqm_mnorm_chol()`: an `n` x K matrix of draws, one per row.
#' @seealso [qm_lkj_cov_cholesky()] for the factor of an LKJ covariance.
#' @examples
#' Sigma <- matrix(c(4, 1.2, 1.2, 1), 2)
#' L <- t(chol(Sigma))
#' dqm_mnorm_chol(c(1, 0.5), c(0, 0), L, log = TRUE)
#'
#' y <- rqm_mnorm_chol(2000, c(1, -1), L)
#' colMeans(y)
#' cov(y)   # near Sigma
#' @export
dqm_mnorm_chol <- function(x, mu, L, log = FALSE) {
  .Call(Quenmark_mnorm_chol_d, x, mu, L, log)
}

#' @rdname dqm_mnorm_chol
#' @export
rqm_mnorm_chol <- function(n, mu, L) {
  .Call(Quenmark_mnorm_chol_r, n, mu, L)
}

#' Cholesky factor of an LKJ covariance matrix
#'
#' The lower-triangular factor `diag(sigma) %*% lkj_cholesky(u, K)`, with K
#' the length of `sigma`: `L %*% t(L)` is the covariance matrix whose
#' correlations have the partial correlations \eqn{2u - 1} and whose standard
#' deviations are `sigma`. The model-language function
#' `qm_lkj_cov_cholesky(u, sigma)` (see [qm_lkj_cov_cholesky]) gives the same
#' factor in JAGS, ready for [dqm_mnorm_chol].
#'
#' @section In JAGS models:
#' ```
#' L[1:K, 1:K] <- qm_lkj_cov_cholesky(u[1:m], sigma[1:K])   # m = K (K - 1) / 2
#' ```
#' The value is the same factor, in JAGS's own indexing (`L[i, j]` = 0 for
#' j > i). K is the length of `sigma`, at least 2, and `u` must have
#' K (K - 1) / 2 values; other lengths stop compilation. Values of `u` at or
#' beyond 0 and 1 are partial correlations of exactly -1 and +1, and a
#' `sigma` of 0 or below gives a diagonal that [dqm_mnorm_chol] takes as a
#' density of 0; values that are not finite stop the model.
#'
#' An LKJ covariance model is then four lines (see [dqm_mnorm_chol] for the
#' likelihood and [lkj_alpha()] for the shapes):
#' ```
#' u ~ dqm_lkj_cpc(alpha[1:M])
#' for (k in 1:K) { mu[k] ~ dnorm(0, 0.01); sigma[k] ~ dnorm(0, 0.04) T(0, ) }
#' L[1:K, 1:K] <- qm_lkj_cov_cholesky(u, sigma[1:K])
#' for (i in 1:N) { y[i, 1:K] ~ dqm_mnorm_chol(mu[1:K], L[1:K, 1:K]) }
#' ```
#' and samples best written as below.
#' Declare `mu`, `sigma` and `u` in one block, so that one gradient move
#' ("Quenmark::GradientBlock", No-U-Turn steps on the log and logit scales)
#' updates them together; a marker on `u[1]` brings the whole of `u` into
#' the block:
#' ```
#' for (k in 1:K) { zero_mu[k] ~ dqm_block(mu[k], 1); zero_sigma[k] ~ dqm_block(sigma[k], 1) }
#' zero_u ~ dqm_block(u[1], 1)          # data: zero_mu, zero_sigma, zero_u all 0
#' ```
#' The move's compiled copy of the graph reads data rows that share one mean
#' and one factor through their mean and scatter only, so that an evaluation
#' costs O(K^3) whatever the number of rows; one N x K node with the mean
#' repeated in every row gives the same draws at the same speed.
#' `bench/lkj_cholesky.R` in the package sources measures these forms
#' against Stan's `lkj_corr_cholesky` with `multi_normal_cholesky`: the
#' correlations' least effective sample size per second was 13 times Stan's
#' on iris (N = 150, K = 4) and 13 to 15 times on K = 10, N = 500 sets. With
#' the gradient factory switched off, the factor slice sampler takes the
#' block and falls far behind Stan at K = 10.
#'
#' @param u K (K - 1) / 2 values strictly inside (0, 1), in the layout of
#'   [dqm_lkj_cpc] (see [lkj_alpha()]).
#' @param sigma the K standard deviations, positive and finite.
#' @return The K x K lower-triangular factor.
#' @examples
#' L <- qm_lkj_cov_cholesky(c(0.75, 0.5, 0.6), c(1, 2, 0.5))
#' L %*% t(L)
#' @export
qm_lkj_cov_cholesky <- function(u, sigma) {
  if (!is.numeric(sigma) || length(sigma) < 2L || !all(is.finite(sigma)) || any(sigma <= 0)) {
    stop("'sigma' must hold at least 2 positive finite values.", call. = FALSE)
  }
  if (!is.null(dim(u))) stop("'u' must be a vector.", call. = FALSE)
  # Row i of the correlation factor times sigma[i].
  lkj_cholesky(u, length(sigma)) * as.double(sigma)
}
