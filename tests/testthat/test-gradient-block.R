# The No-U-Turn update of a declared block, "Quenmark::GradientBlock":
# exact posteriors (a closed form, a quadrature), the switch back to the
# factor slice, and a block the compiled tape cannot take.

gradient_block <- "Quenmark::GradientBlock"

# Runs code with the named factory switched off.
without_factory <- function(factory, code) {
  rjags::set.factory(factory, "sampler", FALSE)
  on.exit(rjags::set.factory(factory, "sampler", TRUE))
  code
}

# Posterior draws (iterations x variables, chains stacked) with their MCSE
# of the mean from coda's effective sizes.
posterior_draws <- function(model, variables, n.iter) {
  samples <- rjags::coda.samples(model, variables, n.iter = n.iter, progress.bar = "none")
  draws <- as.matrix(samples)
  list(draws = draws, mcse = apply(draws, 2, stats::sd) / sqrt(coda::effectiveSize(samples)))
}

# Mean and second central moment of each variable against exact values.
expect_moments <- function(p, mean, variance, z = 4.5) {
  for (v in names(mean)) {
    x <- p$draws[, v]
    expect_lt(abs(base::mean(x) - mean[[v]]) / p$mcse[[v]], z, label = paste("mean of", v))
    squares <- (x - mean[[v]])^2
    se <- stats::sd(squares) / sqrt(coda::effectiveSize(coda::mcmc(squares)))
    expect_lt(abs(base::mean(squares) - variance[[v]]) / se, z, label = paste("variance of", v))
  }
}

hierarchical_text <- "
model {
  mu ~ dnorm(0, 1.0E-4)
  zm ~ dqm_block(mu, 1)
  for (j in 1:J) {
    theta[j] ~ dnorm(mu, 1 / (tau * tau))
    zt[j] ~ dqm_block(theta[j], 1)
    y[j] ~ dnorm(theta[j], 1 / (s[j] * s[j]))
  }
}"

test_that("a hierarchical normal model with known variances has its closed-form posterior", {
  skip_on_cran()
  y <- c(28, 8, -3, 7, -1, 1, 18, 12)
  s <- c(15, 10, 16, 11, 9, 11, 10, 18)
  tau <- 5
  J <- length(y)
  # Joint precision of (mu, theta): prior, population and data terms.
  P <- matrix(0, J + 1, J + 1)
  P[1, 1] <- 1e-4 + J / tau^2
  P[1, -1] <- P[-1, 1] <- -1 / tau^2
  diag(P)[-1] <- 1 / tau^2 + 1 / s^2
  covariance <- solve(P)
  exact <- as.vector(covariance %*% c(0, y / s^2))
  names(exact) <- c("mu", sprintf("theta[%d]", 1:J))

  data <- list(J = J, y = y, s = s, tau = tau, zm = 0, zt = rep(0, J))
  pick <- c("mu", "theta[1]", "theta[5]")
  # Without adaptation the move keeps its first step size and a unit metric,
  # and must still leave the posterior in place.
  for (n.adapt in c(500, 0)) {
    # All normal: the exact normal-block draw would take the block first.
    p <- without_factory("Quenmark::GaussianBlock", {
      model <- compile_model(hierarchical_text, data, n.chains = 2, n.adapt = n.adapt)
      expect_setequal(unname(sampler_names(model)), gradient_block)
      # rjags announces the end of adaptation it makes itself at n.adapt = 0.
      utils::capture.output(draws <- posterior_draws(model, c("mu", "theta"), 3000))
      draws
    })
    expect_moments(p, exact[pick], stats::setNames(diag(covariance)[c(1, 2, 6)], pick))
  }
})

logistic_text <- "
model {
  a ~ dnorm(0, 0.25)
  b ~ dgamma(2, 1)
  za ~ dqm_block(a, 1)
  zb ~ dqm_block(b, 1)
  for (i in 1:n) { y[i] ~ dbern(ilogit(a + b * x[i])) }
}"
logistic_data <- function() {
  x <- seq(-2, 2, length.out = 30)
  y <- c(0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1)
  list(n = length(x), x = x, y = y, za = 0, zb = 0)
}

test_that("a logistic regression with a positive slope matches two-dimensional quadrature", {
  skip_on_cran()
  data <- logistic_data()
  # The posterior on a fine grid; b > 0 moves on the log scale in the sampler.
  a <- seq(-4, 4, length.out = 801)
  b <- seq(1e-4, 8, length.out = 801)
  log_post <- outer(a, b, Vectorize(function(a, b) {
    eta <- a + b * data$x
    sum(data$y * eta - log1p(exp(eta))) + stats::dnorm(a, 0, 2, log = TRUE) +
      stats::dgamma(b, 2, 1, log = TRUE)
  }))
  w <- exp(log_post - max(log_post))
  w <- w / sum(w)
  mean_a <- sum(w * a)
  mean_b <- sum(t(w) * b)
  exact_mean <- c(a = mean_a, b = mean_b)
  exact_var <- c(a = sum(w * (a - mean_a)^2), b = sum(t(w) * (b - mean_b)^2))

  model <- compile_model(logistic_text, data, n.chains = 2, n.adapt = 500)
  expect_setequal(unname(sampler_names(model)), gradient_block)
  moves <- Quenmark:::block_declarations(model)
  expect_identical(moves$move, c("gradient", "gradient"))
  expect_moments(posterior_draws(model, c("a", "b"), 4000), exact_mean, exact_var)
})

test_that("switched off, or refused by the tape, a block gets the factor slice's very draws", {
  skip_on_cran()
  # A Weibull child is outside what the tape differentiates.
  refused_text <- "
  model {
    a ~ dnorm(0, 0.25)
    b ~ dgamma(2, 1)
    za ~ dqm_block(a, 1)
    zb ~ dqm_block(b, 1)
    for (i in 1:n) { t[i] ~ dweib(b, exp(a)) }
  }"
  data <- list(n = 6, t = c(0.5, 1.2, 0.8, 2.1, 0.3, 1.5), za = 0, zb = 0)
  sample_block <- function(text, data) {
    model <- compile_model(text, data, n.chains = 2, n.adapt = 200)
    list(samplers = unname(sampler_names(model)), moves = Quenmark:::block_declarations(model),
         draws = posterior_draws(model, c("a", "b"), 200)$draws)
  }
  on <- sample_block(refused_text, data)
  off <- without_factory(gradient_block, sample_block(refused_text, data))
  expect_identical(on$samplers, "Quenmark::FactorSlice")
  expect_identical(off$samplers, "Quenmark::FactorSlice")
  expect_identical(on$draws, off$draws)
  # The report names the move and the node that stopped it.
  expect_identical(on$moves$move, c("rest", "rest"))
  expect_true(all(grepl("no gradient move: ", on$moves$reason, fixed = TRUE)))
  expect_true(all(grepl("t[", on$moves$reason, fixed = TRUE)))
  expect_true(all(grepl("switched off", off$moves$reason, fixed = TRUE)))

  # A block the tape takes goes back to the factor slice when switched off.
  taken <- without_factory(gradient_block, sample_block(logistic_text, logistic_data()))
  expect_identical(taken$samplers, "Quenmark::FactorSlice")
})

test_that("simulation-based calibration of a small hierarchical logistic model", {
  skip_on_cran()
  # Ranks of the true values among thinned posterior draws are uniform when
  # the sampler targets the posterior (Talts et al. 2018).
  text <- "
  model {
    alpha ~ dnorm(0, 0.5)
    beta ~ dnorm(0, 0.5)
    sigma ~ dnorm(0, 1) T(0, )
    for (j in 1:J) { eta[j] ~ dnorm(0, 1); ze[j] ~ dqm_block(eta[j], 1) }
    za ~ dqm_block(alpha, 1)
    zb ~ dqm_block(beta, 1)
    zs ~ dqm_block(sigma, 1)
    for (i in 1:N) { y[i] ~ dbern(ilogit(alpha + beta * x[i] + sigma * eta[g[i]])) }
  }"
  J <- 3
  N <- 10 * J
  g <- rep(seq_len(J), each = 10)
  replications <- 120
  draws_kept <- 19
  withr::local_seed(11)
  ranks <- t(vapply(seq_len(replications), function(r) {
    truth <- c(alpha = stats::rnorm(1, 0, sqrt(2)), beta = stats::rnorm(1, 0, sqrt(2)),
               sigma = abs(stats::rnorm(1)), `eta[1]` = stats::rnorm(1))
    eta <- c(truth[["eta[1]"]], stats::rnorm(J - 1))
    x <- stats::rnorm(N)
    y <- stats::rbinom(N, 1, stats::plogis(truth[["alpha"]] + truth[["beta"]] * x +
                                           truth[["sigma"]] * eta[g]))
    data <- list(J = J, N = N, g = g, x = x, y = y, ze = rep(0, J), za = 0, zb = 0, zs = 0)
    model <- compile_model(text, data, n.adapt = 200, seed = r)
    stopifnot(identical(unname(sampler_names(model)), gradient_block))
    samples <- rjags::coda.samples(model, c("alpha", "beta", "sigma", "eta"),
                                   n.iter = 10 * draws_kept, thin = 10, progress.bar = "none")
    draws <- as.matrix(samples)[, names(truth)]
    colSums(sweep(draws, 2, truth, "<"))
  }, numeric(4)))
  # Ranks 0 ... 19 in 5 bins of 4.
  for (v in colnames(ranks)) {
    counts <- tabulate(ranks[, v] %/% 4 + 1, nbins = 5)
    expect_gt(stats::chisq.test(counts)$p.value, 1e-3, label = paste("rank uniformity of", v))
  }
})
