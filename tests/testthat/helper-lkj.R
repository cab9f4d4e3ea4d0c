# Shared by the LKJ tests: an independent, slow reference construction.

# The correlation matrix of partial correlations z = 2u - 1 in the package's
# row-by-row layout, built the slow way: L[r, c] = z * (remaining row length).
corr_from_u <- function(u, K) {
  L <- diag(0, K)
  L[1, 1] <- 1
  t <- 0
  for (r in seq_len(K)[-1]) {
    rest <- 1
    for (c in seq_len(r - 1)) {
      t <- t + 1
      z <- 2 * u[t] - 1
      L[r, c] <- z * sqrt(rest)
      rest <- rest * (1 - z^2)
    }
    L[r, r] <- sqrt(rest)
  }
  L %*% t(L)
}
