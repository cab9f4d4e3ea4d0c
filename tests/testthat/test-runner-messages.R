# What the runner tells the user when something is off, each message where
# a newcomer met it.

normal_model <- "model { mu ~ dnorm(0, 0.01)
                         for (i in 1:5) { y[i] ~ dnorm(mu, 1) } }"
normal_data <- list(y = c(1.2, 0.4, 0.9, 1.6, 0.8))

run_normal <- function(...) {
  qm_jags(normal_model, normal_data, n.chains = 2, n.adapt = 0, n.burnin = 0, n.iter = 20,
          cluster = FALSE, seed = 1, quiet = TRUE, ...)
}

test_that("mistakes in the call are errors or warnings that say what to do", {
  gated <- "model { b ~ dnorm(0, 1)
                    g ~ dbern(0.5)
                    z ~ dqm_gate(b, g)
                    y ~ dnorm(b * g, 1) }"
  cases <- list(
    # Each chain is a model of one chain, which JAGS calls chain 1.
    list(run = function() run_normal(monitor = "mu", inits = list(muu = 1)),
         warning = "^chains 1, 2: Unused initial value for \"muu\"$"),
    list(run = function() run_normal(monitor = c("mu", "muu")),
         error = "'monitor' entry 'muu' names no variable of the model."),
    list(run = function() run_normal(monitor = "mu", readout = "mu"),
         error = "no finite readout for 'mu': its target 'mu' follows dnorm; only a dcat or dbern"),
    list(run = function() run_normal(monitor = c("mu", "x*")),
         error = "'monitor' entry 'x*' matches no variable of the model."),
    list(run = function() {
      run_normal(monitor = "mu", inits = list(.RNG.name = "base::Wichmann-Hill", .RNG.seed = 3))
    }, warning = "^chains 1, 2 are given the same .RNG.name and .RNG.seed: they draw the same"),
    list(run = function() {
      qm_jags(gated, list(y = 1, z = 1), monitor = "b", n.chains = 2, n.iter = 10,
              cluster = FALSE, seed = 1, quiet = TRUE)
    }, error = "Node inconsistent with parents\n(z is a dqm_gate marker: a marker's data value must be 0)"))
  for (case in cases) {
    if (!is.null(case$error)) {
      expect_error(case$run(), case$error, fixed = TRUE)
    } else {
      warnings <- character(0)
      withCallingHandlers(case$run(), warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
      expect_match(warnings, case$warning, all = FALSE)
      expect_no_match(warnings, "in chain 1")
    }
  }
  # Chains of their own seeds are not warned about.
  expect_no_warning(unconverged_ok(run_normal(monitor = "mu", inits = function(chain) {
    list(.RNG.name = "base::Wichmann-Hill", .RNG.seed = chain)
  })))
})

test_that("qm_autorun says when the chains have converged", {
  fit <- unconverged_ok(qm_jags(normal_model, normal_data, monitor = "mu", n.chains = 2,
                                n.adapt = 100, n.burnin = 100, n.iter = 100, cluster = FALSE,
                                seed = 1, quiet = TRUE))
  expect_message(fit <- qm_autorun(fit, max.iter = 20000),
                 "^the chains converged after [0-9,]+ more iterations per chain: R-hat at most")
  expect_message(qm_autorun(fit), "the chains had converged already")
  expect_silent(qm_autorun(fit, quiet = TRUE))
})

test_that("dispersed starts work for an inverse gamma prior with most of its mass beyond doubles", {
  model <- "model { s2 ~ dqm_invgamma(0.001, 0.001)
                    mu ~ dnorm(0, 0.01)
                    for (i in 1:5) { y[i] ~ dnorm(mu, 1 / s2) } }"
  printed <- capture.output(
    fit <- unconverged_ok(qm_jags(model, normal_data, monitor = c("mu", "s2"),
                                  inits = "dispersed", n.chains = 3, n.adapt = 100,
                                  n.iter = 100, cluster = FALSE, seed = 4, quiet = TRUE)))
  # No note from JAGS about the prior draw's adaptation.
  expect_identical(printed, character(0))
  starts <- vapply(Quenmark:::dispersed_inits(model, normal_data, 3, seed = 4),
                   function(i) i$s2, 0)
  expect_true(all(is.finite(starts) & starts > 0))
  expect_identical(length(unique(starts)), 3L)
  expect_true(all(is.finite(as.matrix(fit$samples)[, "s2"])))
})

test_that("the prior draw is bounded only where the model leaves a vague inverse gamma open", {
  cases <- list(
    c("s ~ dqm_invgamma(a[1], pow(b, 2))", "s ~ dqm_invgamma(a[1], pow(b, 2)) T(, 1e300)"),
    c("s ~ dqm_invgamma(1, 1) T(0.1, 5)", "s ~ dqm_invgamma(1, 1) T(0.1, 5)"),
    c("s ~ dgamma(1, 1) # not dqm_invgamma(1, 1)", "s ~ dgamma(1, 1) # not dqm_invgamma(1, 1)"))
  for (case in cases) {
    expect_identical(Quenmark:::drawable_prior_text(case[1]), case[2])
  }
  expect_identical(Quenmark:::nodes_of_failed_prior(
    "Prior sampling is numerically unavailable. in distribution dqm_invgamma",
    "model { s ~ dqm_invgamma(1, 1)\n for (j in 1:2) { t[j] ~ dqm_invgamma(1, 1) } }"),
    "'s', 't[j]'")
})
