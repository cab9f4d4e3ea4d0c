# The runner against plain rjags: 4 chains of a spike-and-slab regression
# (n = 200, p = 10, gated coefficients), by qm_jags() on a 2-worker PSOCK
# cluster of its own, and by one rjags model of 4 chains in this process.
#
# Reports the wall times and their ratio (runner / rjags), and the overhead
# of starting the workers: making the cluster and loading the package and
# the module in it, timed on its own and as the runner records it.
# Run with the package installed in a library on R_LIBS, e.g.
#   R_LIBS=build/lib-runner Rscript bench/runner.R

suppressPackageStartupMessages(library(Quenmark))
load_quenmark_module()
rjags::load.module("lecuyer", quiet = TRUE)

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

wall <- function(expr) {
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}

startup <- wall({
  cl <- parallel::makePSOCKcluster(2)
  parallel::clusterCall(cl, .libPaths, .libPaths())
  parallel::clusterCall(cl, function() {
    library(Quenmark)
    load_quenmark_module()
    rjags::load.module("lecuyer", quiet = TRUE)
  })
})
parallel::stopCluster(cl)

fit <- NULL
runner <- wall(fit <- qm_jags(model, data, monitor = c("beta", "g", "tau"), n.chains = chains,
                              n.adapt = settings$n.adapt, n.burnin = settings$n.burnin,
                              n.iter = settings$n.iter, seed = 1, quiet = TRUE))

sequential <- wall({
  jm <- rjags::jags.model(textConnection(model), data = data, n.chains = chains,
                          inits = rjags::parallel.seeds("lecuyer::RngStream", chains),
                          n.adapt = settings$n.adapt, quiet = TRUE)
  update(jm, settings$n.burnin, progress.bar = "none")
  rjags::coda.samples(jm, c("beta", "g", "tau"), n.iter = settings$n.iter,
                      progress.bar = "none")
})

cat(sprintf("cores: %d; %d chains x (%d adapt + %d burn-in + %d sampling)\n",
            parallel::detectCores(), chains, settings$n.adapt, settings$n.burnin,
            settings$n.iter))
cat(sprintf("rjags, sequential, one model of %d chains: %6.2f s\n", chains, sequential))
cat(sprintf("qm_jags, 2 workers:                       %6.2f s\n", runner))
cat(sprintf("ratio runner / rjags:                     %6.2f\n", runner / sequential))
cat(sprintf("worker start-up (cluster + package + module): %.2f s on its own, %.2f s in the run\n",
            startup, fit$timings$workers_setup))
cat("per-chain seconds in the workers:\n")
print(round(fit$timings$chains, 2))

# The overhead of driving a chain in pieces (progress with an estimate of
# the time to go) and of keeping it alive in its worker for update(),
# against one job that runs the same chain in a worker in one go, on a
# chain of about 10 seconds; on a caller's cluster of one worker, with and
# without TCP_NODELAY on its sockets. The draws are the same.
one_go <- function(cl, n.iter) {
  parallel::clusterCall(cl, function(model, data, n.iter) {
    rjags::load.module("lecuyer", quiet = TRUE)
    inits <- Quenmark:::chain_streams(1, 1)[[1]]
    m <- rjags::jags.model(textConnection(model), data = data, inits = inits, n.chains = 1,
                           n.adapt = 100, quiet = TRUE)
    rjags::jags.samples(m, c("beta", "g", "tau"), n.iter = n.iter, progress.bar = "none")
  }, model, data, n.iter)
}
in_pieces <- function(cl, n.iter, quiet) {
  qm_jags(model, data, monitor = c("beta", "g", "tau"), n.chains = 1, n.adapt = 100,
          n.burnin = 0, n.iter = n.iter, cluster = cl, seed = 1, quiet = quiet)
}
overhead <- function(cl, label) {
  parallel::clusterCall(cl, .libPaths, .libPaths())
  parallel::clusterCall(cl, function() { library(Quenmark); load_quenmark_module() })
  probe <- wall(one_go(cl, 1000))
  n.iter <- round(1000 * 10 / probe, -2)
  times <- replicate(3, c(one_go = wall(one_go(cl, n.iter)),
                          pieces = wall(suppressMessages(in_pieces(cl, n.iter, FALSE)))))
  best <- apply(times, 1L, min)
  cat(sprintf("%s: %d iterations; one job %.2f s, in pieces with progress %.2f s: overhead %+.1f%%\n",
              label, n.iter, best[["one_go"]], best[["pieces"]],
              100 * (best[["pieces"]] / best[["one_go"]] - 1)))
}
cl <- parallel::makePSOCKcluster(1)
overhead(cl, "caller's cluster")
parallel::stopCluster(cl)
cl <- Quenmark:::own_cluster(1, "bench")
overhead(cl, "TCP_NODELAY")
parallel::stopCluster(cl)
