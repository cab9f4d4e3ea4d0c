#' Beta shapes of the partial correlations for an LKJ prior
#'
#' The model-language prior `u[1:m] ~ dqm_lkj_cpc(alpha[1:m])` gives each
#' partial-correlation value u[t] in (0, 1) an independent Beta(alpha[t],
#' alpha[t]) law; the partial correlation itself is z = 2 u - 1. The values
#' are ordered row by row of the lower Cholesky factor: (2, 1), (3, 1),
#' (3, 2), (4, 1), ... Partial correlation (r, c) is that of variables r and
#' c given variables 1, ..., c - 1. With
#'
#'   alpha(r, c) = eta - 1 + (K - c + 1) / 2,
#'
#' the K x K correlation matrix built from u (for example with
#' `qm_lkj_corr(u, K)`) has the LKJ density proportional to det(R)^(eta - 1)
#' (Lewandowski, Kurowicka and Joe 2009, Section 2.4: the partial
#' correlations of conditioning level c - 1 have a Beta law on (-1, 1) with
#' both shapes eta + (K - 1 - c) / 2). Every correlation R[i, j] then has the
#' marginal Beta(eta - 1 + K / 2, eta - 1 + K / 2) law on (-1, 1); for the
#' first column that is alpha(r, 1) itself.
#'
#' @param K dimension of the correlation matrix, a whole number >= 2.
#' @param eta LKJ shape, a positive number; 1 is uniform over correlation
#'   matrices, larger values concentrate near the identity.
#' @return a double vector of length K (K - 1) / 2, in the order of u.
#' @examples
#' lkj_alpha(3, 1)   # 1.5 1.5 1.0
lkj_alpha <- function(K, eta) {
  if (!is.numeric(K) || length(K) != 1L || is.na(K) || K < 2 || K != trunc(K)) {
    stop("'K' must be a whole number of at least 2.")
  }
  # JAGS's own bound on a dimension; beyond it the shapes alone fill gigabytes.
  if (K > 65535) stop("'K' must be at most 65535.")
  if (!is.numeric(eta) || length(eta) != 1L || !is.finite(eta) || eta <= 0) {
    stop("'eta' must be a positive finite number.")
  }
  column <- unlist(lapply(seq_len(K - 1), seq_len))
  eta - 1 + (K - column + 1) / 2
}

#' Cholesky factors from partial-correlation values
#'
#' The lower-triangular factor L with L %*% t(L) the correlation matrix whose
#' partial correlations are 2 u - 1, in the layout of `dqm_lkj_cpc` (see
#' [lkj_alpha()]). JAGS's `qm_lkj_cholesky(u, K)` holds the same numbers as
#' the upper-triangular t(L).
#'
#' @param u a vector of K (K - 1) / 2 values strictly inside (0, 1), or a
#'   matrix with one such row per draw (as from `coda`), read in place.
#' @param K the dimension.
#' @param position `NULL`, or a permutation of 1:K: the factor is then that
#'   of the matrix whose entry [i, j] is entry [position[i], position[j]] of
#'   the plain one.
#' @return a K x K matrix for a vector u; a draws x K x K array for a matrix
#'   u, with `result[d, , ]` the factor of draw d.
#' @examples
#' L <- lkj_cholesky(c(0.75, 0.5, 0.6), 3)
#' L %*% t(L)
lkj_cholesky <- function(u, K, position = NULL) {
  if (is.null(position)) {
    .Call(Quenmark_lkj_cholesky_from_u, u, K)
  } else {
    .Call(Quenmark_lkj_cholesky_from_u_ordered, u, K, position)
  }
}

#' Log density of partial-correlation values
#'
#' The log density of `dqm_lkj_cpc`: the sum of the Beta(alpha[t], alpha[t])
#' log densities of u[t], without the Jacobian of the map to the correlation
#' matrix. Values outside (0, 1) give -Inf.
#'
#' @param u a vector of the length of alpha, or a matrix with one row per draw.
#' @param alpha positive finite shapes, for example from [lkj_alpha()].
#' @return one log density, or one per row of u.
lkj_log_prior <- function(u, alpha) {
  .Call(Quenmark_lkj_log_prior_u, u, alpha)
}

#' Cholesky factors of structured correlation matrices
#'
#' Closed-form factors, one per draw of rho, of compound-symmetry matrices
#' (every correlation rho; needs -1/(K - 1) < rho < 1) or of first-order
#' Markov matrices on increasing coordinates (correlation between i and j
#' rho^|c_i - c_j|; needs |rho| < 1, and integer gaps for negative rho).
#'
#' @param rho finite draws of the correlation parameter.
#' @param coordinates K finite values; only their number matters for
#'   compound symmetry, and they must increase strictly for the Markov form.
#' @param equicorrelation `TRUE` for compound symmetry, `FALSE` for Markov.
#' @return a draws x K x K array whose slice `[d, , ]` is the lower factor
#'   of draw d.
#' @examples
#' L <- structured_cholesky(0.5, c(0, 1, 3), equicorrelation = FALSE)[1, , ]
#' L %*% t(L)   # 0.5^|c_i - c_j|
structured_cholesky <- function(rho, coordinates, equicorrelation = TRUE) {
  .Call(Quenmark_structured_cholesky, rho, coordinates, equicorrelation)
}
