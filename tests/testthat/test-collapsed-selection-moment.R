# Gated coefficients with moment slabs in a selection group: each such pair
# is drawn on its own from the group's statistics, the normal slabs
# integrated out together given it. The references enumerate every model
# and integrate its coefficients exactly (Gauss-Hermite quadrature is exact
# on the moment weights, which are polynomials).

selection <- "Quenmark::CollapsedSelection"
collapsed <- "Quenmark::CollapsedGate"

# Nodes and weights for E[f(Z)], Z ~ N(0, 1), exact for polynomials of
# degree below 2 m (Golub-Welsch on the probabilists' Hermite recurrence).
hermite_rule <- function(m) {
  jacobi <- matrix(0, m, m)
  off <- sqrt(seq_len(m - 1))
  jacobi[cbind(1:(m - 1), 2:m)] <- off
  jacobi[cbind(2:m, 1:(m - 1))] <- off
  e <- eigen(jacobi, symmetric = TRUE)
  list(nodes = e$values, weights = e$vectors[1, ]^2)
}

# y ~ N(X_g beta_g, I / lambda); beta_j ~ dqm_moment(0, v_j, 1) where moment[j]
# (density beta^2 / v_j N(beta | 0, v_j)), else N(0, v_j). Given the model A,
# the marginal is N(y | 0, I / lambda + X_A V_A X_A') times the posterior
# mean of prod over the moment members of A of beta_j^2 / v_j, the posterior
# being the normal-slab one.
enumerated_moment_selection <- function(X, y, lambda, v, moment, log_prior) {
  n <- nrow(X)
  p <- ncol(X)
  rule <- hermite_rule(6)
  models <- as.matrix(expand.grid(rep(list(0:1), p)))
  log_post <- apply(models, 1, function(g) {
    A <- which(g == 1)
    S <- diag(n) / lambda + X[, A, drop = FALSE] %*% (v[A] * t(X[, A, drop = FALSE]))
    R <- chol(S)
    z <- backsolve(R, y, transpose = TRUE)
    log_normal <- -sum(log(diag(R))) - sum(z^2) / 2
    weighted <- A[moment[A]]
    log_weight <- 0
    if (length(weighted) > 0) {
      XA <- X[, A, drop = FALSE]
      precision <- lambda * crossprod(XA) + diag(1 / v[A], length(A))
      Sigma <- solve(precision)
      mu <- Sigma %*% (lambda * crossprod(XA, y))
      L <- t(chol(Sigma))
      k <- length(A)
      grid <- as.matrix(expand.grid(rep(list(seq_along(rule$nodes)), k)))
      Z <- matrix(rule$nodes[grid], ncol = k)
      w <- apply(matrix(rule$weights[grid], ncol = k), 1, prod)
      B <- sweep(Z %*% t(L), 2, mu, "+")
      cols <- match(weighted, A)
      f <- apply(B[, cols, drop = FALSE]^2, 1, prod) / prod(v[weighted])
      log_weight <- log(sum(w * f))
    }
    log_normal + log_weight + log_prior(length(A))
  })
  post <- exp(log_post - max(log_post))
  colSums(models * post) / sum(post)
}

expect_within_mcse <- function(draws, expected, label, k = 4) {
  ess <- coda::effectiveSize(coda::mcmc(draws))
  mcse <- apply(draws, 2, stats::sd) / sqrt(ess)
  z <- (colMeans(draws) - expected) / mcse
  expect_true(all(is.finite(z)), label = paste(label, "finite"))
  expect_lt(max(abs(z)), k, label = paste0(label, " (z = ", paste(round(z, 2), collapse = ", "),
                                           ")"))
}

moment_model <- function(slabs, tags, prior, vector_mean) {
  p <- length(slabs)
  paste0("
    model {
      ", if (vector_mean) "mu[1:n] <- X %*% eff" else "", "
      for (i in 1:n) { y[i] ~ dnorm(", if (vector_mean) "mu[i]" else "inprod(X[i, ], eff)",
         ", lambda) }
      ", paste0("beta[", seq_len(p), "] ~ ", slabs, collapse = "\n      "), "
      for (j in 1:p) {
        g[j] ~ dbern(w)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
      ", prior, "
      ", if (tags) paste0("Quenmark_finite_", seq_len(p), " <- qm_finite_tag(g[", seq_len(p), "])",
                          collapse = "\n      "), "
    }")
}

test_that("moment slabs in a selection group give the exact inclusion probabilities", {
  withr::local_seed(11)
  n <- 30
  X <- matrix(stats::rnorm(n * 4), n, 4)
  X[, 2] <- 0.6 * X[, 1] + 0.8 * X[, 2]
  y <- as.vector(X %*% c(0.7, 0, -0.4, 0) + stats::rnorm(n, sd = 0.8))
  lambda <- 1.5
  cases <- list(
    # Moment slabs only, the predictor as one vector node, w unknown, no tags.
    list(v = c(0.3, 0.3, 0.5, 0.2), moment = rep(TRUE, 4), prior = "w ~ dbeta(1, 1)",
         tags = FALSE, vector_mean = TRUE, n.adapt = 0),
    # Moment slabs only, fixed w, tags.
    list(v = c(0.3, 0.3, 0.5), moment = rep(TRUE, 3), w = 0.4, prior = "", tags = TRUE,
         vector_mean = FALSE, n.adapt = 100),
    # Normal and moment slabs mixed, tags.
    list(v = c(0.3, 0.5, 0.4, 0.2), moment = c(TRUE, FALSE, TRUE, FALSE), w = 0.5, prior = "",
         tags = TRUE, vector_mean = FALSE, n.adapt = 0))
  for (case in cases) {
    p <- length(case$v)
    slabs <- ifelse(case$moment, paste0("dqm_moment(0, ", case$v, ", 1)"),
                    paste0("dnorm(0, ", 1 / case$v, ")"))
    Xp <- X[, seq_len(p), drop = FALSE]
    log_prior <- if (is.null(case$w)) {
      function(k) lbeta(1 + k, 1 + p - k)
    } else {
      function(k) k * log(case$w) + (p - k) * log(1 - case$w)
    }
    expected <- enumerated_moment_selection(Xp, y, lambda, case$v, case$moment, log_prior)
    data <- list(y = y, X = Xp, n = n, p = p, lambda = lambda, zero = rep(0, p))
    if (!is.null(case$w)) data$w <- case$w
    model <- compile_model(moment_model(slabs, case$tags, case$prior, case$vector_mean), data,
                           n.adapt = case$n.adapt, seed = 5)
    label <- paste(slabs, collapse = ", ")
    samplers <- rjags::list.samplers(model)
    expect_setequal(samplers[[selection]], c(paste0("g[", 1:p, "]"), paste0("beta[", 1:p, "]")))
    expect_false(collapsed %in% names(samplers), label = label)
    update(model, 200, progress.bar = "none")
    if (case$tags) {
      readout <- finite_readout(model, n.iter = 20000)
      expect_within_mcse(sapply(readout, function(r) r$probability[, 1, "1"]), expected,
                         paste(label, "readout"))
      indicators <- sapply(readout, function(r) r$drawn[, 1])
    } else {
      indicators <- matrix(draws_of(model, "g", 20000), ncol = p, byrow = TRUE)
    }
    expect_within_mcse(indicators, expected, paste(label, "indicator"))
  }
})

test_that("a moment slab's coefficient is drawn from its conditional, and switched off the pairs are as before", {
  on.exit(rjags::set.factory(selection, "sampler", TRUE), add = TRUE)
  data <- list(y = c(0.3, -1.2, 0.8, 2.1, -0.4, 1.0, 0.5, -0.7), zero = c(0, 0),
               X = matrix(c(1, 0.5, -0.3, 1.2, -1, 0.4, 0.2, -0.8,
                            1.5, 0.3, -0.6, 0.9, -1.1, 0.6, 0.1, -0.2), 8))
  text <- function(extra) paste0("
    model {
      for (i in 1:8) { y[i] ~ dnorm(inprod(X[i, ], eff)", extra, ", 2) }
      for (j in 1:2) {
        g[j] ~ dbern(0.5)
        beta[j] ~ dqm_moment(0, 0.5, 1)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
    }")
  run <- function(extra, n.iter = 300) {
    model <- compile_model(text(extra), data, n.adapt = 0, seed = 21)
    samples <- rjags::jags.samples(model, c("g", "beta"), n.iter = n.iter, progress.bar = "none")
    list(samplers = sampler_names(model), draws = lapply(samples, as.vector))
  }
  pairs <- c("g[1],beta[1]", "g[2],beta[2]")

  # E[beta_1 | g = (1, 1), y] by quadrature on a grid, against the draws
  # kept where both gates are open.
  on <- run("", n.iter = 20000)
  expect_identical(unname(on$samplers["g[1],g[2],beta[1],beta[2]"]), selection)
  grid <- seq(-4, 4, length.out = 401)
  b <- as.matrix(expand.grid(grid, grid))
  log_density <- rowSums(log(b^2) + stats::dnorm(b, 0, sqrt(0.5), log = TRUE)) +
    colSums(stats::dnorm(data$y, data$X %*% t(b), sqrt(1 / 2), log = TRUE))
  density <- exp(log_density - max(log_density))
  expected <- sum(density * b[, 1]) / sum(density)
  g <- matrix(on$draws$g, ncol = 2, byrow = TRUE)
  beta <- matrix(on$draws$beta, ncol = 2, byrow = TRUE)
  both <- beta[rowSums(g) == 2, 1]
  expect_gt(length(both), 1000)
  mcse <- stats::sd(both) / sqrt(coda::effectiveSize(coda::mcmc(both)))
  expect_lt(abs(mean(both) - expected) / mcse, 4)
  # A closed gate leaves the slab: E[beta^2] = 3 tau for order 1.
  closed <- beta[g[, 1] == 0, 1]^2
  expect_gt(length(closed), 1000)
  mcse <- stats::sd(closed) / sqrt(coda::effectiveSize(coda::mcmc(closed)))
  expect_lt(abs(mean(closed) - 1.5) / mcse, 4)

  blocked <- run(" + 0 * eff[1] * eff[2]")
  expect_identical(unname(blocked$samplers[pairs]), rep(collapsed, 2))
  rjags::set.factory(selection, "sampler", FALSE)
  off <- run("")
  expect_identical(unname(off$samplers[pairs]), rep(collapsed, 2))
  expect_identical(off, blocked)
})

test_that("moment slabs in a logistic selection group give the exact inclusion probabilities", {
  withr::local_seed(4)
  n <- 40
  X <- matrix(stats::rnorm(n * 2), n, 2)
  y <- stats::rbinom(n, 1, stats::plogis(0.2 + 1.2 * X[, 1]))
  v <- c(0.5, 0.8)
  w <- 0.5
  # Each model's marginal likelihood on a grid, the slab densities included.
  grid <- seq(-5, 5, length.out = 301)
  step <- grid[2] - grid[1]
  slab <- function(b, v) b^2 / v * stats::dnorm(b, 0, sqrt(v))
  loglik <- function(eta) colSums(y * eta - log1p(exp(eta)))
  b <- as.matrix(expand.grid(grid, grid))
  marginal <- c(
    "00" = exp(sum(y * 0.2 - log1p(exp(0.2)))),
    "10" = sum(exp(loglik(0.2 + X[, 1] %o% grid)) * slab(grid, v[1])) * step,
    "01" = sum(exp(loglik(0.2 + X[, 2] %o% grid)) * slab(grid, v[2])) * step,
    "11" = sum(exp(loglik(0.2 + X %*% t(b))) * slab(b[, 1], v[1]) * slab(b[, 2], v[2])) * step^2)
  posterior <- marginal / sum(marginal)
  expected <- c(sum(posterior[c("10", "11")]), sum(posterior[c("01", "11")]))

  model <- compile_model("
    model {
      for (i in 1:n) {
        logit(q[i]) <- 0.2 + inprod(X[i, ], eff)
        y[i] ~ dbern(q[i])
      }
      for (j in 1:2) {
        g[j] ~ dbern(w)
        beta[j] ~ dqm_moment(0, v[j], 1)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
      Quenmark_finite_1 <- qm_finite_tag(g[1])
      Quenmark_finite_2 <- qm_finite_tag(g[2])
    }", list(y = y, X = X, n = n, v = v, w = w, zero = c(0, 0)), n.adapt = 0, seed = 3)
  expect_setequal(rjags::list.samplers(model)[[selection]], c("g[1]", "g[2]", "beta[1]", "beta[2]"))
  update(model, 200, progress.bar = "none")
  readout <- finite_readout(model, n.iter = 20000)
  expect_within_mcse(sapply(readout, function(r) r$probability[, 1, "1"]), expected, "logistic readout")
  expect_within_mcse(sapply(readout, function(r) r$drawn[, 1]), expected, "logistic indicator")
})
