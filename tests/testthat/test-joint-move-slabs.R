# The joint move ("Quenmark::GateJointMove") with every kind of slab: JAGS's
# scalar continuous distributions and this module's priors, truncated or
# not, with and without a readout tag. The move weighs the state with the
# coefficient against the state without it, so it needs the slab's density
# with every constant that JAGS may leave out; and its proposal must keep
# moving where the slab's log density is nearly linear.

joint_move <- "Quenmark::GateJointMove"

truncated_cdf <- function(cdf, lo, hi) function(q) {
  q <- pmin(pmax(q, lo), hi)
  (cdf(q) - cdf(lo)) / (cdf(hi) - cdf(lo))
}
plaplace <- function(q) ifelse(q < 0, 0.5 * exp(q), 1 - 0.5 * exp(-q))

# Each slab as JAGS text and its cdf in R. dgen.gamma(r, lambda, b): (lambda
# x)^b ~ Gamma(r, 1); dpar(alpha, c): 1 - (c / x)^alpha beyond c; dweib(v,
# lambda): 1 - exp(-lambda x^v); dlogis and dlnorm take a precision.
slab_cases <- list(
  list("dnorm(0, 1)", stats::pnorm),
  list("dnorm(0, 1) T(0, )", truncated_cdf(stats::pnorm, 0, Inf)),
  list("dnorm(1, 0.5) T(-1, 2)", truncated_cdf(function(q) stats::pnorm(q, 1, sqrt(2)), -1, 2)),
  list("dt(0, 1, 3)", function(q) stats::pt(q, 3)),
  list("dt(0, 1, 3) T(-1, )", truncated_cdf(function(q) stats::pt(q, 3), -1, Inf)),
  list("dunif(-2, 2)", function(q) stats::punif(q, -2, 2)),
  list("dgamma(2, 2)", function(q) stats::pgamma(q, 2, 2)),
  list("dgamma(2, 2) T(0.5, 3)", truncated_cdf(function(q) stats::pgamma(q, 2, 2), 0.5, 3)),
  list("dbeta(2, 3)", function(q) stats::pbeta(q, 2, 3)),
  list("dbeta(2, 3) T(0.2, )", truncated_cdf(function(q) stats::pbeta(q, 2, 3), 0.2, 1)),
  list("dchisqr(2)", function(q) stats::pchisq(q, 2)),
  list("dchisqr(5) T(, 6)", truncated_cdf(function(q) stats::pchisq(q, 5), 0, 6)),
  list("ddexp(0, 1)", plaplace),
  list("ddexp(0, 1) T(-1, 2)", truncated_cdf(plaplace, -1, 2)),
  list("dexp(1)", stats::pexp),
  list("dexp(2) T(0.5, )", truncated_cdf(function(q) stats::pexp(q, 2), 0.5, Inf)),
  list("df(3, 5)", function(q) stats::pf(q, 3, 5)),
  list("dgen.gamma(2, 1.5, 0.8)", function(q) stats::pgamma((1.5 * pmax(q, 0))^0.8, 2)),
  list("dlnorm(0, 1)", stats::plnorm),
  list("dlnorm(0, 1) T(0.5, 4)", truncated_cdf(stats::plnorm, 0.5, 4)),
  list("dlogis(0, 1)", stats::plogis),
  list("dnchisqr(3, 1)", function(q) stats::pchisq(q, 3, 1)),
  list("dpar(3, 1)", function(q) ifelse(q < 1, 0, 1 - (1 / q)^3)),
  list("dweib(2, 1)", function(q) stats::pweibull(q, 2, 1)),
  list("dweib(2, 1) T(0.3, )", truncated_cdf(function(q) stats::pweibull(q, 2, 1), 0.3, Inf)),
  list("dqm_invgamma(3, 2)", function(q) pqm_invgamma(q, 3, 2)),
  list("dqm_invgamma(3, 2) T(0.5, 2)", truncated_cdf(function(q) pqm_invgamma(q, 3, 2), 0.5, 2)),
  list("dqm_moment(1, 0.5, 2)", function(q) pqm_moment(q, 1, 0.5, 2)),
  list("dqm_moment(1, 0.5, 2) T(-0.5, 1.5)",
       truncated_cdf(function(q) pqm_moment(q, 1, 0.5, 2), -0.5, 1.5)),
  list("dqm_invmoment(-1, 2, 1, 3)", function(q) pqm_invmoment(q, -1, 2, 1, 3)),
  list("dqm_invmoment(-1, 2, 1, 3) T(-3, 4)",
       truncated_cdf(function(q) pqm_invmoment(q, -1, 2, 1, 3), -3, 4)))

# One gated pair per case, each with its own logistic likelihood of n
# binomial observations: logit(q[j, i]) = intercept[j] + x[j, i] beta[j]
# g[j], trials[j] trials each. The pairs share nothing, so one model checks
# them all. tagged[j] adds a readout tag on g[j].
pairs_model <- function(slabs, tagged) {
  lines <- vapply(seq_along(slabs), function(j) paste0(
    "  beta[", j, "] ~ ", slabs[[j]], "\n",
    "  zero[", j, "] ~ dqm_gate(beta[", j, "], g[", j, "])\n",
    if (tagged[j]) paste0("  Quenmark_finite_", j, " <- qm_finite_tag(g[", j, "])\n") else ""),
    "")
  paste0("model {\n",
         "  for (j in 1:p) {\n",
         "    g[j] ~ dbern(w)\n",
         "    for (i in 1:n) {\n",
         "      logit(q[j, i]) <- intercept[j] + x[j, i] * beta[j] * g[j]\n",
         "      y[j, i] ~ dbin(q[j, i], trials[j])\n",
         "    }\n",
         "  }\n",
         paste(lines, collapse = ""), "}\n")
}

# Every pair must get the joint move: a normal child would send a dnorm slab
# to the exact path instead.
expect_all_joint_moves <- function(model, p) {
  samplers <- sampler_names(model)
  expect_identical(unname(samplers[paste0("g[", seq_len(p), "],beta[", seq_len(p), "]")]),
                   rep(joint_move, p))
}

# The indicator's mean, z against expected and Monte Carlo standard error
# (from coda's effective size), one row per column of draws.
inclusion_summary <- function(draws, expected) {
  ess <- coda::effectiveSize(coda::mcmc(draws))
  mcse <- apply(draws, 2, stats::sd) / sqrt(ess)
  data.frame(mean = colMeans(draws), mcse = mcse, z = (colMeans(draws) - expected) / mcse)
}

test_that("on data that ignore the coefficient every slab keeps its prior inclusion and law", {
  # With covariates 0 the posterior is the prior: P(g = 1) = w, and beta
  # follows its slab whatever g is. A slab whose density JAGS leaves
  # unnormalised (dt, dunif, dgamma, dbeta, any truncation) moved P(g = 1)
  # by its missing constant; a log density that is nearly linear, or has an
  # inflection or a kink where the proposal's mode search starts (ddexp,
  # dlnorm, dqm_invgamma), left the move stuck for hundreds to thousands of
  # iterations. Each slab three times: 3 trials; 200 trials, none a success
  # at a success probability of plogis(3), which makes the log density
  # about -600 and its rounding 200 times coarser; the same with a tag.
  slabs <- vapply(slab_cases, `[[`, "", 1)
  k <- length(slabs)
  p <- 3 * k
  copy <- rep(1:3, each = k)
  tagged <- copy == 3
  trials <- c(3, 200, 200)[copy]
  w <- 0.3
  model <- compile_model(pairs_model(rep(slabs, 3), tagged),
                         list(p = p, n = 1, w = w, zero = rep(0, p), intercept = c(0.4, 3, 3)[copy],
                              trials = trials, x = matrix(0, p, 1),
                              y = matrix(c(2, 0, 0)[copy], p, 1)),
                         seed = 5)
  expect_all_joint_moves(model, p)
  rjags::adapt(model, 500, end.adaptation = TRUE)
  update(model, 500, progress.bar = "none")
  n_iter <- 40000
  samples <- rjags::jags.samples(model, c("g", "beta"), n.iter = n_iter, progress.bar = "none")
  g <- t(matrix(samples$g, p))
  beta <- t(matrix(samples$beta, p))

  labels <- paste0(rep(slabs, 3), c(" (3 trials)", " (200 trials)", " (200 trials, tagged)")[copy])
  s <- inclusion_summary(g, w)
  expect_true(all(is.finite(s$z)))
  bad <- abs(s$z) >= 4
  expect_false(any(bad), label = paste("P(g = 1) off the prior:",
                                       paste0(labels[bad], " ", round(s$mean[bad], 3), collapse = "; ")))

  # Against the dnorm(0, 1) pair of the same copy, on the same data: a stuck
  # move had ratios of 1.6 to 50.
  reference <- s$mcse[(copy - 1) * k + 1]
  ratio <- s$mcse / reference
  slow <- ratio > 1.5
  expect_false(any(slow), label = paste("MCSE ratio against dnorm:",
                                        paste0(labels[slow], " ", round(ratio[slow], 2), collapse = "; ")))

  # Thinned far enough for the KS test's independence.
  thinned <- seq(50, n_iter, by = 50)
  ks <- vapply(seq_len(p), function(j) suppressWarnings(
    stats::ks.test(beta[thinned, j], slab_cases[[(j - 1) %% k + 1]][[2]])$p.value), 0)
  expect_false(any(ks < 1e-4), label = paste("beta off its slab:",
                                             paste0(labels[ks < 1e-4], collapse = "; ")))
})

test_that("informative logistic data give the inclusion of numerical integration for any slab", {
  # P(g = 1 | y) = w m1 / (w m1 + (1 - w) m0), m1 the likelihood integrated
  # against the normalised slab, m0 the likelihood at beta = 0.
  slabs <- list(
    list("dt(0, 1, 3)", function(b) stats::dt(b, 3), -Inf, Inf),
    list("dnorm(0, 1) T(0, )", function(b) 2 * stats::dnorm(b), 0, Inf),
    list("dgamma(2, 2)", function(b) stats::dgamma(b, 2, 2), 0, Inf),
    list("dunif(-2, 2)", function(b) stats::dunif(b, -2, 2), -2, 2),
    list("dexp(1)", stats::dexp, 0, Inf),
    list("ddexp(0, 1)", function(b) 0.5 * exp(-abs(b)), -Inf, Inf),
    list("dqm_invgamma(3, 2) T(0.5, 2)",
         function(b) dqm_invgamma(b, 3, 2) / (pqm_invgamma(2, 3, 2) - pqm_invgamma(0.5, 3, 2)),
         0.5, 2))
  k <- length(slabs)
  p <- 2 * k
  tagged <- rep(c(FALSE, TRUE), each = k)
  w <- 0.5
  n <- 40
  set.seed(11)
  x <- matrix(stats::rnorm(p * n), p, n)
  intercept <- rep(-0.3, p)
  y <- matrix(stats::rbinom(p * n, 1, stats::plogis(intercept + 0.45 * x)), p, n)
  log_lik <- function(b, j) {
    eta <- outer(b, x[j, ]) + intercept[j]
    as.vector(eta %*% y[j, ] - rowSums(log1p(exp(eta))))
  }
  expected <- vapply(seq_len(p), function(j) {
    slab <- slabs[[(j - 1) %% k + 1]]
    top <- log_lik(0, j)
    m1 <- stats::integrate(function(b) exp(log_lik(b, j) - top) * slab[[2]](b), slab[[3]], slab[[4]],
                           rel.tol = 1e-10)$value
    w * m1 / (w * m1 + (1 - w))
  }, 0)

  slab_text <- vapply(slabs, `[[`, "", 1)
  # With the gated slice's widths adapted, and with no adaptation at all.
  for (n_adapt in c(300, 0)) {
    model <- compile_model(pairs_model(c(slab_text, slab_text), tagged),
                           list(p = p, n = n, w = w, zero = rep(0, p), intercept = intercept,
                                trials = rep(1, p), x = x, y = y),
                           seed = 8)
    expect_all_joint_moves(model, p)
    rjags::adapt(model, n_adapt, end.adaptation = TRUE)
    update(model, 300, progress.bar = "none")
    g <- t(matrix(rjags::jags.samples(model, "g", n.iter = 20000, progress.bar = "none")$g, p))
    s <- inclusion_summary(g, expected)
    expect_true(all(is.finite(s$z)))
    labels <- paste0(c(slab_text, slab_text), ifelse(tagged, " (tagged)", ""))
    bad <- abs(s$z) >= 4
    expect_false(any(bad), label = paste0("P(g = 1) off the integral (n.adapt = ", n_adapt, "): ",
      paste0(labels[bad], " ", round(s$mean[bad], 3), " vs ", round(expected[bad], 3),
             collapse = "; ")))
  }
})
