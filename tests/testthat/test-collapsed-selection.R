# Gated regression coefficients that share normal children, drawn by
# "Quenmark::CollapsedSelection" with every gated coefficient integrated
# out, end to end through rjags. The references are computed here from the
# model's definition, by enumerating every model.

selection <- "Quenmark::CollapsedSelection"
collapsed <- "Quenmark::CollapsedGate"
joint_move <- "Quenmark::GateJointMove"

selection_tags <- function(p) {
  paste0("  Quenmark_finite_", seq_len(p), " <- qm_finite_tag(g[", seq_len(p), "])",
         collapse = "\n")
}

# Kuo-Mallick regression with a conjugate noise precision:
#   y ~ N(alpha + X_g beta_g, 1 / tau), beta_j ~ N(0, 1 / (c tau)),
#   alpha ~ N(0, 1 / (c0 tau)) when c0 is given, tau ~ Gamma(a, b).
selection_model <- function(p, tags, intercept, prior, extra = "") {
  paste0("
    model {
      for (i in 1:n) { y[i] ~ dnorm(", if (intercept) "alpha + ", "inprod(X[i, ], eff)", extra,
         ", tau) }
      for (j in 1:p) {
        g[j] ~ dbern(w)
        beta[j] ~ dnorm(0, c * tau)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
      ", if (intercept) "alpha ~ dnorm(0, c0 * tau)", "
      tau ~ dgamma(a, b)
      ", prior, "
    ", if (tags) selection_tags(p), "
    }")
}

# Given g, y | tau ~ N(0, V_g / tau) with V_g = I + 1 1' / c0 + X_g X_g' / c,
# and integrating tau,
#   p(y | g) propto |V_g|^(-1/2) (b + y' V_g^-1 y / 2)^(-(a + n / 2)).
# log_prior(k) is the log prior probability of one model with k inclusions.
enumerated_selection <- function(X, y, a, b, c, c0, log_prior) {
  n <- nrow(X)
  p <- ncol(X)
  base <- diag(n) + if (is.finite(c0)) matrix(1 / c0, n, n) else 0
  models <- as.matrix(expand.grid(rep(list(0:1), p)))
  log_post <- apply(models, 1, function(g) {
    Xg <- X[, g == 1, drop = FALSE]
    R <- chol(base + tcrossprod(Xg) / c)
    z <- backsolve(R, y, transpose = TRUE)
    -sum(log(diag(R))) - (a + n / 2) * log(b + sum(z^2) / 2) + log_prior(sum(g))
  })
  post <- exp(log_post - max(log_post))
  colSums(models * post) / sum(post)
}

expect_within_selection_mcse <- function(draws, expected, label, k = 4) {
  ess <- coda::effectiveSize(coda::mcmc(draws))
  mcse <- apply(draws, 2, stats::sd) / sqrt(ess)
  z <- (colMeans(draws) - expected) / mcse
  expect_true(all(is.finite(z)), label = paste(label, "finite"))
  expect_lt(max(abs(z)), k, label = paste0(label, " (z = ", paste(round(z, 2), collapse = ", "),
                                           ")"))
}

# AR(1) covariates with correlation rho between neighbours.
ar1_covariates <- function(n, p, rho) {
  X <- matrix(stats::rnorm(n * p), n, p)
  for (j in seq_len(p)[-1]) X[, j] <- rho * X[, j - 1] + sqrt(1 - rho^2) * X[, j]
  X
}

test_that("inclusion probabilities match every model enumerated", {
  mtcars_X <- scale(as.matrix(datasets::mtcars[, c("cyl", "disp", "hp", "drat", "wt", "qsec",
                                                   "vs", "am")]))
  withr::local_seed(3)
  X12 <- ar1_covariates(50, 12, 0.6)
  y12 <- as.vector(0.5 + X12 %*% c(0.6, 0, 0, -0.35, 0, 0.3, 0, 0, 0.25, 0, 0, 0) +
                     stats::rnorm(50))
  X10 <- X12[, 1:10]
  cases <- list(
    # Strongly correlated predictors, a fixed inclusion probability, tags.
    list(X = mtcars_X, y = as.vector(scale(datasets::mtcars$mpg)), c = 1, c0 = Inf,
         prior = "", w = 0.5, tags = TRUE, n.adapt = 0),
    # An intercept sampled elsewhere, w ~ dbeta(2, 3), tags, default adaptation.
    list(X = X10, y = y12, c = 0.5, c0 = 0.01, prior = "w ~ dbeta(2, 3)", tags = TRUE,
         n.adapt = 1000),
    list(X = X12, y = y12, c = 0.5, c0 = 0.01, prior = "w ~ dbeta(2, 3)", tags = FALSE,
         n.adapt = 0),
    # A term that is always 0 but makes the design depend on u, a node
    # sampled elsewhere: the design is then read at every update.
    list(X = mtcars_X, y = as.vector(scale(datasets::mtcars$mpg)), c = 1, c0 = Inf,
         prior = "u ~ dnorm(0, 1)", w = 0.5, tags = TRUE, n.adapt = 0,
         extra = " + 0 * u * eff[1]"))
  for (case in cases) {
    p <- ncol(case$X)
    a <- 2
    b <- 1
    intercept <- is.finite(case$c0)
    log_prior <- if (is.null(case$w)) {
      function(k) lbeta(2 + k, 3 + p - k)
    } else {
      function(k) k * log(case$w) + (p - k) * log(1 - case$w)
    }
    expected <- enumerated_selection(case$X, case$y, a, b, case$c, case$c0, log_prior)
    data <- list(y = case$y, X = case$X, n = nrow(case$X), p = p, a = a, b = b, c = case$c,
                 zero = rep(0, p))
    if (intercept) data$c0 <- case$c0
    if (!is.null(case$w)) data$w <- case$w
    extra <- if (is.null(case$extra)) "" else case$extra
    model <- compile_model(selection_model(p, case$tags, intercept, case$prior, extra), data,
                           n.adapt = case$n.adapt, seed = 7)
    label <- paste0("p = ", p, if (case$tags) ", tags", extra)
    samplers <- rjags::list.samplers(model)
    expect_identical(samplers[[selection]], c(paste0("g[", 1:p, "]"), paste0("beta[", 1:p, "]")),
                     label = label)
    update(model, 200, progress.bar = "none")
    if (case$tags) {
      readout <- finite_readout(model, n.iter = 20000)
      expect_within_selection_mcse(sapply(readout, function(r) r$probability[, 1, "1"]),
                                   expected, paste(label, "readout"))
      indicators <- sapply(readout, function(r) r$drawn[, 1])
    } else {
      indicators <- matrix(draws_of(model, "g", 20000), ncol = p, byrow = TRUE)
    }
    expect_within_selection_mcse(indicators, expected, paste(label, "indicator"))
  }
})

test_that("switched off, the factory leaves the pair samplers and their draws", {
  on.exit(rjags::set.factory(selection, "sampler", TRUE), add = TRUE)
  # The extra term 0 * eff[1] * eff[2] leaves every mean as it is, but the
  # means are then not linear in the coefficients together: the pairs are
  # drawn one by one whatever the factory's state.
  text <- function(extra) paste0("
    model {
      for (i in 1:8) { y[i] ~ dnorm(inprod(X[i, ], eff)", extra, ", tau) }
      for (j in 1:2) {
        g[j] ~ dbern(0.4)
        beta[j] ~ dnorm(0, tau)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
      tau ~ dgamma(1, 1)
    }")
  data <- list(y = c(0.3, -1.2, 0.8, 2.1, -0.4, 1.0, 0.5, -0.7), zero = c(0, 0),
               X = matrix(c(1, 0.5, -0.3, 1.2, -1, 0.4, 0.2, -0.8,
                            1.5, 0.3, -0.6, 0.9, -1.1, 0.6, 0.1, -0.2), 8))
  run <- function(extra) {
    model <- compile_model(text(extra), data, n.adapt = 100, seed = 21)
    samples <- rjags::jags.samples(model, c("g", "beta", "tau"), n.iter = 300,
                                   progress.bar = "none")
    list(samplers = sampler_names(model), draws = lapply(samples, as.vector))
  }
  pairs <- c("g[1],beta[1]", "g[2],beta[2]")
  on <- run("")
  expect_identical(unname(on$samplers["g[1],g[2],beta[1],beta[2]"]), selection)
  blocked <- run(" + 0 * eff[1] * eff[2]")
  expect_identical(unname(blocked$samplers[pairs]), rep(collapsed, 2))

  rjags::set.factory(selection, "sampler", FALSE)
  factories <- rjags::list.factories("sampler")
  expect_false(factories$status[factories$factory == selection])
  off <- run("")
  expect_identical(unname(off$samplers[pairs]), rep(collapsed, 2))
  expect_identical(off, blocked)
  expect_false(identical(on$draws, off$draws))
})

test_that("pairs that do not qualify keep the pair samplers, and the report says why", {
  # Three pairs share y; the third is made not to qualify in turn.
  text <- function(slab, mean) paste0("
    model {
      for (i in 1:10) { y[i] ~ dnorm(", mean, ", 1) }
      for (j in 1:2) { beta[j] ~ dnorm(0, 1) }
      beta[3] ~ ", slab, "
      for (j in 1:3) {
        g[j] ~ dbern(0.5)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
    }")
  linear <- "inprod(X[i, ], eff)"
  joint_reason <- "drawn jointly by a Metropolis-Hastings move (exact posterior), not in closed form:"
  cases <- list(
    list(slab = "dnorm(0, 1)", mean = "eff[1] * X[i, 1] + eff[2] * X[i, 2] + exp(eff[3] * X[i, 3])",
         sampler = joint_move, reason = paste(joint_reason, "a child's mean is not linear")),
    list(slab = "dnorm(0, 1)", mean = paste(linear, "+ eff[1] * eff[3] * X[i, 1]"),
         sampler = collapsed, reason = "together with the other gated coefficients"),
    list(slab = "dqm_invmoment(0, 1, 1, 1)", mean = linear, sampler = joint_move,
         reason = "the slab is dqm_invmoment, not dnorm or dqm_moment"),
    list(slab = "dnorm(0, 1) T(0, )", mean = linear, sampler = joint_move,
         reason = paste(joint_reason, "the target is truncated")))
  withr::local_seed(2)
  data <- list(y = stats::rnorm(10), X = matrix(stats::rnorm(30), 10), zero = rep(0, 3))
  for (case in cases) {
    fit <- unconverged_ok(qm_jags(text(case$slab, case$mean), data, monitor = "g",
                                  n.chains = 1, n.adapt = 0, n.burnin = 0, n.iter = 20,
                                  cluster = FALSE, seed = 1, quiet = TRUE))
    d <- fit$declarations
    label <- paste(case$slab, case$mean)
    sampler <- stats::setNames(d$declaration, d$node)[paste0("beta[", 1:3, "]")]
    # A product of two coefficients leaves out one of them, the one met last.
    left_out <- which(sampler != selection)
    expect_length(left_out, 1)
    expect_true(left_out == 3 || grepl("eff[1] * eff[3]", case$mean, fixed = TRUE), label = label)
    expect_identical(unname(sampler[left_out]), case$sampler, label = label)
    expect_match(d$reason[d$node == names(sampler)[left_out]], case$reason, fixed = TRUE,
                 label = label)
    expect_identical(d$reason[d$node == "beta[2]"], "", label = label)
  }
})

test_that("the runner's readout of a selection group averages the collapsed conditional", {
  withr::local_seed(5)
  X <- ar1_covariates(30, 3, 0.5)
  data <- list(X = X, y = as.vector(X %*% c(1, 0, 0) + stats::rnorm(30)), n = 30, p = 3,
               c = 1, a = 1, b = 1, w = 0.5, zero = rep(0, 3))
  model <- selection_model(3, tags = FALSE, intercept = FALSE, prior = "")
  fit <- unconverged_ok(qm_jags(model, data, monitor = "beta", n.chains = 1, n.adapt = 0,
                                n.burnin = 50, n.iter = 200, readout = "g", cluster = FALSE,
                                seed = 1, quiet = TRUE))
  taken <- unlist(fit$samplers[names(fit$samplers) == selection])
  expect_true(all(paste0("g[", 1:3, "]") %in% taken))
  expect_identical(summary(fit)$readouts$estimator, rep("collapsed", 3))
})
