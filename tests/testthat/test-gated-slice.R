# The gated slice sampler "Quenmark::GatedSlice", end to end through rjags.

gated <- "Quenmark::GatedSlice"

# These tests are about the gated slice sampler and the gate rule. JAGS
# would offer gated pairs with a dbern activity to the joint samplers first,
# so those are off for this file.
rjags::set.factory("Quenmark::CollapsedGate", "sampler", FALSE)
rjags::set.factory("Quenmark::CollapsedSelection", "sampler", FALSE)
# Deferred to the end of this file, not of the whole run.
withr::defer(rjags::set.factory("Quenmark::CollapsedGate", "sampler", TRUE))
withr::defer(rjags::set.factory("Quenmark::CollapsedSelection", "sampler", TRUE))
closed_gate_message <- "gated node changes the likelihood while its gate is closed"

test_that("only a continuous scalar node with a valid gate gets the gated sampler", {
  model <- compile_model("
    model {
      a ~ dbern(0.5)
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
    list(z = 0, y = 1, zk = 0, w = 2, mu = c(0, 0), P = diag(2), zv = 0,
         yv = 1, z1 = 0, z2 = 0, y2 = 1, z3 = 0, y3 = 1))
  samplers <- sampler_names(model)
  expect_setequal(names(samplers), c("a", "theta", "k", "v", "t2", "t3"))
  expect_identical(unname(samplers["theta"]), gated)
  for (node in c("k", "v", "t2", "t3")) {
    expect_false(samplers[[node]] == gated, label = node)
  }
})

test_that("n chains share one sampler whose adaptation is done after one update", {
  model <- compile_model("
    model {
      a ~ dbern(1)
      theta ~ dnorm(0, 1)
      z ~ dqm_gate(theta, a)
      for (i in 1:3) { y[i] ~ dnorm(theta * a, 1) }
    }", list(z = 0, y = c(0.2, -0.4, 1.1)), n.chains = 3)
  expect_identical(sampler_names(model)[["theta"]], gated)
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
      a ~ dbern(0)
      theta ~ ", prior, "
      z ~ dqm_gate(theta, a)
      for (i in 1:5) { y[i] ~ dnorm(theta * a, 1) }
    }"), list(z = 0, y = c(7, 8, 9, 8, 7)), n.adapt = 100, seed = 11)
  expect_identical(sampler_names(model)[["theta"]], gated)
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
      a ~ dbern(1)
      theta ~ dnorm(0, 0.01)
      z ~ dqm_gate(theta, a)
      for (i in 1:8) { y[i] ~ dnorm(theta * a, 1) }
    }", list(z = 0, y = y), n.adapt = 200, seed = 3)
  expect_identical(sampler_names(model)[["theta"]], gated)
  precision <- 0.01 + length(y)
  expect_normal_moments(draws_of(model, "theta", 4000), sum(y) / precision, 1 / precision)
})

test_that("an undefined (NaN) activity counts as an open gate", {
  # inf - inf is NaN, whatever u is; u makes the activity a node the model
  # samples rather than a constant. ifelse() takes NaN as true, so y sees
  # theta. Were the gate taken as closed, theta would be redrawn from its
  # prior and its mean would be near 0.
  y <- c(3.2, 2.7, 3.5, 2.4, 3.1, 2.9, 3.3, 2.6, 3.0, 2.8)
  model <- compile_model("
    model {
      u ~ dnorm(0, 1)
      act <- exp(1000) - exp(1000) + u
      theta ~ dnorm(0, 1)
      z ~ dqm_gate(theta, act)
      for (i in 1:10) { y[i] ~ dnorm(theta * ifelse(act, 1, 0), 1) }
    }", list(z = 0, y = y), n.adapt = 200, seed = 5)
  expect_identical(sampler_names(model)[["theta"]], gated)
  expect_identical(draws_of(model, "act", 1), NaN)
  precision <- 1 + length(y)
  expect_normal_moments(draws_of(model, "theta", 4000), sum(y) / precision, 1 / precision)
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

# Gates that do not switch their target off. Each is refused when the model
# is compiled, whatever the adaptation, and the model is then sampled by
# JAGS's own samplers: its posterior is the exact one of the same model
# without the marker, found here by quadrature over theta for each value of
# the activity.
exact_gate_posterior <- function(prior_sd, likelihood) {
  parts <- lapply(c(0, 1), function(a) {
    f <- function(theta) stats::dnorm(theta, 0, prior_sd(a)) * likelihood(theta, a)
    mass <- stats::integrate(f, -Inf, Inf, rel.tol = 1e-10)$value
    first <- stats::integrate(function(t) t * f(t), -Inf, Inf, rel.tol = 1e-10)$value
    c(mass = mass, first = first)
  })
  mass <- 0.5 * c(parts[[1]][["mass"]], parts[[2]][["mass"]])
  first <- 0.5 * c(parts[[1]][["first"]], parts[[2]][["first"]])
  c(theta = sum(first) / sum(mass), active = mass[2] / sum(mass))
}

misused_gates <- list(
  list(name = "theta * (1 - active)", verdict = "target_seen_when_closed",
       text = "y2 ~ dnorm(theta * (1 - active), 4)",
       likelihood = function(t, a) stats::dnorm(1.5, t * a, 1) * stats::dnorm(-1, t * (1 - a), 0.5)),
  list(name = "theta + 0 * active", verdict = "target_seen_when_closed",
       text = "y2 ~ dnorm(theta + 0 * active, 4)",
       likelihood = function(t, a) stats::dnorm(1.5, t * a, 1) * stats::dnorm(-1, t, 0.5)))

test_that("a gate whose target the model still sees when closed is refused, and the posterior is exact", {
  for (case in misused_gates) {
    text <- paste0("model { theta ~ dnorm(0, 1)
      active ~ dbern(0.5)
      zero ~ dqm_gate(theta, active)
      y ~ dnorm(theta * active, 1)
      ", case$text, " }")
    exact <- exact_gate_posterior(function(a) 1, case$likelihood)
    for (n.adapt in c(0, 100)) {
      model <- compile_model(text, list(y = 1.5, y2 = -1, zero = 0), n.adapt = n.adapt, seed = 4)
      label <- paste(case$name, "n.adapt", n.adapt)
      expect_false(sampler_names(model)[["theta"]] == gated, label = label)
      verdict <- Quenmark:::gate_declarations(model)
      expect_identical(verdict$verdict, case$verdict, label = label)
      expect_identical(verdict$witness, "y2", label = label)
      utils::capture.output(draws <- rjags::coda.samples(
        model, c("theta", "active"), n.iter = 6000, progress.bar = "none")[[1]])
      mcse <- sqrt(apply(draws, 2, stats::var) / coda::effectiveSize(draws))
      error <- colMeans(draws)[c("theta", "active")] - exact
      expect_true(all(abs(error) < 4 * mcse[c("theta", "active")]),
                  label = paste(label, toString(signif(error, 3))))
    }
  }
})

test_that("a constant activity, or one upstream of the target, is refused", {
  cases <- list(
    list(verdict = "activity_fixed", data = list(y = 1.2, zero = 0), exact = 0.6,
         text = "model { theta ~ dnorm(0, 1)
                         zero ~ dqm_gate(theta, 0)
                         y ~ dnorm(theta, 1) }"),
    # The activity sets the target's own prior: spike-and-slab in the style
    # of stochastic search variable selection needs no gate.
    list(verdict = "activity_is_ancestor", data = list(y = 1.2, zero = 0),
         exact = exact_gate_posterior(function(g) if (g == 1) 10 else 0.1,
                                      function(t, g) stats::dnorm(1.2, t, 1))[["theta"]],
         text = "model { g ~ dbern(0.5)
                         theta ~ dnorm(0, ifelse(g, 0.01, 100))
                         zero ~ dqm_gate(theta, g)
                         y ~ dnorm(theta, 1) }"))
  for (case in cases) {
    for (n.adapt in c(0, 100)) {
      model <- compile_model(case$text, case$data, n.adapt = n.adapt, seed = 2)
      expect_false(sampler_names(model)[["theta"]] == gated, label = case$verdict)
      expect_identical(Quenmark:::gate_declarations(model)$verdict, case$verdict)
      utils::capture.output(draws <- draws_of(model, "theta", 6000))
      mcse <- sqrt(stats::var(draws) / coda::effectiveSize(draws))
      expect_lt(abs(mean(draws) - case$exact), 4 * mcse, label = case$verdict)
    }
  }
})

test_that("a gate switched off by products, aggregates and ifelse() is taken", {
  # Each coefficient reaches the data only through an element that is 0
  # while its activity is: a product with the activity, an element of the
  # vectorised product b * g, a product of such a product, or the branch of
  # ifelse() that the activity selects.
  likelihoods <- c(product = "inprod(X[i, ], e)",
                   vectorised = "sum(X[i, ] * b * g)",
                   inner = "inprod(X[i, ], b * g)",
                   ifelse = "ifelse(g[1], b[1], 0) * X[i, 1] + b[2] * g[2] * X[i, 2] + X[i, 3] * (g[3] * b[3])")
  for (form in names(likelihoods)) {
    model <- compile_model(paste0("model {
      for (j in 1:3) {
        b[j] ~ dnorm(0, 1)
        g[j] ~ dbern(0.5)
        z[j] ~ dqm_gate(b[j], g[j])
        e[j] <- b[j] * g[j]
      }
      for (i in 1:4) { y[i] ~ dnorm(", likelihoods[[form]], ", 1) }
    }"), list(y = c(1, 2, 3, 4), X = matrix(c(1, 0, 2, 1, 0, 1, 1, 3, 2, 1, 0, 1), 4),
              z = c(0, 0, 0)))
    verdicts <- Quenmark:::gate_declarations(model)
    expect_identical(verdicts$verdict, rep("valid", 3), label = form)
    expect_identical(unname(sampler_names(model)[paste0("b[", 1:3, "]")]), rep(gated, 3),
                     label = form)
  }
})
