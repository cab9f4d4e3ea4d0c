# The runner under future against its own PSOCK path: 4 chains of a
# spike-and-slab regression (n = 200, p = 10, gated coefficients) on 2 cores,
# by qm_jags() with a 2-worker PSOCK cluster of its own (cluster = NULL) and
# by qm_jags(cluster = "future") under plan(multisession, workers = 2).
#
# Reports the wall times and their ratio (future / PSOCK), with and without
# the start of the plan's workers, and checks that both give the same draws.
# Run with the package installed in a library on R_LIBS, e.g.
#   R_LIBS=build/lib-runner Rscript bench/runner_future.R

suppressPackageStartupMessages(library(Quenmark))
if (!requireNamespace("future", quietly = TRUE)) stop("this benchmark needs 'future'")

set.seed(1)
n <- 200
p <- 10
x <- scale(matrix(rnorm(n * p), n, p))
y <- as.vector(x[, 1:3] %*% c(1, -0.5, 0.3) + rnorm(n))
data <- list(x = x, y = y, n = n, p = p, zero = rep(0, p))
model <- "
model {
  for (j in 1:p) {
    g[j] ~ dbern(0.5)
    beta[j] ~ dnorm(0, 1)
    zero[j] ~ dqm_gate(beta[j], g[j])
  }
  tau ~ dgamma(1, 1)
  for (i in 1:n) { y[i] ~ dnorm(inprod(x[i, ], beta * g), tau) }
}"
chains <- 4
settings <- list(n.adapt = 500, n.burnin = 1000, n.iter = 4000)
cores <- min(2L, parallel::detectCores())

wall <- function(expr) {
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}
fit_with <- function(cluster) {
  qm_jags(model, data, monitor = c("beta", "g", "tau"), n.chains = chains,
          n.adapt = settings$n.adapt, n.burnin = settings$n.burnin,
          n.iter = settings$n.iter, cluster = cluster, seed = 1, quiet = TRUE)
}

# The runner's own cluster has one worker per chain up to the number of
# cores; on this 2-core machine that is 2.
psock_fit <- NULL
psock <- wall(psock_fit <- fit_with(NULL))

future_fit <- NULL
plan_start <- wall(future::plan(future::multisession, workers = cores))
future_run <- wall(future_fit <- fit_with("future"))
future::plan(future::sequential)

cat(sprintf("cores: %d; %d chains x (%d adapt + %d burn-in + %d sampling)\n",
            parallel::detectCores(), chains, settings$n.adapt, settings$n.burnin,
            settings$n.iter))
cat(sprintf("qm_jags, own PSOCK cluster of %d (start-up included): %6.2f s\n", cores, psock))
cat(sprintf("qm_jags, future multisession of %d, run alone:       %6.2f s\n", cores, future_run))
cat(sprintf("  with the plan's worker start-up (%.2f s):           %6.2f s\n", plan_start,
            plan_start + future_run))
cat(sprintf("ratio future / PSOCK: %.2f (run alone), %.2f (start-up included)\n",
            future_run / psock, (plan_start + future_run) / psock))
cat(sprintf("same draws: %s\n", identical(psock_fit$samples, future_fit$samples)))
