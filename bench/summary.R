# summary() of a fit with many monitored quantities: the time and the memory
# of the per-quantity statistics (quantiles, rank-normalised R-hat, bulk and
# tail ESS, MCSE) as the number of quantities grows, to show that they grow
# linearly. The draws are 20,000 independent normal nodes sampled by JAGS
# (4 chains, the first 1,000 iterations recorded), summarised for the first
# 1,000, 5,000 and 20,000 of them.
# Run with the package installed in a library on R_LIBS, e.g.
#   R_LIBS=build/lib-runner Rscript bench/summary.R

suppressPackageStartupMessages(library(Quenmark))

args <- commandArgs(trailingOnly = TRUE)
quantities <- if (length(args) > 0L) as.integer(args[1]) else 20000L
iterations <- if (length(args) > 1L) as.integer(args[2]) else 1000L

model <- "model { for (j in 1:J) { x[j] ~ dnorm(0, 1) } }"
fitted <- system.time(
  fit <- suppressWarnings(qm_jags(model, list(J = quantities), monitor = "x", n.chains = 4,
                                  n.adapt = 0, n.burnin = 0, n.iter = iterations,
                                  seed = 1, quiet = TRUE)))[["elapsed"]]
cat(sprintf("fit: %d quantities, 4 chains of %d iterations, %.1f s\n", quantities,
            iterations, fitted))

for (p in unique(c(1000L, 5000L, quantities)[c(1000L, 5000L, quantities) <= quantities])) {
  part <- fit
  part$samples <- fit$samples[, seq_len(p), drop = FALSE]
  gc(reset = TRUE)
  time <- system.time(s <- summary(part))
  memory <- sum(gc()[, 6])
  cat(sprintf("summary of %6d quantities: %6.2f s elapsed, %6.2f s CPU, %7.0f MB peak\n",
              p, time[["elapsed"]], time[["user.self"]] + time[["sys.self"]], memory))
}
time <- system.time(invisible(Quenmark:::convergence_problems(fit$samples)))
cat(sprintf("the check after the fit, %d quantities: %.2f s\n", quantities, time[["elapsed"]]))
