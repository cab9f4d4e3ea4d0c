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
