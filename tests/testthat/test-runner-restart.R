# Extending a fit whose compiled chains are gone, or only partly there: the
# chains are compiled again from the state the fit kept, and without
# adaptation the draws are those of one longer run, wherever the chains run.

# mu (t likelihood) and u get JAGS's slice sampler, beta the gated slice
# sampler (its activity is not a 0/1 node, so the joint samplers leave it):
# all of them would tune their widths if they adapted. The burn-in is longer
# than the 50 updates after which JAGS's slice sampler first changes its
# width while it adapts.
restart_model <- "
  model {
    mu ~ dnorm(0, 0.01)
    for (i in 1:6) { y[i] ~ dt(mu, 1, 3) }
    u ~ dnorm(0, 1)
    on <- step(u)
    beta ~ dnorm(0, 1)
    zero ~ dqm_gate(beta, on)
    for (i in 1:6) { w[i] ~ dnorm(on * beta * x[i] + u, 1) }
  }"
restart_data <- list(y = c(1.1, 2.3, 2.9, 1.8, 0.7, 1.4), x = c(-1, 0.5, 1, 2, -0.3, 0.2),
                     w = c(-1.2, 0.4, 1.3, 2.2, -0.1, 0.5), zero = 0)

run_restart_model <- function(cluster, n.iter, n.chains = 2, ...) {
  unconverged_ok(
    qm_jags(restart_model, restart_data, monitor = c("mu", "beta", "u"), n.chains = n.chains,
            n.adapt = 0, n.burnin = 100, n.iter = n.iter, cluster = cluster, seed = 17,
            quiet = TRUE, ...))
}

# The messages of an expression, which are not shown.
messages_of <- function(expr) {
  lines <- character(0)
  withCallingHandlers(expr, message = function(m) {
    lines <<- c(lines, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  lines
}

test_that("without adaptation, a chain compiled again goes on as one longer run", {
  single <- run_restart_model(FALSE, 200)
  expect_true(all(c("base::RealSlicer", "Quenmark::GatedSlice") %in% names(single$samplers)))
  rebuilt <- list(
    "in this process" = function() {
      fit <- run_restart_model(FALSE, 100)
      rm(list = fit$job$key, envir = Quenmark:::live_chains)
      update(fit, 100, quiet = TRUE)
    },
    # Its workers are stopped after each call.
    "on the runner's own cluster" = function() update(run_restart_model(NULL, 100), 100,
                                                       quiet = TRUE))
  for (where in names(rebuilt)) {
    extended <- rebuilt[[where]]()
    expect_true(all(extended$chains$resumed), label = where)
    expect_identical(extended$samples, single$samples, label = where)
  }
})
