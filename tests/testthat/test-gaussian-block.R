# The exact draw of a declared block's normal part, "Quenmark::GaussianBlock",
# against closed-form and quadrature posteriors, and the moves the rest of a
# block gets.

gaussian_block <- "Quenmark::GaussianBlock"

# Unscaled, correlated predictors: the Gram matrix is far from diagonal.
correlated_design <- function(n) {
  z <- stats::rnorm(n)
  cbind(1, 50 + 10 * z, 3 * z + stats::rnorm(n), 1000 * stats::rnorm(n))
}

regression_data <- function(n = 30) {
  withr::local_seed(11)
  X <- correlated_design(n)
  y <- as.vector(X %*% c(2, 0.05, -1, 0.001) + stats::rnorm(n))
  list(n = n, p = ncol(X), X = X, y = y, zb = rep(0, ncol(X)), zt = 0)
}

# Mean and covariance checked elementwise within a few Monte Carlo standard
# errors of independent draws.
expect_normal_moments <- function(draws, mean, covariance, z = 4.5) {
  N <- nrow(draws)
  se_mean <- sqrt(diag(covariance) / N)
  expect_lt(max(abs(colMeans(draws) - mean) / se_mean), z)
  se_cov <- sqrt((outer(diag(covariance), diag(covariance)) + covariance^2) / N)
  expect_lt(max(abs(stats::cov(draws) - covariance) / se_cov), z)
}

test_that("a block of coefficients with known noise precision is drawn from its exact posterior", {
  data <- regression_data()
  data$tau <- 2
  data$m0 <- c(1, 0, 0, 0)
  data$d0 <- c(0.01, 1, 0.1, 1e3)
  # b[4]'s prior mean moves with b[3]: b[4] - m0[4] - 0.3 b[3] has precision d0[4].
  model <- compile_model("model {
    for (j in 1:3) { b[j] ~ dnorm(m0[j], d0[j]) }
    b[4] ~ dnorm(m0[4] + 0.3 * b[3], d0[4])
    for (j in 1:p) { zb[j] ~ dqm_block(b[j], 1) }
    for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], b), tau) }
  }", data[c("n", "p", "X", "y", "zb", "tau", "m0", "d0")])
  expect_identical(sampler_names(model), c("b[1],b[2],b[3],b[4]" = gaussian_block))
  N <- 20000
  b <- matrix(draws_of(model, "b", N), ncol = data$p, byrow = TRUE)
  rows <- diag(data$p)
  rows[4, 3] <- -0.3
  prior_precision <- crossprod(rows * sqrt(data$d0))
  P <- prior_precision + data$tau * crossprod(data$X)
  covariance <- solve(P)
  prior_linear <- crossprod(rows, data$d0 * data$m0)
  mean <- as.vector(covariance %*% (data$tau * crossprod(data$X, data$y) + prior_linear))
  expect_normal_moments(b, mean, covariance)
  # Exact draws: no autocorrelation between successive draws.
  expect_lt(abs(stats::cor(b[-1, 1], b[-N, 1])), 4.5 / sqrt(N))
})

test_that("with a conjugate gamma precision in the block the marginals are Student t and gamma", {
  data <- regression_data()
  data$k <- 0.01
  model <- compile_model("model {
    for (j in 1:p) { b[j] ~ dnorm(0, k * tau); zb[j] ~ dqm_block(b[j], 1) }
    tau ~ dgamma(2, 1); zt ~ dqm_block(tau, 1)
    for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], b), tau) }
  }", data[c("n", "p", "X", "y", "zb", "zt", "k")], n.chains = 2, n.adapt = 200)
  samplers <- rjags::list.samplers(model)
  expect_identical(samplers[[gaussian_block]], paste0("b[", 1:4, "]"))
  # The precision left over is drawn exactly from its gamma conditional.
  expect_identical(samplers[["Quenmark::BlockPrecision"]], "tau")
  moves <- Quenmark:::block_declarations(model)
  expect_identical(moves$move[match(c("b[1]", "tau"), moves$node)], c("exact", "precision"))
  update(model, 200, progress.bar = "none")
  s <- rjags::coda.samples(model, c("b", "tau"), n.iter = 6000, progress.bar = "none")
  x <- as.matrix(s)
  ess <- coda::effectiveSize(s)
  # Normal-gamma: tau | y ~ Gamma(a_n, b_n), b | y ~ t_{2 a_n}(m_n, b_n / a_n V).
  V <- solve(crossprod(data$X) + data$k * diag(data$p))
  m_n <- as.vector(V %*% crossprod(data$X, data$y))
  a_n <- 2 + data$n / 2
  b_n <- 1 + (sum(data$y^2) - sum(crossprod(data$X, data$y) * m_n)) / 2
  sd_b <- sqrt(b_n / (a_n - 1) * diag(V))
  names_b <- paste0("b[", 1:4, "]")
  expect_lt(max(abs(colMeans(x[, names_b]) - m_n) / (sd_b / sqrt(ess[names_b]))), 4.5)
  expect_lt(max(abs(apply(x[, names_b], 2, stats::sd) / sd_b - 1)), 0.05)
  tau <- x[, "tau"]
  expect_lt(abs(mean(tau) - a_n / b_n) / (sqrt(a_n) / b_n / sqrt(ess[["tau"]])), 4.5)
  q <- stats::qgamma(c(0.1, 0.5, 0.9), a_n, b_n)
  expect_lt(max(abs(vapply(q, function(v) mean(tau < v), 0) - c(0.1, 0.5, 0.9)) /
                sqrt(c(0.09, 0.25, 0.09) / ess[["tau"]])), 4.5)
})

test_that("the eight schools block matches quadrature over the scale, centred or not", {
  y <- c(28, 8, -3, 7, -1, 1, 18, 12)
  sigma <- c(15, 10, 16, 11, 9, 11, 10, 18)
  effects <- c(
    non_centred = "eta[j] ~ dnorm(0, 1); y[j] ~ dnorm(mu + tau * eta[j], 1 / sigma[j]^2)",
    centred = "eta[j] ~ dnorm(mu, 1 / tau^2); y[j] ~ dnorm(eta[j], 1 / sigma[j]^2)")
  # y_j | mu, tau ~ N(mu, sigma_j^2 + tau^2) with eta integrated out, then mu too.
  grid <- seq(0, 20, length.out = 4001)[-1]
  log_like <- vapply(grid, function(t) {
    Sigma <- diag(sigma^2 + t^2) + 25
    -0.5 * (determinant(Sigma)$modulus + sum(y * solve(Sigma, y)))
  }, 0)
  w <- exp(log_like - max(log_like))
  w <- w / sum(w)
  mu_given_tau <- vapply(grid, function(t) {
    v <- 1 / (1 / 25 + sum(1 / (sigma^2 + t^2)))
    v * sum(y / (sigma^2 + t^2))
  }, 0)
  sd_tau <- sqrt(sum(w * grid^2) - sum(w * grid)^2)
  below <- sum(w[grid < 5])
  for (case in names(effects)) {
    model_text <- paste0("model {
      mu ~ dnorm(0, 1 / 25); zm ~ dqm_block(mu, 1)
      tau ~ dunif(0, 20); zt ~ dqm_block(tau, 1)
      for (j in 1:8) { ze[j] ~ dqm_block(eta[j], 1); ", effects[[case]], " }
    }")
    data <- list(y = y, sigma = sigma, zm = 0, zt = 0, ze = rep(0, 8))
    fit <- unconverged_ok(qm_jags(model_text, data, monitor = c("mu", "tau"), n.chains = 2,
                                  n.adapt = 200, n.burnin = 200, n.iter = 10000,
                                  cluster = FALSE, seed = 3, quiet = TRUE))
    d <- fit$declarations
    owner <- stats::setNames(d$declaration, d$node)
    expect_true(all(owner[c("mu", paste0("eta[", 1:8, "]"))] == gaussian_block), label = case)
    expect_match(d$reason[d$node == "tau"],
                 "node alone, left to JAGS's samplers: its prior is dunif", fixed = TRUE)
    x <- as.matrix(fit$samples)
    ess <- coda::effectiveSize(fit$samples)
    expect_lt(abs(mean(x[, "tau"]) - sum(w * grid)) / (sd_tau / sqrt(ess[["tau"]])), 4.5,
              label = case)
    expect_lt(abs(mean(x[, "mu"]) - sum(w * mu_given_tau)) /
                (stats::sd(x[, "mu"]) / sqrt(ess[["mu"]])), 4.5, label = case)
    expect_lt(abs(mean(x[, "tau"] < 5) - below) / sqrt(below * (1 - below) / ess[["tau"]]), 4.5,
              label = case)
  }
})

test_that("a member entering nonlinearly is left out of the normal part, and the report says why", {
  withr::local_seed(4)
  x <- stats::rnorm(20)
  data <- list(x = x, y = 1 + 2 * x + exp(0.5) + stats::rnorm(20), zb = c(0, 0), zc = 0,
               zt = 0)
  model_text <- "model {
    for (j in 1:2) { b[j] ~ dnorm(0, 0.01); zb[j] ~ dqm_block(b[j], 1) }
    c ~ dnorm(0, 1); zc ~ dqm_block(c, 1)
    tau ~ dgamma(1, 1); zt ~ dqm_block(tau, 1)
    for (i in 1:20) { y[i] ~ dnorm(b[1] + b[2] * x[i] + exp(c), tau) }
  }"
  fit <- unconverged_ok(qm_jags(model_text, data, monitor = "b", n.chains = 1, n.adapt = 100,
                                n.burnin = 0, n.iter = 10, cluster = FALSE, seed = 1,
                                quiet = TRUE))
  d <- fit$declarations
  owner <- stats::setNames(d$declaration, d$node)
  expect_identical(unname(owner[c("b[1]", "b[2]", "c", "tau")]),
                   c(gaussian_block, gaussian_block, "Quenmark::GradientBlock",
                     "Quenmark::GradientBlock"))
  reason <- stats::setNames(d$reason, d$node)
  expect_match(reason[["c"]], "it enters the mean of a child nonlinearly", fixed = TRUE)
  expect_match(reason[["tau"]], "its prior is dgamma, not dnorm", fixed = TRUE)
  expect_identical(reason[["b[1]"]], "")
})

test_that("with the factory switched off the factor slice's draws are exactly as before", {
  data <- regression_data(15)
  data$tau <- 1
  # A child truncated to the whole line has the same density, but its
  # truncation keeps the block from the normal part's draw.
  model_text <- function(child) paste0("model {
    for (j in 1:p) { b[j] ~ dnorm(0, 0.01); zb[j] ~ dqm_block(b[j], 1) }
    for (i in 1:n) { y[i] ~ ", child, " }
  }")
  run <- function(child) {
    model <- compile_model(model_text(child), data[c("n", "p", "X", "y", "zb", "tau")],
                           n.adapt = 100, seed = 5)
    list(samplers = sampler_names(model), draws = draws_of(model, "b", 50))
  }
  # The gradient move would take the truncated block.
  rjags::set.factory("Quenmark::GradientBlock", "sampler", FALSE)
  on.exit(rjags::set.factory("Quenmark::GradientBlock", "sampler", TRUE), add = TRUE)
  never_taken <- run("dnorm(inprod(X[i, ], b), tau) T(-1e300, )")
  expect_identical(unname(never_taken$samplers), "Quenmark::FactorSlice")
  rjags::set.factory(gaussian_block, "sampler", FALSE)
  on.exit(rjags::set.factory(gaussian_block, "sampler", TRUE), add = TRUE)
  off <- run("dnorm(inprod(X[i, ], b), tau)")
  expect_identical(off, never_taken)
  rjags::set.factory(gaussian_block, "sampler", TRUE)
  on <- run("dnorm(inprod(X[i, ], b), tau)")
  expect_identical(unname(on$samplers), gaussian_block)
})
