# The exact draw of a declared block's normal part, "Quenmark::GaussianBlock",
# and the collapsed move of its one other member, "Quenmark::CollapsedBlock",
# against closed-form and quadrature posteriors, and the moves the rest of a
# block gets.

gaussian_block <- "Quenmark::GaussianBlock"
collapsed_block <- "Quenmark::CollapsedBlock"

# A moment within a few Monte Carlo standard errors of its exact value.
expect_moment <- function(draws, exact, label) {
  se <- stats::sd(draws) / sqrt(coda::effectiveSize(draws))
  expect_lt(abs(mean(draws) - exact) / se, 4.5, label = label)
}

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

test_that("the eight schools block matches quadrature over the scale, centred or not, collapsed or not", {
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
  mu_moments <- vapply(grid, function(t) {
    v <- 1 / (1 / 25 + sum(1 / (sigma^2 + t^2)))
    m <- v * sum(y / (sigma^2 + t^2))
    c(m, v + m^2)
  }, c(0, 0))
  below <- sum(w[grid < 5])
  on.exit(rjags::set.factory(collapsed_block, "sampler", TRUE), add = TRUE)
  # The collapsed move's slices adapt their widths; without adaptation they
  # keep their first ones.
  runs <- rbind(expand.grid(collapsed = c(TRUE, FALSE), case = names(effects), n.adapt = 200,
                            stringsAsFactors = FALSE),
                data.frame(collapsed = TRUE, case = "non_centred", n.adapt = 0))
  for (k in seq_len(nrow(runs))) {
    collapsed <- runs$collapsed[k]
    case <- runs$case[k]
    rjags::set.factory(collapsed_block, "sampler", collapsed)
    label <- paste(case, if (collapsed) "collapsed" else "not collapsed", "n.adapt", runs$n.adapt[k])
    model_text <- paste0("model {
      mu ~ dnorm(0, 1 / 25); zm ~ dqm_block(mu, 1)
      tau ~ dunif(0, 20); zt ~ dqm_block(tau, 1)
      for (j in 1:8) { ze[j] ~ dqm_block(eta[j], 1); ", effects[[case]], " }
    }")
    data <- list(y = y, sigma = sigma, zm = 0, zt = 0, ze = rep(0, 8))
    fit <- unconverged_ok(qm_jags(model_text, data, monitor = c("mu", "tau"), n.chains = 2,
                                  n.adapt = runs$n.adapt[k], n.burnin = 200, n.iter = 10000,
                                  cluster = FALSE, seed = 3, quiet = TRUE))
    d <- fit$declarations
    owner <- stats::setNames(d$declaration, d$node)
    if (collapsed) {
      expect_true(all(owner[c("tau", "mu", paste0("eta[", 1:8, "]"))] == collapsed_block),
                  label = label)
      expect_match(d$reason[d$node == "tau"],
                   "slice with the block's normal part integrated out", fixed = TRUE)
    } else {
      expect_true(all(owner[c("mu", paste0("eta[", 1:8, "]"))] == gaussian_block), label = label)
      expect_match(d$reason[d$node == "tau"],
                   "node alone, left to JAGS's samplers: its prior is dunif", fixed = TRUE)
    }
    x <- as.matrix(fit$samples)
    expect_moment(x[, "tau"], sum(w * grid), label)
    expect_moment(x[, "tau"]^2, sum(w * grid^2), label)
    expect_moment(as.numeric(x[, "tau"] < 5), below, label)
    expect_moment(x[, "mu"], sum(w * mu_moments[1, ]), label)
    expect_moment(x[, "mu"]^2, sum(w * mu_moments[2, ]), label)
  }
})

test_that("a regression's noise sd in the block moves with the coefficients integrated out", {
  # The children's precisions are 1 / sigma^2: a common scale, read again at
  # every value of sigma.
  data <- regression_data(12)
  data$d0 <- c(0.01, 1, 0.1, 1e3)
  model_text <- "model {
    for (j in 1:p) { b[j] ~ dnorm(0, d0[j]); zb[j] ~ dqm_block(b[j], 1) }
    sigma ~ dunif(0, 10); zt ~ dqm_block(sigma, 1)
    for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], b), 1 / sigma^2) }
  }"
  fit <- unconverged_ok(qm_jags(model_text, data[c("n", "p", "X", "y", "zb", "zt", "d0")],
                                monitor = c("b", "sigma"), n.chains = 2, n.adapt = 200,
                                n.burnin = 200, n.iter = 5000, cluster = FALSE, seed = 2,
                                quiet = TRUE))
  owner <- stats::setNames(fit$declarations$declaration, fit$declarations$node)
  expect_true(all(owner[c("sigma", paste0("b[", 1:4, "]"))] == collapsed_block))
  # y | sigma ~ N(0, sigma^2 I + X D0^-1 X'), then b | sigma, y normal.
  grid <- seq(0, 10, length.out = 4001)[-1]
  prior_cov <- data$X %*% (t(data$X) / data$d0)
  fits <- lapply(grid, function(s) {
    Sigma <- prior_cov + diag(s^2, data$n)
    P <- diag(data$d0) + crossprod(data$X) / s^2
    list(log_like = -0.5 * (determinant(Sigma)$modulus + sum(data$y * solve(Sigma, data$y))),
         b2 = solve(P, crossprod(data$X, data$y) / s^2)[2])
  })
  log_like <- vapply(fits, `[[`, 0, "log_like")
  w <- exp(log_like - max(log_like))
  w <- w / sum(w)
  x <- as.matrix(fit$samples)
  expect_moment(x[, "sigma"], sum(w * grid), "sigma")
  expect_moment(x[, "sigma"]^2, sum(w * grid^2), "sigma^2")
  expect_moment(x[, "b[2]"], sum(w * vapply(fits, `[[`, 0, "b2")), "b[2]")
})

test_that("two members left move in turn with the effects integrated out", {
  # Crossed groups: a group scale with the noise sd (in the children's
  # precisions), or two group scales (their columns cross in the Gram matrix).
  withr::local_seed(7)
  g1 <- rep(1:4, each = 6)
  g2 <- rep(rep(1:3, each = 2), 4)
  n <- length(g1)
  Z1 <- outer(g1, 1:4, `==`) * 1
  Z2 <- outer(g2, 1:3, `==`) * 1
  y <- as.vector(5 + Z1 %*% stats::rnorm(4, 0, 3) + Z2 %*% stats::rnorm(3, 0, 2) +
                   stats::rnorm(n, 0, 3))
  cases <- list(
    scale_and_noise = list(
      mean = "mu + tau1 * eta1[g1[i]]", precision = "1 / sigma^2",
      covariance = function(a, b) a^2 * tcrossprod(Z1) + diag(b^2, n)),
    two_scales = list(
      mean = "mu + tau1 * eta1[g1[i]] + tau2 * eta2[g2[i]]", precision = "1 / 9",
      covariance = function(a, b) a^2 * tcrossprod(Z1) + b^2 * tcrossprod(Z2) + diag(9, n)))
  grid <- (seq_len(120) - 0.5) * 20 / 120
  cells <- expand.grid(a = grid, b = grid)
  for (name in names(cases)) {
    case <- cases[[name]]
    model_text <- paste0("model {
      mu ~ dnorm(0, 0.01); zm ~ dqm_block(mu, 1)
      for (k in 1:2) { s[k] ~ dunif(0, 20); zs[k] ~ dqm_block(s[k], 1) }
      tau1 <- s[1]; ", if (name == "two_scales") "tau2" else "sigma", " <- s[2]
      for (j in 1:4) { eta1[j] ~ dnorm(0, 1); ze1[j] ~ dqm_block(eta1[j], 1) }
      for (j in 1:3) { eta2[j] ~ dnorm(0, 1); ze2[j] ~ dqm_block(eta2[j], 1) }
      for (i in 1:n) { y[i] ~ dnorm(", case$mean, ", ", case$precision, ") }
    }")
    data <- list(n = n, g1 = g1, y = y, zm = 0, zs = c(0, 0), ze1 = rep(0, 4), ze2 = rep(0, 3))
    if (name == "two_scales") data$g2 <- g2
    fit <- unconverged_ok(qm_jags(model_text, data, monitor = "s", n.chains = 2,
                                  n.adapt = 200, n.burnin = 200, n.iter = 5000,
                                  cluster = FALSE, seed = 4, quiet = TRUE))
    d <- fit$declarations
    owner <- stats::setNames(d$declaration, d$node)
    expect_true(all(owner[c("mu", "s[1]", "s[2]", paste0("eta1[", 1:4, "]"))] == collapsed_block),
                label = name)
    expect_match(d$reason[d$node == "s[2]"], "normal part integrated out", fixed = TRUE,
                 label = name)
    # y | s ~ N(0, 100 + covariance(s)), on a grid of midpoints.
    log_like <- mapply(function(a, b) {
      R <- chol(100 + case$covariance(a, b))
      -sum(log(diag(R))) - 0.5 * sum(backsolve(R, y, transpose = TRUE)^2)
    }, cells$a, cells$b)
    w <- exp(log_like - max(log_like))
    w <- w / sum(w)
    x <- as.matrix(fit$samples)
    for (k in 1:2) {
      v <- cells[[k]]
      label <- paste(name, k)
      expect_moment(x[, k], sum(w * v), label)
      expect_moment(x[, k]^2, sum(w * v^2), label)
      # Below the edge of the grid cell that holds the median.
      middle <- grid[which(cumsum(tapply(w, v, sum)) >= 0.5)[1]] + 10 / 120
      expect_moment(as.numeric(x[, k] < middle), sum(w[v < middle]), label)
    }
    expect_moment(x[, 1] * x[, 2], sum(w * cells$a * cells$b), name)
  }
})

test_that("with the collapsed move switched off a block's draws are exactly as before", {
  # Its rest alone, tau goes to JAGS's samplers whether declared or not.
  model_text <- function(declared) paste0("model {
    mu ~ dnorm(0, 1 / 25); zm ~ dqm_block(mu, 1)
    tau ~ dunif(0, 20)", if (declared) "; zt ~ dqm_block(tau, 1)", "
    for (j in 1:8) {
      eta[j] ~ dnorm(0, 1); ze[j] ~ dqm_block(eta[j], 1)
      y[j] ~ dnorm(mu + tau * eta[j], 1 / sigma[j]^2)
    }
  }")
  data <- list(y = c(28, 8, -3, 7, -1, 1, 18, 12), sigma = c(15, 10, 16, 11, 9, 11, 10, 18),
               zm = 0, ze = rep(0, 8))
  run <- function(declared) {
    model <- compile_model(model_text(declared), c(data, if (declared) list(zt = 0)),
                           n.adapt = 100, seed = 5)
    list(samplers = sampler_names(model), draws = draws_of(model, "tau", 50))
  }
  undeclared <- run(FALSE)
  expect_identical(unname(undeclared$samplers), c(gaussian_block, "base::RealSlicer"))
  expect_identical(unname(run(TRUE)$samplers), collapsed_block)
  rjags::set.factory(collapsed_block, "sampler", FALSE)
  on.exit(rjags::set.factory(collapsed_block, "sampler", TRUE), add = TRUE)
  expect_identical(run(TRUE), undeclared)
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

test_that("members entering dmnorm children linearly are drawn from their exact posterior", {
  withr::local_seed(6)
  n <- 15
  x <- stats::rnorm(n, 5)
  Omega <- matrix(c(2, 0.9, 0.9, 1), 2)
  Y <- t(vapply(x, function(v) c(1 + 0.5 * v, 2 - 0.5), c(0, 0))) +
    matrix(stats::rnorm(2 * n), n) %*% chol(solve(Omega))
  data <- list(n = n, x = x, Y = Y, Omega = Omega, w = 1.3, zb = c(0, 0))
  # A dnorm child beside the dmnorm ones.
  model <- compile_model("model {
    for (j in 1:2) { b[j] ~ dnorm(0, 0.01); zb[j] ~ dqm_block(b[j], 1) }
    for (i in 1:n) {
      m[i, 1] <- b[1] + b[2] * x[i]
      m[i, 2] <- 2 * b[1] - b[2]
      Y[i, 1:2] ~ dmnorm(m[i, ], Omega)
    }
    w ~ dnorm(b[1], 4)
  }", data)
  expect_identical(sampler_names(model), c("b[1],b[2]" = gaussian_block))
  N <- 20000
  b <- matrix(draws_of(model, "b", N), ncol = 2, byrow = TRUE)
  P <- diag(0.01, 2) + diag(c(4, 0))
  h <- c(4 * data$w, 0)
  for (i in seq_len(n)) {
    X <- rbind(c(1, x[i]), c(2, -1))
    P <- P + t(X) %*% Omega %*% X
    h <- h + t(X) %*% Omega %*% Y[i, ]
  }
  covariance <- solve(P)
  expect_normal_moments(b, as.vector(covariance %*% h), covariance)
})
