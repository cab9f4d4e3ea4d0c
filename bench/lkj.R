# Vectorised LKJ and structured Cholesky factors against what an R user
# writes today: per draw, build the correlation matrix and call chol().
# Target: the native routines at least 20 times faster. One run; prints the
# timings, the ratios and the largest difference between the two answers.
# Both sides allocate their draws x K x K result inside the timing. Filling a
# fresh 80 MB vector costs page faults that on some machines outweigh the
# factorisations themselves, so the time of allocating and touching a vector
# of that size is also printed, with the ratio net of it.

suppressPackageStartupMessages(library(Quenmark))

draws <- 1e5
K <- 10
set.seed(1)

elapsed <- function(expr) {
  gc()
  unname(system.time(expr)[["elapsed"]])
}

report <- function(label, native, baseline, difference) {
  cat(sprintf(paste("%-34s native %6.3f s   R %6.3f s   ratio %5.1fx   net of allocation",
                    "%6.1fx   max |diff| %.1e\n"),
              label, native, baseline, baseline / native,
              (baseline - allocation) / max(native - allocation, 1e-3), difference))
}

# --- LKJ: partial-correlation values -> lower Cholesky factor -------------
m <- K * (K - 1) / 2
u <- matrix(stats::rbeta(draws * m, 3, 3), draws, m)

# The correlation matrix of one draw, as an R user builds it from the
# partial correlations (row r, column c: z * remaining length of row r).
corr_from_u <- function(u_row, K) {
  L <- diag(0, K)
  L[1, 1] <- 1
  z <- 2 * u_row - 1
  t <- 0
  for (r in 2:K) {
    zr <- z[t + seq_len(r - 1)]
    t <- t + r - 1
    rest <- cumprod(c(1, 1 - zr^2))
    L[r, seq_len(r - 1)] <- zr * sqrt(rest[seq_len(r - 1)])
    L[r, r] <- sqrt(rest[r])
  }
  tcrossprod(L)
}

allocation <- elapsed(r_result <- array(0, c(draws, K, K)))
cat(sprintf("allocating a %d x %d x %d double array: %.3f s\n", draws, K, K, allocation))
rm(r_result)
native_time <- elapsed(native <- .Call(Quenmark:::Quenmark_lkj_cholesky_from_u, u, K))
r_time <- elapsed({
  r_result <- array(0, c(draws, K, K))
  for (d in seq_len(draws)) r_result[d, , ] <- t(chol(corr_from_u(u[d, ], K)))
})
report("lkj_cholesky_from_u, K = 10", native_time, r_time, max(abs(native - r_result)))

# --- Structured: rho -> factor of CS and AR(1) matrices ------------------
rho <- stats::runif(draws, -0.1, 0.9)
coordinates <- seq_len(K)
distance <- abs(outer(coordinates, coordinates, "-"))

for (equicorrelation in c(TRUE, FALSE)) {
  native_time <- elapsed(
    native <- .Call(Quenmark:::Quenmark_structured_cholesky, rho, coordinates, equicorrelation))
  rm(r_result)
  r_time <- elapsed({
    r_result <- array(0, c(draws, K, K))
    for (d in seq_len(draws)) {
      if (equicorrelation) {
        C <- matrix(rho[d], K, K)
        diag(C) <- 1
      } else {
        C <- rho[d]^distance
      }
      r_result[d, , ] <- t(chol(C))
    }
  })
  label <- if (equicorrelation) "structured_cholesky CS, K = 10" else
    "structured_cholesky AR(1), K = 10"
  report(label, native_time, r_time, max(abs(native - r_result)))
}
