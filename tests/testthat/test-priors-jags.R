# The three priors inside JAGS models: draws against the routines' own
# distribution functions, truncation bounds, and JAGS's errors.

# Kolmogorov-Smirnov p-value of JAGS's draws of x against a cdf. With a
# fixed seed the result is deterministic; the 1e-3 threshold is generous
# for a correct sampler, while a wrong side, tail or normalisation gives
# p-values below 1e-10 at this sample size.
ks_p_value <- function(model_text, cdf, n = 4000, seed = 7) {
  model <- compile_model(model_text, seed = seed)
  x <- draws_of(model, "x", n)
  expect_length(x, n)
  suppressWarnings(stats::ks.test(x, cdf)$p.value)
}

truncated <- function(cdf, lo, hi) function(q) {
  q <- pmin(pmax(q, lo), hi)
  (cdf(q) - cdf(lo)) / (cdf(hi) - cdf(lo))
}

test_that("untruncated draws follow each prior", {
  cases <- list(
    list("model { x ~ dqm_invgamma(3, 2) }", function(q) pqm_invgamma(q, 3, 2)),
    list("model { x ~ dqm_moment(1, 0.5, 2) }", function(q) pqm_moment(q, 1, 0.5, 2)),
    list("model { x ~ dqm_invmoment(-1, 2, 1, 3) }", function(q) pqm_invmoment(q, -1, 2, 1, 3)))
  for (case in cases) {
    expect_gt(ks_p_value(case[[1]], case[[2]]), 1e-3, label = case[[1]])
  }
})

test_that("truncated draws follow each prior restricted to its bounds", {
  ig <- function(q) pqm_invgamma(q, 3, 2)
  mom <- function(q) pqm_moment(q, 1, 0.5, 2)
  inv <- function(q) pqm_invmoment(q, -1, 2, 1, 3)
  cases <- list(
    list("model { x ~ dqm_invgamma(3, 2) T(0.5, 2) }", truncated(ig, 0.5, 2)),
    list("model { x ~ dqm_moment(1, 0.5, 2) T(-0.5, 1.5) }", truncated(mom, -0.5, 1.5)),
    list("model { x ~ dqm_moment(1, 0.5, 2) T(3,) }", truncated(mom, 3, Inf)),
    list("model { x ~ dqm_invmoment(-1, 2, 1, 3) T(-3, 4) }", truncated(inv, -3, 4)),
    # Only an upper bound: the inverse gamma lives on [0, upper].
    list("model { x ~ dqm_invgamma(3, 2) T(, 0.6) }", truncated(ig, 0, 0.6)))
  for (case in cases) {
    expect_gt(ks_p_value(case[[1]], case[[2]]), 1e-3, label = case[[1]])
  }
  # The bounds hold for every draw.
  x <- draws_of(compile_model("model { x ~ dqm_invgamma(3, 2) T(, 0.6) }"), "x", 500)
  expect_true(all(x > 0 & x <= 0.6))
})

test_that("draws that round onto a bound far in a tail keep the run going", {
  # Far in a tail the truncated law is narrower than an ulp of its bounds,
  # so every exact draw rounds onto an end or next to it: within [1e8, 1e8 +
  # 1] the moment prior's mass falls off as exp(-1e8 t) from the lower end,
  # and within [1e-95, 2e-95] the inverse gamma's grows as exp(-1 / x) to
  # the upper end. Such a draw once stopped the run with a sampling error.
  moment <- compile_model("model { x ~ dqm_moment(0, 1, 1) T(1e8, 100000001) }")
  x <- draws_of(moment, "x", 2000)
  expect_length(x, 2000)
  expect_true(all(x >= 1e8 & x <= 1e8 + 1e-6))
  invgamma <- compile_model("model { x ~ dqm_invgamma(2, 1) T(1e-95, 2e-95) }")
  x <- draws_of(invgamma, "x", 2000)
  expect_length(x, 2000)
  expect_true(all(x <= 2e-95 & x >= 2e-95 * (1 - 1e-13)))
})

test_that("a sampled node starts inside its bounds, off the location", {
  # y informs x, so JAGS assigns a sampler; its start is the prior's
  # typical value, which must have a finite density.
  text <- "model { x ~ dqm_moment(0, 1, 2) T(-2, 2)
                   y ~ dnorm(x, 1) }"
  model <- compile_model(text, data = list(y = 0.3))
  start <- model$state()[[1]]$x
  expect_true(start > -2 && start < 2 && start != 0)
  x <- draws_of(model, "x", 200)
  expect_true(all(x >= -2 & x <= 2 & x != 0))
})

test_that("a truncation without computable mass is an R error, not a crash", {
  # scale / x beyond 1e599 over the whole interval.
  expect_error(compile_model("model { x ~ dqm_invgamma(2, 1e300) T(1e-300, 2e-300) }"),
               "Prior normalization is numerically unavailable.", fixed = TRUE)
  # R and JAGS carry on.
  x <- draws_of(compile_model("model { x ~ dqm_invgamma(2, 1) }"), "x", 10)
  expect_length(x, 10)
})

test_that("bounds that exclude the whole support are reported as an empty interval", {
  empty <- "Prior truncation interval is empty: no value of the support lies between the bounds."
  for (prior in c("dqm_invgamma(2, 1) T(-2, -1)", "dqm_moment(0, 1, 1) T(1, 1)",
                  "dqm_invmoment(0, 1, 1, 1) T(-3, -3)")) {
    expect_error(compile_model(paste0("model { x ~ ", prior, " }")), empty, fixed = TRUE,
                 label = prior)
  }
})

test_that("JAGS rejects invalid parameters when the model is built", {
  cases <- list(
    list("model { x ~ dqm_moment(0, 1, 1.5) }", list(),
         "Failed check for discrete-valued parameters in distribution dqm_moment"),
    list("model { x ~ dqm_moment(0, tau, 2) }", list(tau = 0), "Invalid parent values"),
    list("model { x ~ dqm_invmoment(0, 1, 1, df) }", list(df = 0), "Invalid parent values"),
    list("model { x ~ dqm_invgamma(shape, 1) }", list(shape = -1), "Invalid parent values"))
  for (case in cases) {
    expect_error(compile_model(case[[1]], data = case[[2]]), case[[3]], fixed = TRUE,
                 info = case[[1]])
  }
  # Whole orders are accepted.
  for (order in c(1, 3)) {
    model <- compile_model("model { x ~ dqm_moment(0, 1, k) }", data = list(k = order))
    expect_length(draws_of(model, "x", 5), 5)
  }
})

test_that("vague inverse gamma variances mix from JAGS's default start", {
  # Without initial values a chain starts at the prior's mode; at the median
  # (2.2e28 for IG(0.01, 0.01)) a unit slice step is lost in rounding and
  # the variance never moves. The exact posterior comes from quadrature over
  # log(sigma2), with mu integrated out analytically under its normal prior.
  y <- c(1.2, 0.4, 0.9, 1.6, 0.8, 1.1)
  n <- length(y)
  v0 <- 100
  exact <- function(a) {
    t <- seq(-15, 10, length.out = 20001)
    s <- exp(t)
    quadratic <- (sum(y^2) - v0 * sum(y)^2 / (s + n * v0)) / s
    # The inverse gamma's log density on the log scale, written out here.
    log_prior <- a * log(a) - lgamma(a) - a * t - a / s
    log_post <- -0.5 * ((n - 1) * t + log(s + n * v0)) - 0.5 * quadratic + log_prior
    w <- exp(log_post - max(log_post))
    w <- w / sum(w)
    c(mu = sum(w * v0 * sum(y) / (s + n * v0)), log_sigma2 = sum(w * t))
  }
  for (a in c(1e-2, 1e-3, 1e-4)) {
    model <- compile_model(sprintf("model {
      for (i in 1:6) { y[i] ~ dnorm(mu, 1 / sigma2) }
      mu ~ dnorm(0, 0.01)
      sigma2 ~ dqm_invgamma(%g, %g) }", a, a), list(y = y), n.chains = 2, n.adapt = 500)
    draws <- rjags::coda.samples(model, c("mu", "sigma2"), n.iter = 5000, progress.bar = "none")
    values <- do.call(rbind, lapply(draws, function(chain) {
      cbind(mu = chain[, "mu"], log_sigma2 = log(chain[, "sigma2"]))
    }))
    # Frozen chains would give an effective size of 0 and no spread.
    chains <- coda::mcmc.list(lapply(draws, function(chain) coda::mcmc(log(chain[, "sigma2"]))))
    expect_gt(coda::effectiveSize(chains), 200, label = paste("ESS of log sigma2, a =", a))
    ess <- c(mu = coda::effectiveSize(coda::mcmc.list(lapply(draws, function(ch) ch[, "mu"]))),
             log_sigma2 = coda::effectiveSize(chains))
    mcse <- apply(values, 2, stats::sd) / sqrt(ess)
    error <- colMeans(values) - exact(a)
    expect_true(all(abs(error) < 4 * mcse), label = paste("a =", a, toString(signif(error, 3))))
  }
})
