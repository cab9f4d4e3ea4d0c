# The gated slice sampler "Quenmark::GatedSlice", end to end through rjags.

gated <- "Quenmark::GatedSlice"
closed_gate_message <- "gated node changes the likelihood while its gate is closed"

test_that("only a continuous scalar node with a valid gate gets the gated sampler", {
  model <- compile_model("
    model {
      theta ~ dnorm(0, 1)
      z ~ dqm_gate(theta, a)
      y ~ dnorm(theta * a, 1)
      k ~ dpois(2)                 # discrete
      zk ~ dqm_gate(k, a)
      w ~ dnorm(k, 1)
      v[1:2] ~ dmnorm(mu, P)       # vector: JAGS admits only an element as
      zv ~ dqm_gate(v[1], a)       # a marker parameter, which is not v itself
      yv ~ dnorm(v[1] + v[2], 1)
      t2 ~ dnorm(0, 1)             # two gates
      z1 ~ dqm_gate(t2, a)
      z2 ~ dqm_gate(t2, a)
      y2 ~ dnorm(t2, 1)
      t3 ~ dnorm(0, 1)             # the activity depends on the node
      on <- step(t3)
      z3 ~ dqm_gate(t3, on)
      y3 ~ dnorm(t3, 1)
    }",
    list(a = 1, z = 0, y = 1, zk = 0, w = 2, mu = c(0, 0), P = diag(2), zv = 0,
         yv = 1, z1 = 0, z2 = 0, y2 = 1, z3 = 0, y3 = 1))
  samplers <- sampler_names(model)
  expect_setequal(names(samplers), c("theta", "k", "v", "t2", "t3"))
  expect_identical(unname(samplers["theta"]), gated)
  for (node in c("k", "v", "t2", "t3")) {
    expect_false(samplers[[node]] == gated, label = node)
  }
})

test_that("n chains share one sampler whose adaptation is done after one update", {
  model <- compile_model("
    model {
      theta ~ dnorm(0, 1)
      z ~ dqm_gate(theta, a)
      for (i in 1:3) { y[i] ~ dnorm(theta * a, 1) }
    }", list(a = 1, z = 0, y = c(0.2, -0.4, 1.1)), n.chains = 3)
  expect_identical(sampler_names(model), c(theta = gated))
  expect_false(rjags::adapt(model, 0, end.adaptation = FALSE))
  expect_true(rjags::adapt(model, 1, end.adaptation = TRUE))
  # Each chain is moved by its own method and its own generator.
  draws <- rjags::jags.samples(model, "theta", n.iter = 5, progress.bar = "none")$theta
  expect_identical(unname(dim(draws)), c(1L, 5L, 3L))
  expect_true(all(apply(draws[1, , ], 2, function(chain) length(unique(chain))) == 5L))
  expect_identical(length(unique(as.vector(draws[1, 5, ]))), 3L)
})

# Distribution function of the moment prior: on either side of the location
# (x - location)^2 / (2 tau) is gamma(order + 1/2) and carries half the mass.
pmoment <- function(x, location, tau, order) {
  side <- stats::pgamma((x - location)^2 / (2 * tau), order + 0.5)
  ifelse(x < location, 0.5 - side / 2, 0.5 + side / 2)
}

# The gate never opens and the data ignore theta while it is closed, so the
# draws are independent draws from the prior, whatever y says.
expect_prior_redraws <- function(prior, cdf) {
  model <- compile_model(paste0("
    model {
      theta ~ ", prior, "
      z ~ dqm_gate(theta, a)
      for (i in 1:5) { y[i] ~ dnorm(theta * a, 1) }
    }"), list(a = 0, z = 0, y = c(7, 8, 9, 8, 7)), n.adapt = 100, seed = 11)
  expect_identical(sampler_names(model), c(theta = gated))
  draws <- draws_of(model, "theta", 2000)
  # Fixed seed: at a false-alarm rate of 0.001 this KS test fails only for a
  # sampler that does not draw from the prior (posterior mean near 6.4).
  expect_gt(suppressWarnings(ks.test(draws, cdf))$p.value, 0.001)
  # Exact redraws are independent, which a slice update of the same law is
  # not: the lag-1 autocorrelation stays within 4 / sqrt(2000) of 0.
  expect_lt(abs(stats::acf(draws, lag.max = 1, plot = FALSE)$acf[2]), 4 / sqrt(2000))
}

test_that("a closed gate redraws a dnorm node from its prior", {
  expect_prior_redraws("dnorm(1, 0.25)", function(x) stats::pnorm(x, 1, 2))
})

test_that("a closed gate redraws a dqm_moment node from its prior", {
  expect_prior_redraws("dqm_moment(1, 0.5, 2)", function(x) pmoment(x, 1, 0.5, 2))
})

# Mean and variance within four Monte Carlo standard errors of the normal
# law with the given mean and variance, using the effective sample size.
expect_normal_moments <- function(draws, mean, variance) {
  ess <- coda::effectiveSize(draws)
  expect_lt(abs(base::mean(draws) - mean), 4 * sqrt(variance / ess))
  expect_lt(abs(stats::var(draws) / variance - 1), 4 * sqrt(2 / ess))
}

test_that("an open gate samples the full conditional", {
  # Normal mean with known variance 1, prior dnorm(0, precision 0.01):
  # posterior precision 0.01 + n, posterior mean sum(y) / (0.01 + n).
  y <- c(2.1, 1.4, 3.3, 2.8, 1.9, 2.2, 3.0, 2.5)
  model <- compile_model("
    model {
      theta ~ dnorm(0, 0.01)
      z ~ dqm_gate(theta, a)
      for (i in 1:8) { y[i] ~ dnorm(theta * a, 1) }
    }", list(a = 1, z = 0, y = y), n.adapt = 200, seed = 3)
  expect_identical(sampler_names(model), c(theta = gated))
  precision <- 0.01 + length(y)
  expect_normal_moments(draws_of(model, "theta", 4000), sum(y) / precision, 1 / precision)
})

test_that("an undefined (NaN) activity counts as an open gate", {
  # inf - inf is NaN. Were the gate taken as closed, adaptation would stop
  # with the likelihood check, as y depends on theta. step(act) * 0 + 1 is 1
  # whatever act is; it lets y involve the activity, as a gate requires.
  y <- c(3.2, 2.7, 3.5, 2.4, 3.1, 2.9, 3.3, 2.6, 3.0, 2.8)
  model <- compile_model("
    model {
      act <- exp(1000) - exp(1000)
      theta ~ dnorm(0, 1)
      z ~ dqm_gate(theta, act)
      for (i in 1:10) { y[i] ~ dnorm(theta * (step(act) * 0 + 1), 1) }
    }", list(z = 0, y = y), n.adapt = 200, seed = 5)
  expect_identical(sampler_names(model), c(theta = gated))
  expect_identical(draws_of(model, "act", 1), NaN)
  precision <- 1 + length(y)
  expect_normal_moments(draws_of(model, "theta", 4000), sum(y) / precision, 1 / precision)
})

# y involves the activity, so the gate passes the structural test, but it
# still sees theta while the gate is closed: a leak only the numbers show.
leaky_model <- "
  model {
    theta ~ dnorm(0, 1)
    z ~ dqm_gate(theta, a)
    y ~ dnorm(theta + a, 1)
  }"
leaky_data <- list(a = 0, z = 0, y = 1)

test_that("adaptation stops a model whose likelihood sees a closed-gate node", {
  expect_error(compile_model(leaky_model, leaky_data, n.adapt = 100),
               paste0("Error in node theta\n", closed_gate_message), fixed = TRUE)
  # Without an adaptive phase in jags.model, the first adaptive update fails.
  model <- compile_model(leaky_model, leaky_data, n.adapt = 0)
  expect_error(update(model, 10, progress.bar = "none"), closed_gate_message, fixed = TRUE)
})

test_that("once adaptation is over, the closed gate is no longer checked", {
  # Ended explicitly, before any update.
  model <- compile_model(leaky_model, leaky_data, n.adapt = 0)
  # No adaptive update was made, so adaptation is reported incomplete.
  expect_false(rjags::adapt(model, 0, end.adaptation = TRUE))
  update(model, 200, progress.bar = "none")
  expect_identical(model$iter(), 200L)
  # Ended by setting a monitor (rjags stops adaptation first), with n.adapt = 0.
  model <- compile_model(leaky_model, leaky_data, n.adapt = 0)
  utils::capture.output(draws <- draws_of(model, "theta", 200))
  expect_identical(length(unique(draws)), 200L)
})

test_that("a spike-and-slab regression recovers the true support", {
  set.seed(20240611)
  n <- 100
  p <- 10
  truth <- c(2, -1.5, 1, rep(0, p - 3))
  X <- matrix(stats::rnorm(n * p), n, p)
  y <- as.vector(X %*% truth + stats::rnorm(n))
  model <- compile_model("
    model {
      for (j in 1:p) {
        g[j] ~ dbern(0.5)
        beta[j] ~ dnorm(0, 0.1)
        gate[j] ~ dqm_gate(beta[j], g[j])
        b[j] <- beta[j] * g[j]
      }
      for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], b), tau) }
      tau ~ dgamma(0.1, 0.1)
    }", list(n = n, p = p, X = X, y = y, gate = rep(0, p)), n.adapt = 200, seed = 7)
  samplers <- sampler_names(model)
  expect_identical(unname(samplers[paste0("beta[", 1:p, "]")]), rep(gated, p))
  update(model, 300, progress.bar = "none")
  draws <- rjags::jags.samples(model, c("g", "beta"), n.iter = 2000, progress.bar = "none")
  inclusion <- rowMeans(draws$g[, , 1])
  expect_true(all(inclusion[1:3] >= 0.99), label = toString(inclusion))
  expect_true(all(inclusion[4:p] < 0.5), label = toString(inclusion))
  # Coefficients conditional on inclusion sit at the least-squares fit of
  # the true support (the slab's shrinkage is below 0.001 here).
  included <- draws$g[1:3, , 1] == 1
  estimates <- vapply(1:3, function(j) mean(draws$beta[j, , 1][included[j, ]]), 0)
  least_squares <- unname(stats::coef(stats::lm(y ~ X[, 1:3] - 1)))
  expect_lt(max(abs(estimates - least_squares)), 0.05)
})

test_that("a gated node that the model also uses outside its gate gets JAGS's own sampler", {
  # theta enters y through x alone, whatever g says: no gate could switch it
  # off. Taken as a gate, theta would be redrawn from its prior while g is 0,
  # and after n.adapt = 0 nothing would check that.
  set.seed(17)
  x <- rnorm(40)
  y <- 0.75 * x + rnorm(40)
  model <- compile_model("
    model {
      theta ~ dnorm(0, 1)
      g ~ dbern(0.5)
      zg ~ dqm_gate(theta, g)
      for (i in 1:40) { y[i] ~ dnorm(theta * x[i], 1) }
      w ~ dnorm(g, 1)
    }", list(x = x, y = y, zg = 0, w = 0.3), n.adapt = 0, seed = 3)
  expect_false(sampler_names(model)[["theta"]] == gated)
  draws <- draws_of(model, "theta", 4000)
  # The exact posterior is normal with precision 1 + sum(x^2).
  precision <- 1 + sum(x^2)
  exact_mean <- sum(x * y) / precision
  expect_lt(abs(mean(draws) - exact_mean), 5 / sqrt(precision * 4000) * 3)
})
