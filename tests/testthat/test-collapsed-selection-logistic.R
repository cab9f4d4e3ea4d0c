# Gated coefficients that share dbern or dbin children with a logit link,
# drawn by "Quenmark::CollapsedSelection" after Polya-Gamma augmentation,
# end to end through rjags. The references are computed here from the
# model's definition, by quadrature over every model.

selection <- "Quenmark::CollapsedSelection"
collapsed <- "Quenmark::CollapsedGate"
joint_move <- "Quenmark::GateJointMove"

# Nodes and weights of the Gauss-Hermite rule for E f(Z), Z ~ N(0, 1), from
# the eigen-decomposition of its Jacobi matrix (Golub-Welsch).
gauss_hermite_grid <- function(m, k) {
  J <- matrix(0, m, m)
  J[cbind(1:(m - 1), 2:m)] <- J[cbind(2:m, 1:(m - 1))] <- sqrt(1:(m - 1))
  e <- eigen(J, symmetric = TRUE)
  w <- e$vectors[1, ]^2
  list(x = as.matrix(expand.grid(rep(list(e$values), k))),
       w = apply(as.matrix(expand.grid(rep(list(w), k))), 1, prod))
}

# y_i ~ Binomial(size_i, logistic(alpha + X_g beta_g)), beta_j ~ N(0, 1),
# g_j ~ Bernoulli(w): the inclusion probabilities and the posterior means of
# g_j beta_j, each model's integral by Gauss-Hermite quadrature centred at
# the mode of its integrand and scaled by its curvature (16 points a
# dimension; 24 agree to 11 digits here).
logistic_reference <- function(X, y, size, alpha, w) {
  p <- ncol(X)
  log_integrand <- function(beta, S) {
    eta <- alpha + beta %*% t(X[, S, drop = FALSE])
    rowSums(sweep(eta, 2, y, "*") - sweep(log1p(exp(eta)), 2, size, "*")) +
      rowSums(stats::dnorm(beta, log = TRUE))
  }
  models <- as.matrix(expand.grid(rep(list(0:1), p)))
  fits <- lapply(seq_len(nrow(models)), function(m) {
    S <- which(models[m, ] == 1)
    k <- length(S)
    mean <- rep(0, p)
    if (k == 0) return(list(log_z = sum(y * alpha - size * log1p(exp(alpha))), mean = mean))
    fit <- stats::optim(rep(0, k), function(b) -log_integrand(matrix(b, 1), S), method = "BFGS",
                        hessian = TRUE, control = list(reltol = 1e-14))
    L <- t(chol(solve(fit$hessian)))
    grid <- gauss_hermite_grid(16, k)
    beta <- t(fit$par + L %*% t(grid$x))
    log_ratio <- log_integrand(beta, S) + 0.5 * rowSums(grid$x^2) + k / 2 * log(2 * pi) +
      sum(log(diag(L)))
    top <- max(log_ratio)
    weight <- grid$w * exp(log_ratio - top)
    mean[S] <- colSums(beta * weight) / sum(weight)
    list(log_z = top + log(sum(weight)), mean = mean)
  })
  k <- rowSums(models)
  log_post <- vapply(fits, `[[`, 0, "log_z") + k * log(w) + (p - k) * log(1 - w)
  post <- exp(log_post - max(log_post))
  post <- post / sum(post)
  means <- t(vapply(fits, `[[`, numeric(p), "mean"))
  list(inclusion = colSums(models * post), effect = colSums(models * means * post))
}

logistic_model <- function(p, child, extra = "") {
  paste0("
    model {
      for (i in 1:n) {
        logit(q[i]) <- alpha + inprod(X[i, ], eff)", extra, "
        y[i] ~ ", child, "
      }
      for (j in 1:p) {
        g[j] ~ dbern(w)
        beta[j] ~ dnorm(0, 1)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
    ", paste0("  Quenmark_finite_", seq_len(p), " <- qm_finite_tag(g[", seq_len(p), "])",
              collapse = "\n"), if (nzchar(extra)) "u ~ dnorm(0, 1)", "
    }")
}

# Every column mean within k Monte Carlo standard errors of the expected
# value, the standard error from the effective sample size.
expect_within_logistic_mcse <- function(draws, expected, label, k = 4) {
  ess <- coda::effectiveSize(coda::mcmc(draws))
  mcse <- apply(draws, 2, stats::sd) / sqrt(ess)
  z <- (colMeans(draws) - expected) / mcse
  expect_true(all(is.finite(z)), label = paste(label, "finite"))
  expect_lt(max(abs(z)), k, label = paste0(label, " (z = ", paste(round(z, 2), collapse = ", "),
                                           ")"))
}

test_that("dbern and dbin children match the inclusions and effects of quadrature", {
  withr::local_seed(3)
  n <- 60
  p <- 3
  Z <- matrix(stats::rnorm(n * p), n)
  # Two strongly correlated covariates, whose inclusions are then correlated.
  X <- cbind(Z[, 1], 0.7 * Z[, 1] + sqrt(0.51) * Z[, 2], Z[, 3])
  alpha <- -0.2
  eta <- alpha + X %*% c(0.6, 0.4, 0.3)
  cases <- list(
    list(child = "dbern(q[i])", size = rep(1, n), n.adapt = 0),
    # Sizes from 0 (no information) to 6, and default adaptation.
    list(child = "dbin(q[i], size[i])", size = rep(0:5, length.out = n) + c(0, 1), n.adapt = 1000),
    # A term that is always 0 but makes the design depend on u, a node
    # sampled elsewhere: the design is then read at every update.
    list(child = "dbern(q[i])", size = rep(1, n), n.adapt = 0, extra = " + 0 * u * eff[1]"))
  for (case in cases) {
    y <- stats::rbinom(n, case$size, stats::plogis(eta))
    expected <- logistic_reference(X, y, case$size, alpha, w = 0.5)
    data <- list(y = y, X = X, n = n, p = p, alpha = alpha, w = 0.5, zero = rep(0, p))
    if (startsWith(case$child, "dbin")) data$size <- case$size
    extra <- if (is.null(case$extra)) "" else case$extra
    model <- compile_model(logistic_model(p, case$child, extra), data, n.adapt = case$n.adapt,
                           seed = 9)
    label <- paste0(case$child, extra)
    expect_identical(rjags::list.samplers(model)[[selection]],
                     c(paste0("g[", 1:p, "]"), paste0("beta[", 1:p, "]")), label = label)
    update(model, 200, progress.bar = "none")
    readout <- finite_readout(model, n.iter = 8000)
    expect_within_logistic_mcse(sapply(readout, function(r) r$probability[, 1, "1"]),
                                expected$inclusion, paste(label, "readout"))
    expect_within_logistic_mcse(sapply(readout, function(r) r$drawn[, 1]),
                                expected$inclusion, paste(label, "indicator"))
    effects <- matrix(draws_of(model, "eff", 8000), ncol = p, byrow = TRUE)
    expect_within_logistic_mcse(effects, expected$effect, paste(label, "effects"))
  }
})

test_that("with an intercept and a prior inclusion sampled elsewhere it matches JAGS alone", {
  # The reference: the same model without markers (Kuo-Mallick), every node
  # drawn by JAGS's own samplers, in a long run. Means are compared within
  # a few standard errors of their difference.
  withr::local_seed(5)
  n <- 80
  p <- 4
  Z <- matrix(stats::rnorm(n * p), n)
  X <- cbind(Z[, 1], 0.6 * Z[, 1] + 0.8 * Z[, 2], Z[, 3:4])
  size <- rep(1:3, length.out = n)
  y <- stats::rbinom(n, size, stats::plogis(0.3 + X %*% c(0.5, 0.3, 0, -0.4)))
  text <- function(marked) paste0("
    model {
      for (i in 1:n) {
        logit(q[i]) <- alpha + inprod(X[i, ], eff)
        y[i] ~ dbin(q[i], size[i])
      }
      for (j in 1:p) {
        g[j] ~ dbern(w)
        beta[j] ~ dnorm(0, 1)
        eff[j] <- beta[j] * g[j]
        ", if (marked) "zero[j] ~ dqm_gate(beta[j], g[j])", "
      }
      alpha ~ dnorm(0, 0.25)
      w ~ dbeta(1, 1)
    }")
  data <- list(y = y, X = X, n = n, p = p, size = size)
  run <- function(marked, n.iter) {
    model <- compile_model(text(marked), if (marked) c(data, list(zero = rep(0, p))) else data,
                           n.adapt = 500, seed = 4)
    samplers <- rjags::list.samplers(model)
    update(model, 500, progress.bar = "none")
    s <- rjags::jags.samples(model, c("g", "eff", "alpha"), n.iter = n.iter, progress.bar = "none")
    list(samplers = samplers,
         draws = cbind(t(s$g[, , 1]), t(s$eff[, , 1]), alpha = as.vector(s$alpha)))
  }
  ours <- run(TRUE, 10000)
  expect_identical(ours$samplers[[selection]], c(paste0("g[", 1:p, "]"), paste0("beta[", 1:p, "]")))
  reference <- run(FALSE, 60000)
  mcse <- function(draws) apply(draws, 2, stats::sd) / sqrt(coda::effectiveSize(coda::mcmc(draws)))
  z <- (colMeans(ours$draws) - colMeans(reference$draws)) /
    sqrt(mcse(ours$draws)^2 + mcse(reference$draws)^2)
  expect_lt(max(abs(z)), 4, label = paste0("z = ", paste(round(z, 2), collapse = ", ")))
})

test_that("pairs without a logit link keep the pair samplers, and the report says why", {
  # Three pairs share y; the third also has a child that makes it not qualify.
  text <- function(extra) paste0("
    model {
      for (i in 1:20) {
        logit(q[i]) <- inprod(X[i, ], eff)
        y[i] ~ dbern(q[i])
        ", extra, "
      }
      for (j in 1:3) {
        g[j] ~ dbern(0.5)
        beta[j] ~ dnorm(0, 1)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
    }")
  cases <- list(
    list(extra = "probit(r[i]) <- eff[3] * X[i, 3]\n u[i] ~ dbern(r[i])",
         reason = "a dbern child's probability has the link probit, not logit"),
    list(extra = "r[i] <- ilogit(eff[3] * X[i, 3]) * 0.9\n u[i] ~ dbern(r[i])",
         reason = "a dbern child's probability is not given by a logit link"),
    list(extra = "u[i] ~ dpois(exp(eff[3] * X[i, 3]))",
         reason = "a child of the target is dpois, not dnorm, dbern or dbin"),
    list(extra = "u[i] ~ dnorm(eff[3] * X[i, 3], 1)",
         reason = "its children mix normal and logistic likelihoods"),
    list(extra = "u[i] ~ dbin(q[i], 1 + step(eff[3]))",
         reason = "a binomial size depends on it"))
  withr::local_seed(2)
  data <- list(y = stats::rbinom(20, 1, 0.5), u = stats::rbinom(20, 1, 0.5),
               X = matrix(stats::rnorm(60), 20), zero = rep(0, 3))
  for (case in cases) {
    fit <- unconverged_ok(qm_jags(text(case$extra), data, monitor = "g", n.chains = 1,
                                  n.adapt = 0, n.burnin = 0, n.iter = 20, cluster = FALSE,
                                  seed = 1, quiet = TRUE))
    d <- fit$declarations
    sampler <- stats::setNames(d$declaration, d$node)[paste0("beta[", 1:3, "]")]
    expect_identical(unname(sampler), c(selection, selection, joint_move), label = case$extra)
    expect_match(d$reason[d$node == "beta[3]"], case$reason, fixed = TRUE, label = case$extra)
    expect_match(d$reason[d$node == "beta[3]"], "not drawn with the other gated coefficients",
                 fixed = TRUE, label = case$extra)
  }
})

test_that("switched off, the factory leaves the logistic pairs their joint moves and draws", {
  on.exit(rjags::set.factory(selection, "sampler", TRUE), add = TRUE)
  # 0 * eff[1] * eff[2] leaves every predictor as it is, but then it is not
  # linear in the coefficients together: the pairs are drawn one by one
  # whatever the factory's state.
  text <- function(extra) paste0("
    model {
      for (i in 1:12) {
        logit(q[i]) <- inprod(X[i, ], eff)", extra, "
        y[i] ~ dbin(q[i], 2)
      }
      for (j in 1:2) {
        g[j] ~ dbern(0.4)
        beta[j] ~ dnorm(0, 1)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
    }")
  withr::local_seed(8)
  data <- list(y = stats::rbinom(12, 2, 0.6), X = matrix(stats::rnorm(24), 12), zero = c(0, 0))
  run <- function(extra) {
    model <- compile_model(text(extra), data, n.adapt = 100, seed = 21)
    samples <- rjags::jags.samples(model, c("g", "beta"), n.iter = 300, progress.bar = "none")
    list(samplers = sampler_names(model), draws = lapply(samples, as.vector))
  }
  pairs <- c("g[1],beta[1]", "g[2],beta[2]")
  on <- run("")
  expect_identical(unname(on$samplers["g[1],g[2],beta[1],beta[2]"]), selection)
  blocked <- run(" + 0 * eff[1] * eff[2]")
  expect_identical(unname(blocked$samplers[pairs]), rep(joint_move, 2))

  rjags::set.factory(selection, "sampler", FALSE)
  off <- run("")
  expect_identical(unname(off$samplers[pairs]), rep(joint_move, 2))
  expect_identical(off, blocked)
  expect_false(identical(on$draws, off$draws))
})
