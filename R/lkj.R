#' Beta shapes of the partial correlations for an LKJ prior
#'
#' The model-language prior `u[1:m] ~ dqm_lkj_cpc(alpha[1:m])` (see
#' [dqm_lkj_cpc]) gives each partial-correlation value `u[t]` in (0, 1) an
#' independent Beta(`alpha[t]`, `alpha[t]`) law; the partial correlation
#' itself is \eqn{z = 2u - 1}. This function returns the shapes that make the
#' correlation matrix built from `u` follow the LKJ law, whose density is
#' proportional to \eqn{\det(R)^{\eta - 1}}{det(R)^(eta - 1)}.
#'
#' The values are ordered row by row of the lower Cholesky factor: (2, 1),
#' (3, 1), (3, 2), (4, 1), ...; partial correlation (r, c) is that of
#' variables r and c given variables 1, ..., c - 1. Its shape is
#' \deqn{\alpha(r, c) = \eta - 1 + (K - c + 1)/2,}{alpha(r, c) = eta - 1 + (K - c + 1) / 2,}
#' the law of the partial correlations of conditioning level c - 1 in the
#' vine construction of Lewandowski, Kurowicka and Joe (2009, Section 2.4).
#' Every correlation \eqn{R_{ij}}{R[i, j]} then has the marginal
#' Beta(\eqn{\eta - 1 + K/2}, \eqn{\eta - 1 + K/2}) law on (-1, 1).
#'
#' A model uses the result as data:
#' ```
#' u ~ dqm_lkj_cpc(alpha[])
#' R[1:K, 1:K] <- qm_lkj_corr(u, K)
#' U[1:K, 1:K] <- qm_lkj_cholesky(u, K)   # upper triangular: t(U) %*% U == R
#' ```
#' A covariance model with LKJ correlations and scales `sigma` is written
#' through the lower Cholesky factor of the covariance, with
#' [qm_lkj_cov_cholesky] and [dqm_mnorm_chol]:
#' ```
#' L[1:K, 1:K] <- qm_lkj_cov_cholesky(u, sigma[1:K])
#' for (i in 1:N) { y[i, 1:K] ~ dqm_mnorm_chol(mu[1:K], L[1:K, 1:K]) }
#' ```
#' rather than with `dmnorm` and `inverse()` of a covariance built from R,
#' which costs an inversion and an eigen-decomposition for every row.
#' The module samples `u` itself, with the factor slice sampler
#' "Quenmark::FactorSlice" on the logit scale of each value, so that every
#' draw stays strictly inside (0, 1); declared in one block with the means
#' and scales (see [qm_lkj_cov_cholesky]), the gradient move
#' "Quenmark::GradientBlock" takes them all, on the same scale.
#'
#' @param K dimension of the correlation matrix, a whole number from 2 to
#'   65535.
#' @param eta LKJ shape, a positive finite number; 1 is uniform over
#'   correlation matrices, larger values concentrate near the identity.
#' @return A double vector of length K (K - 1) / 2, in the order of `u`.
#' @references Lewandowski, D., Kurowicka, D. and Joe, H. (2009). Generating
#'   random correlation matrices based on vines and extended onion method.
#'   *Journal of Multivariate Analysis* 100, 1989--2001.
#' @seealso [dqm_lkj_cpc], [qm_lkj_corr], [lkj_corr()] for the correlation
#'   matrices of posterior draws.
#' @examples
#' lkj_alpha(3, 1)   # 1.5 1.5 1.0
#'
#' # Prior draws of a 3 x 3 LKJ(2) correlation matrix, built in R:
#' alpha <- lkj_alpha(3, 2)
#' u <- matrix(rbeta(3 * 1000, alpha, alpha), ncol = 3, byrow = TRUE)
#' R <- lkj_corr(u)
#' mean(R[, 1, 2]^2)   # near 1 / (2 * (2 - 1 + 3/2) + 1) = 1/6
#' @export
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
#' The lower-triangular factor L, with `L %*% t(L)` the correlation matrix
#' whose partial correlations are \eqn{2u - 1}, in the layout of
#' [dqm_lkj_cpc] (see [lkj_alpha()]). Its diagonal is non-negative, and each
#' row has unit length. The model-language function
#' `qm_lkj_cholesky(u, K)` (see [qm_lkj_cholesky]) returns the same numbers
#' as the **upper**-triangular `t(L)`.
#'
#' Row r of L is built from the partial correlations
#' \eqn{z_{r1}, \ldots, z_{r,r-1}}{z[r, 1], ..., z[r, r - 1]} of that row:
#' \eqn{L_{r1} = z_{r1}}{L[r, 1] = z[r, 1]},
#' \eqn{L_{rc} = z_{rc} \sqrt{1 - \sum_{l < c} L_{rl}^2}}{L[r, c] = z[r, c] sqrt(1 - sum(L[r, 1:(c - 1)]^2))}
#' and \eqn{L_{rr} = \sqrt{1 - \sum_{l < r} L_{rl}^2}}{L[r, r] = sqrt(1 - sum(L[r, 1:(r - 1)]^2))}.
#'
#' @param u a vector of K (K - 1) / 2 values strictly inside (0, 1), or a
#'   matrix with one such row per draw, read in place; its columns are taken
#'   in the order of u ([lkj_corr()] picks them from `coda` output by name).
#' @param K the dimension, a whole number from 1 to 65535 (a decimal part is
#'   dropped).
#' @param position `NULL`, or a permutation of 1:K: the factor is then that
#'   of the matrix whose entry `[i, j]` is entry `[position[i], position[j]]`
#'   of the plain one, lower triangular with a non-negative diagonal.
#' @return A K x K matrix for a vector `u`; a draws x K x K array for a
#'   matrix `u` (also of one row), with `result[d, , ]` the factor of draw d.
#' @seealso [lkj_corr()] for the correlation matrices themselves.
#' @examples
#' L <- lkj_cholesky(c(0.75, 0.5, 0.6), 3)
#' L
#' L %*% t(L)
#'
#' # The factor of the same matrix with its variables in the order 3, 1, 2:
#' B <- lkj_cholesky(c(0.75, 0.5, 0.6), 3, position = c(3, 1, 2))
#' all.equal(B %*% t(B), (L %*% t(L))[c(3, 1, 2), c(3, 1, 2)])
#'
#' # One factor per row of a matrix of draws:
#' draws <- rbind(c(0.75, 0.5, 0.6), c(0.5, 0.5, 0.5))
#' dim(lkj_cholesky(draws, 3))   # 2 3 3
#' @export
lkj_cholesky <- function(u, K, position = NULL) {
  if (is.null(position)) {
    .Call(Quenmark_lkj_cholesky_from_u, u, K)
  } else {
    .Call(Quenmark_lkj_cholesky_from_u_ordered, u, K, position)
  }
}

#' Log density of partial-correlation values
#'
#' The log density of [dqm_lkj_cpc]: the sum of the Beta(`alpha[t]`,
#' `alpha[t]`) log densities of `u[t]`,
#' \deqn{\sum_t \left[(\alpha_t - 1)\log(u_t(1 - u_t)) - \log B(\alpha_t, \alpha_t)\right],}{sum over t of (alpha[t] - 1) log(u[t] (1 - u[t])) - log B(alpha[t], alpha[t]),}
#' without the Jacobian of the map to the correlation matrix. Values outside
#' (0, 1), and values that are not finite, give `-Inf`.
#'
#' @param u a vector of the length of `alpha`, or a matrix with one row per
#'   draw.
#' @param alpha positive finite shapes, for example from [lkj_alpha()].
#' @return One log density, or one per row of `u`.
#' @examples
#' lkj_log_prior(c(0.5, 0.5, 0.5), lkj_alpha(3, 1))
#' # the same as
#' sum(dbeta(c(0.5, 0.5, 0.5), lkj_alpha(3, 1), lkj_alpha(3, 1), log = TRUE))
#' @export
lkj_log_prior <- function(u, alpha) {
  .Call(Quenmark_lkj_log_prior_u, u, alpha)
}

#' Correlation matrices from draws of partial-correlation values
#'
#' `lkj_corr()` turns draws of the partial-correlation values `u` of
#' [dqm_lkj_cpc] into the correlation matrices they describe, the values of
#' `qm_lkj_corr(u, K)` in a model (see [qm_lkj_corr]), to the last bit.
#' `lkj_mean_corr()` gives the elementwise posterior mean of those matrices
#' over all draws of all chains.
#'
#' The values of `u` are taken from `x` as follows.
#' * A numeric vector is one draw; a numeric matrix holds one draw per row.
#'   Without names (column names for a matrix) every value is a value of
#'   `u`; with names, only the values named after `node`, as below.
#' * A coda `mcmc` object, as from [rjags::coda.samples()] or
#'   [coda::as.mcmc()], is read by column name: the columns `u[1]`, `u[2]`,
#'   ..., `u[m]` for `node = "u"`, taken in index order wherever they stand
#'   and whatever other columns there are. A node of one value (K = 2) may
#'   also be the column `u` itself, as coda names it.
#' * A coda `mcmc.list` is read chain by chain in the same way; the draws of
#'   the first chain come first.
#'
#' K is found from the number m of values per draw, m = K (K - 1) / 2.
#'
#' @param x draws of `u`: a numeric vector (one draw), a numeric matrix (one
#'   draw per row), or a coda `mcmc` or `mcmc.list` object, or a fit of [qm_jags()].
#' @param node the name of the model variable that holds `u`.
#' @param K optional: the dimension, checked against the number of values
#'   of `u` per draw.
#' @return `lkj_corr()`: a K x K matrix for a vector `x`; otherwise a
#'   draws x K x K array, with `result[d, , ]` the correlation matrix of draw
#'   d, as [lkj_cholesky()] shapes its factors. Every diagonal entry is
#'   exactly 1.
#'
#'   `lkj_mean_corr()`: the K x K matrix of the means over all draws of each
#'   entry.
#' @seealso [lkj_cholesky()] for the factors, [lkj_alpha()] for the prior.
#' @examples
#' lkj_corr(c(0.75, 0.5, 0.6))
#'
#' # Draws as coda holds them, with other columns beside u:
#' draws <- cbind(sigma = c(1.2, 0.8), "u[2]" = c(0.5, 0.4),
#'                "u[1]" = c(0.75, 0.3), "u[3]" = c(0.6, 0.5))
#' lkj_corr(draws)[2, , ]
#' lkj_mean_corr(draws)
#'
#' # From a model, through rjags (the module must be loaded first):
#' load_quenmark_module()
#' model <- rjags::jags.model(textConnection("
#' model {
#'   u ~ dqm_lkj_cpc(alpha)
#'   R[1:3, 1:3] <- qm_lkj_corr(u, 3)
#'   L[1:3, 1:3] <- qm_lkj_cov_cholesky(u, c(1, 1, 1))   # unit scales
#'   for (i in 1:20) { y[i, 1:3] ~ dqm_mnorm_chol(zero, L) }
#' }"), data = list(alpha = lkj_alpha(3, 1), zero = rep(0, 3),
#'                  y = matrix(rnorm(60), 20, 3)), n.chains = 2, n.adapt = 200,
#' quiet = TRUE)
#' samples <- rjags::coda.samples(model, c("R", "u"), n.iter = 200,
#'                                progress.bar = "none")
#' lkj_mean_corr(samples)
#' R <- lkj_corr(samples)   # 400 x 3 x 3: chain 1's draws, then chain 2's
#' # the same numbers as the draws of R that JAGS computed:
#' identical(R[, 2, 1], as.vector(unlist(samples[, "R[2,1]"])))
#' @export
lkj_corr <- function(x, node = "u", K = NULL) {
  draws <- lkj_draws(x, node, K)
  corr_from_factors(lkj_cholesky(draws$u, draws$K), draws$K)
}

#' @rdname lkj_corr
#' @export
lkj_mean_corr <- function(x, node = "u", K = NULL) {
  draws <- lkj_draws(x, node, K)
  u <- draws$u
  if (is.null(dim(u))) u <- matrix(u, nrow = 1L)
  if (nrow(u) == 0L) stop("'x' holds no draws.", call. = FALSE)
  corr <- corr_from_factors(lkj_cholesky(u, draws$K), draws$K)
  matrix(colMeans(matrix(corr, nrow = nrow(u))), draws$K, draws$K)
}

# Correlation matrices L %*% t(L) from lkj_cholesky()'s factors, for all
# draws at once. Entry (i, j) is summed from 0 over l = 1, ..., min(i, j)
# in ascending order, as the model-language qm_lkj_corr sums it, so that the
# two agree to the last bit; the diagonal is set to 1, not computed. The
# loop runs over l, the one index that must stay in order, and works on all
# draws and all entries below the diagonal at once.
corr_from_factors <- function(L, K) {
  single <- length(dim(L)) == 2L
  if (single) dim(L) <- c(1L, K, K)
  draws <- dim(L)[1]
  row <- unlist(lapply(seq_len(K), function(i) rep(i, i - 1L)))
  column <- unlist(lapply(seq_len(K), function(i) seq_len(i - 1L)))
  sums <- matrix(0, draws, length(row))
  dim(L) <- c(draws, K * K)
  for (l in seq_len(K - 1L)) {
    # L[, r, l] is 0 for l > r: entries with column < l are complete.
    open <- column >= l
    offset <- (l - 1L) * K
    sums[, open] <- sums[, open] + L[, column[open] + offset] * L[, row[open] + offset]
  }
  corr <- matrix(0, draws, K * K)
  corr[, row + (column - 1L) * K] <- sums
  corr[, column + (row - 1L) * K] <- sums
  corr[, seq_len(K) + (seq_len(K) - 1L) * K] <- 1
  dim(corr) <- if (single) c(K, K) else c(draws, K, K)
  corr
}

# The values of u in x: list(u = a vector for one draw or a draws x m
# matrix, K).
lkj_draws <- function(x, node, K) {
  if (!is.character(node) || length(node) != 1L || is.na(node) || !nzchar(node)) {
    stop("'node' must be one variable name.", call. = FALSE)
  }
  if (!is.null(K) &&
      (!is.numeric(K) || length(K) != 1L || !is.finite(K) || K < 1 || K != trunc(K))) {
    stop("'K' must be NULL or a whole number of at least 1.", call. = FALSE)
  }
  # A fit of qm_jags() is read through its draws.
  if (inherits(x, "qm_jags")) x <- x$samples
  if (!honest_dim(x)) stop_lying_dim()
  if (inherits(x, "mcmc.list")) {
    if (length(x) == 0L) stop("'x' holds no chains.", call. = FALSE)
    chains <- lapply(x, function(chain) node_values(mcmc_matrix(chain), node))
    if (length(unique(vapply(chains, ncol, 0L))) != 1L) {
      stop("the chains of 'x' hold different numbers of values of '", node, "'.",
           call. = FALSE)
    }
    u <- do.call(rbind, chains)
  } else if (inherits(x, "mcmc")) {
    u <- node_values(mcmc_matrix(x), node)
  } else if (is.numeric(x) && (is.null(dim(x)) || length(dim(x)) == 2L)) {
    u <- node_values(x, node)
  } else {
    stop("'x' must be a numeric vector or matrix of draws, or a coda 'mcmc' or ",
         "'mcmc.list' object.", call. = FALSE)
  }
  m <- if (is.null(dim(u))) length(u) else ncol(u)
  list(u = u, K = lkj_dimension(m, node, K))
}

# An mcmc object is a matrix (or, for one variable, a vector) with the
# attribute "mcpar"; read without coda, which rjags users have but this
# package does not need.
mcmc_matrix <- function(chain) {
  if (!honest_dim(chain)) stop_lying_dim()
  values <- unclass(chain)
  attr(values, "mcpar") <- NULL
  if (is.null(dim(values))) values <- matrix(values, ncol = 1L)
  if (!is.numeric(values)) stop("'x' must hold numeric draws.", call. = FALSE)
  values
}

# R's own dim<- keeps a "dim" true to the length, but damaged serialized
# data or other packages' C code can make one that is not, and indexing by
# it reads past the end of the values.
honest_dim <- function(x) {
  d <- dim(x)
  is.null(d) || (is.numeric(d) && !anyNA(d) && all(d >= 0) &&
                   prod(as.numeric(d)) == length(x))
}

stop_lying_dim <- function() {
  stop("'x' has a \"dim\" attribute that does not match its length.", call. = FALSE)
}

# The values of node in a vector (one draw) or a matrix (one draw per row),
# ordered by index: all of them when there are no names, else those named
# node[1], ..., node[m] (or node alone, for a node of one value).
node_values <- function(x, node) {
  names <- if (is.null(dim(x))) names(x) else colnames(x)
  if (is.null(names)) return(x)
  prefix <- paste0(node, "[")
  inside <- which(startsWith(names, prefix) & endsWith(names, "]"))
  index_text <- substr(names[inside], nchar(prefix) + 1L, nchar(names[inside]) - 1L)
  # Names of elements of a matrix variable, "u[1,2]", are not values of u.
  indexed <- grepl("^[1-9][0-9]*$", index_text)
  columns <- inside[indexed]
  index <- as.numeric(index_text[indexed])
  if (length(columns) == 0L) {
    columns <- which(names == node)
    if (length(columns) == 0L) {
      stop("'x' has no values of '", node, "': no names '", node, "[1]', '", node,
           "[2]', ... or '", node, "'.", call. = FALSE)
    }
    index <- rep(1, length(columns))
  }
  if (anyDuplicated(index)) {
    stop("'x' names a value of '", node, "' more than once.", call. = FALSE)
  }
  # Distinct indices from 1 are complete exactly when the largest is their
  # count. Else at least 5 of 1, ..., count + 5 are gaps, and naming the
  # first ones never builds the (possibly huge) range up to the largest.
  missing <- max(index) - length(index)
  if (missing > 0) {
    gaps <- setdiff(seq_len(length(index) + 5L), index)[seq_len(min(missing, 5))]
    stop("'x' lacks values of '", node, "': ",
         paste0("'", node, "[", gaps, "]'", collapse = ", "), if (missing > 5) ", ...", ".",
         call. = FALSE)
  }
  chosen <- columns[order(index)]
  if (is.null(dim(x))) unname(x[chosen]) else unname(x[, chosen, drop = FALSE])
}

# K from the number m of values per draw, m = K (K - 1) / 2.
lkj_dimension <- function(m, node, K) {
  found <- round((1 + sqrt(1 + 8 * m)) / 2)
  if (found * (found - 1) / 2 != m) {
    stop("'x' holds ", m, " values of '", node, "' per draw; an LKJ node holds ",
         "K (K - 1) / 2 of them (1, 3, 6, 10, ...).", call. = FALSE)
  }
  if (!is.null(K) && K != found) {
    stop("'K' = ", K, " needs ", K * (K - 1) / 2, " values of '", node,
         "' per draw, but 'x' holds ", m, ".", call. = FALSE)
  }
  found
}

#' Cholesky factors of structured correlation matrices
#'
#' Closed-form lower Cholesky factors, one per draw of `rho`, of
#' compound-symmetry matrices (every correlation `rho`; needs
#' \eqn{-1/(K - 1) < \rho < 1}{-1/(K - 1) < rho < 1}) or of first-order Markov
#' matrices on increasing coordinates (correlation
#' \eqn{\rho^{|c_i - c_j|}}{rho^|c_i - c_j|} between variables i and j; needs
#' \eqn{|\rho| < 1}{|rho| < 1}, and whole-number gaps between
#' the coordinates for a negative `rho`).
#'
#' @param rho finite draws of the correlation parameter.
#' @param coordinates K finite values; only their number matters for
#'   compound symmetry, and they must increase strictly for the Markov form.
#' @param equicorrelation `TRUE` for compound symmetry, `FALSE` for the
#'   Markov form.
#' @return A draws x K x K array whose slice `[d, , ]` is the lower factor
#'   of draw d.
#' @examples
#' L <- structured_cholesky(0.5, c(0, 1, 3), equicorrelation = FALSE)[1, , ]
#' L %*% t(L)   # 0.5^|c_i - c_j|
#'
#' L <- structured_cholesky(c(0.2, -0.3), 1:4)   # two draws, K = 4
#' L[2, , ] %*% t(L[2, , ])   # every correlation -0.3
#' @export
structured_cholesky <- function(rho, coordinates, equicorrelation = TRUE) {
  .Call(Quenmark_structured_cholesky, rho, coordinates, equicorrelation)
}
