# Blocks declared in the call get what hand-written markers give them.

block_model <- "
  model {
    alpha ~ dnorm(0, 0.01)
    for (j in 1:3) { beta[j] ~ dnorm(0, 1) }
    tau ~ dgamma(1, 1)
    for (i in 1:6) { y[i] ~ dnorm(alpha + beta[group[i]], tau) }
  }"
block_data <- list(y = c(0.3, 1.1, -0.4, 2.0, 0.9, 1.4), group = c(1, 1, 2, 2, 3, 3))

fit_blocks <- function(model, data, ...) {
  unconverged_ok(qm_jags(model, data, monitor = c("alpha", "beta", "tau"), n.chains = 1,
                         n.adapt = 50, n.burnin = 0, n.iter = 50, cluster = FALSE, seed = 3,
                         quiet = TRUE, ...))
}

test_that("a block declared in the call gets the samplers of hand-written markers", {
  by_call <- fit_blocks(block_model, block_data,
                        blocks = list(c("alpha", "beta[1:2]"), c("beta[3]", "tau")))
  written <- sub("tau ~ dgamma(1, 1)", paste(
    "tau ~ dgamma(1, 1)",
    "za ~ dqm_block(alpha, 1)",
    "for (j in 1:2) { zb[j] ~ dqm_block(beta[j], 1) }",
    "zc ~ dqm_block(beta[3], 2)",
    "zt ~ dqm_block(tau, 2)", sep = "\n    "), block_model, fixed = TRUE)
  by_hand <- fit_blocks(written, c(block_data, za = 0, zb = list(c(0, 0)), zc = 0, zt = 0))
  expect_true(any(startsWith(names(by_call$samplers), "Quenmark::")))
  sorted <- function(samplers) lapply(samplers[order(names(samplers))], sort)
  expect_identical(sorted(by_call$samplers), sorted(by_hand$samplers))
  expect_identical(by_call$declarations[, c("node", "declaration", "status")],
                   by_hand$declarations[, c("node", "declaration", "status")])
  # Same samplers, same streams: the same draws.
  expect_equal(by_call$samples, by_hand$samples, tolerance = 0)
  # The fit goes on with its blocks.
  longer <- update(by_call, 20, quiet = TRUE)
  expect_identical(coda::niter(longer$samples), 70L)
})

test_that("bad blocks stop with a clear message", {
  cases <- list(
    list(blocks = c("alpha", "tau"), message = "'blocks' must be a list of character vectors"),
    list(blocks = list(c("alpha", "gamma")),
         message = "'blocks' entry 'gamma' is not an unobserved stochastic node of the model."),
    list(blocks = list(c("alpha", "y")),
         message = "'blocks' entry 'y' is not an unobserved stochastic node of the model."),
    list(blocks = list(c("alpha", "beta[5]")),
         message = "'blocks' entry 'beta[5]' names elements outside 'beta'."),
    list(blocks = list("beta[2]"), message = "'blocks' entry 1 names 1 node; a block joins two"),
    list(blocks = list(c("alpha", "beta"), c("beta[1]", "tau")),
         message = "'blocks' names 'beta[1]' more than once; a node joins one block."))
  for (case in cases) {
    expect_error(fit_blocks(block_model, block_data, blocks = case$blocks), case$message,
                 fixed = TRUE)
  }
})

test_that("a node of several values joins a block declared in the call whole", {
  withr::local_seed(2)
  lkj_model <- "
  model {
    u ~ dqm_lkj_cpc(a)
    for (k in 1:3) { mu[k] ~ dnorm(0, 0.01); sigma[k] ~ dnorm(0, 0.04) T(0, ) }
    L[1:3, 1:3] <- qm_lkj_cov_cholesky(u, sigma[1:3])
    for (i in 1:10) { y[i, 1:3] ~ dqm_mnorm_chol(mu[1:3], L[1:3, 1:3]) }
  }"
  data <- list(a = lkj_alpha(3, 2), y = matrix(stats::rnorm(30), 10, 3))
  fit <- function(model, data, ...) {
    unconverged_ok(qm_jags(model, data, monitor = c("mu", "u"), n.chains = 1, n.adapt = 100,
                           n.burnin = 0, n.iter = 30, cluster = FALSE, seed = 3, quiet = TRUE,
                           ...))
  }
  by_call <- fit(lkj_model, data, blocks = list(c("mu", "sigma", "u")))
  written <- sub("L[1:3, 1:3]", paste(
    "for (k in 1:3) { zm[k] ~ dqm_block(mu[k], 1); zs[k] ~ dqm_block(sigma[k], 1) }",
    "zu ~ dqm_block(u[1], 1)", "L[1:3, 1:3]", sep = "\n    "), lkj_model, fixed = TRUE)
  by_hand <- fit(written, c(data, list(zm = rep(0, 3), zs = rep(0, 3), zu = 0)))
  members <- sort(c(paste0("mu[", 1:3, "]"), paste0("sigma[", 1:3, "]"), "u"))
  expect_identical(lapply(by_call$samplers, sort), list(`Quenmark::GradientBlock` = members))
  expect_identical(lapply(by_hand$samplers, sort), lapply(by_call$samplers, sort))
  expect_equal(by_call$samples, by_hand$samples, tolerance = 0)
  expect_error(fit(lkj_model, data, blocks = list(c("mu", "u[1:2]"))),
               "'blocks' names some elements of u[] but not all", fixed = TRUE)
})
