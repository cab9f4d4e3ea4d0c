# Convergence diagnostics, summaries, conversions and plots of the runner,
# end to end through the installed package and JAGS.

normal_model <- "
  model {
    mu ~ dnorm(0, 0.01)
    for (i in 1:n) { y[i] ~ dnorm(mu, 1) }
  }"
normal_data <- list(y = c(1.3, 0.2, 2.1, 0.9, 1.7, 0.4, 1.1), n = 7)

# Intercept and slope of a regression on x far from 0, updated one at a
# time: they move along a narrow ridge, and chains started apart stay apart
# for hundreds of iterations.
ridge_model <- "
  model {
    for (i in 1:n) { y[i] ~ dnorm(a + b * x[i], 1) }
    a ~ dnorm(0, 1.0E-6)
    b ~ dnorm(0, 1.0E-6)
  }"
ridge_data <- list(x = 101:110, n = 10,
                   y = c(53.1, 54.9, 55.2, 55.4, 56.8, 56.3, 57.1, 57.9, 58.8, 59.2))

fit_quietly <- function(...) {
  qm_jags(..., cluster = FALSE, quiet = TRUE)
}

# posterior's own statistics of one quantity of a fit.
posterior_statistics <- function(samples, name) {
  x <- vapply(samples, function(chain) as.vector(chain[, name]), numeric(coda::niter(samples)))
  c(rhat = posterior::rhat(x), ess_bulk = posterior::ess_bulk(x),
    ess_tail = posterior::ess_tail(x), mcse = posterior::mcse_mean(x))
}

convergence_columns <- c("rhat", "ess_bulk", "ess_tail", "ess_mean")

# Each series a matrix of iterations by chains: the statistics of all of them
# at once against posterior's, one at a time.
expect_posterior_statistics <- function(series) {
  m <- ncol(series[[1]])
  chains <- lapply(seq_len(m), function(chain) vapply(series, function(x) x[, chain],
                                                      numeric(nrow(series[[1]]))))
  mine <- Quenmark:::convergence_statistics(chains, numeric(0))[, convergence_columns]
  reference <- t(vapply(series, function(x) suppressWarnings(
    c(posterior::rhat(x), posterior::ess_bulk(x), posterior::ess_tail(x),
      posterior::ess_mean(x))), numeric(4)))
  expect_identical(unname(is.na(mine)), is.na(reference))
  expect_equal(unname(mine), reference, tolerance = 1e-12)
}

test_that("the statistics are posterior's, for many kinds of series at once", {
  skip_if_not_installed("posterior")
  set.seed(11)
  ar <- function(n, m, phi) {
    vapply(seq_len(m), function(c) as.vector(stats::arima.sim(list(ar = phi), n)), numeric(n))
  }
  # Columns: iid, AR(1) slow and antithetic, a shifted chain, Poisson ties,
  # rare 0/1 events, a constant far from 0, a chain stuck at 1, and one NA.
  n <- 301L
  m <- 4L
  series <- list(matrix(rnorm(n * m), n), ar(n, m, 0.98), ar(n, m, -0.6),
                 matrix(rnorm(n * m) + rep(c(0, 0, 0, 1.5), each = n), n),
                 matrix(rpois(n * m, 1), n), matrix(rbinom(n * m, 1, 0.03), n),
                 matrix(2.239e28, n, m), cbind(matrix(rnorm(n * (m - 1)), n), 1),
                 replace(matrix(rnorm(n * m), n), 7, NA))
  expect_posterior_statistics(series)
  # Too few draws to split: no statistics, no error.
  short <- Quenmark:::convergence_statistics(list(matrix(rnorm(6), 3), matrix(rnorm(6), 3)))
  expect_true(all(is.na(short[, convergence_columns])))
  expect_true(all(is.finite(short[, c("mean", "sd", "2.5%", "50%", "97.5%")])))
})

test_that("long slowly mixing chains, heavy ties and a single chain match posterior too", {
  skip_if_not_installed("posterior")
  set.seed(12)
  ar <- function(n, m, phi) {
    vapply(seq_len(m), function(c) as.vector(stats::arima.sim(list(ar = phi), n)), numeric(n))
  }
  # AR(0.995) needs hundreds of lags: the sums come from Fourier transforms.
  # Mostly zeros: ties of every draw but a few; a random walk in one chain.
  expect_posterior_statistics(list(ar(1000, 4, 0.995), ar(1000, 4, 0.9),
                                   matrix(rpois(4000, 0.05), 1000),
                                   matrix(round(rnorm(4000)), 1000)))
  # One chain, of an odd length and of the shortest lengths with statistics.
  for (n in c(2001L, 7L, 6L)) {
    expect_posterior_statistics(list(matrix(cumsum(rnorm(n)), ncol = 1),
                                     matrix(rnorm(n), ncol = 1)))
  }
})

test_that("the mean, sd and quantiles are R's", {
  set.seed(13)
  chains <- list(matrix(rexp(600), 200), matrix(rexp(600), 200), matrix(rexp(600), 200))
  chains[[2]][5, 2] <- chains[[1]][7, 2]  # a tie on a quantile's rank does not matter
  probs <- c(0, 0.025, 0.1, 0.5, 0.975, 1)
  mine <- Quenmark:::convergence_statistics(chains, probs)
  pooled <- do.call(rbind, chains)
  expect_equal(unname(mine[, c("mean", "sd")]),
               cbind(colMeans(pooled), apply(pooled, 2L, stats::sd)), tolerance = 1e-14)
  expect_identical(unname(mine[, -(1:6)]),
                   unname(t(apply(pooled, 2L, stats::quantile, probs = probs))))
  constant <- Quenmark:::convergence_statistics(list(matrix(2.239e28, 5, 1), matrix(2.239e28, 5, 1)))
  expect_identical(unname(constant[1, c("mean", "sd", "50%")]), c(2.239e28, 0, 2.239e28))
})

test_that("the statistics refuse chains that are no list of equal double matrices", {
  refused <- list(NULL, matrix(1, 2, 2), list(), list(1:4), list(matrix(1L, 2, 2)),
                  list(matrix(1, 2, 2), matrix(1, 3, 2)), list(matrix(1, 2, 2), matrix(1, 2, 3)),
                  list(array(1, c(2, 2, 2))))
  for (chains in refused) {
    expect_error(.Call(Quenmark:::Quenmark_convergence_statistics, chains, 0.5),
                 "'chains' must be a list of double matrices of one shape.", fixed = TRUE)
  }
  for (probs in list(NA, -0.1, 1.5, "0.5")) {
    expect_error(.Call(Quenmark:::Quenmark_convergence_statistics, list(matrix(1, 2, 2)), probs),
                 "'probs' must be")
  }
  # The R function takes integer draws, and a chain of one quantity as a
  # vector, as they come.
  expect_identical(Quenmark:::convergence_statistics(list(matrix(1:8, 4), matrix(8:1, 4))),
                   Quenmark:::convergence_statistics(list(matrix(1:8 + 0, 4), matrix(8:1 + 0, 4))))
  vectors <- coda::mcmc.list(coda::mcmc(c(1, 5, 2, 7, 3, 3)), coda::mcmc(c(4, 2, 6, 1, 8, 0)))
  expect_identical(unname(Quenmark:::convergence_statistics(vectors)),
                   unname(Quenmark:::convergence_statistics(lapply(vectors, as.matrix))))
})

test_that("a well-mixed conjugate model fits without a warning", {
  expect_no_warning(
    fit <- fit_quietly(normal_model, normal_data, monitor = "mu", n.chains = 2,
                       n.adapt = 0, n.burnin = 100, n.iter = 1000, seed = 5))
  s <- summary(fit)$quantities
  expect_identical(colnames(s), c("mean", "sd", "2.5%", "50%", "97.5%", "Rhat", "ESS_bulk",
                                  "ESS_tail", "MCSE"))
  skip_if_not_installed("posterior")
  reference <- posterior_statistics(fit$samples, "mu")
  expect_equal(unname(unlist(s["mu", c("Rhat", "ESS_bulk", "ESS_tail", "MCSE")])),
               unname(reference), tolerance = 1e-12)
})

test_that("the warning names a quantity whose chains disagree", {
  inits <- function(chain) list(a = c(-60, 60)[chain], b = c(1.1, 0)[chain])
  expect_warning(
    fit <- fit_quietly(ridge_model, ridge_data, monitor = c("a", "b"), inits = inits,
                       n.chains = 2, n.adapt = 0, n.burnin = 0, n.iter = 300, seed = 3),
    "R-hat above 1.01: [ab] \\([0-9.]+\\), [ab] \\(")
  rhat <- summary(fit)$quantities$Rhat
  expect_true(all(rhat > 1.2))
  skip_if_not_installed("posterior")
  expect_equal(rhat, unname(c(posterior_statistics(fit$samples, "a")["rhat"],
                              posterior_statistics(fit$samples, "b")["rhat"])),
               tolerance = 1e-12)
})

test_that("the warning names a quantity with too few effective draws, and only once", {
  warnings <- character(0)
  withCallingHandlers(
    fit_quietly(normal_model, normal_data, monitor = "mu", n.chains = 2, n.adapt = 0,
                n.burnin = 100, n.iter = 60, seed = 5),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(warnings, 1L)
  expect_match(warnings, "bulk ESS below 200 (100 per chain): mu (", fixed = TRUE)
  expect_match(warnings, "tail ESS below 200 (100 per chain): mu (", fixed = TRUE)
})

test_that("a statistic that is not defined holds no quantity back, a high R-hat does", {
  set.seed(4)
  n <- 1000
  chain <- function(k) {
    cbind(mixed = stats::rbinom(n, 1, 0.5),
          # Two chains that disagree about how often it is 1.
          apart = stats::rbinom(n, 1, c(0.2, 0.8)[k]),
          count = sample(0:2, n, TRUE, c(0.2, 0.3, 0.5)),
          # Stuck at 0 in the first chain only.
          stuck = if (k == 1) rep(0, n) else stats::rbinom(n, 1, 0.5),
          constant = rep(3, n),
          broken = c(if (k == 2) Inf, stats::rnorm(n - (k == 2))),
          normal = stats::rnorm(n))
  }
  samples <- coda::mcmc.list(coda::mcmc(chain(1)), coda::mcmc(chain(2)))
  statistics <- Quenmark:::convergence_statistics(samples, numeric(0))
  # The 95% quantile is the largest draw: the tail ESS is not defined.
  expect_true(all(is.na(statistics[c("mixed", "apart", "count"), "ess_tail"])))
  expect_true(all(is.finite(statistics[c("mixed", "count"), "ess_bulk"])))
  problems <- Quenmark:::convergence_problems(samples, statistics)
  expect_setequal(Quenmark:::unconverged_quantities(problems), c("apart", "stuck"))
  expect_identical(problems$not_finite, "broken")
  message <- Quenmark:::convergence_message(problems)
  expect_match(message, "R-hat above 1.01: apart (", fixed = TRUE)
  # The first line is the advice; the others name the quantities. A
  # constant of the model is named as never moving, as it always was.
  named <- strsplit(message, "\n", fixed = TRUE)[[1]][-1]
  expect_no_match(named, "mixed|count|normal|broken")
})

test_that("a frozen node is named with its value in each chain", {
  # b and mu hold each other in place: b = 1 keeps mu near 10, and mu near
  # 10 keeps b at 1; b = 0 and mu near 0 likewise.
  stuck <- "
    model {
      b ~ dbern(0.5)
      mu ~ dnorm(10 * b, 100)
      for (i in 1:3) { y[i] ~ dnorm(mu, 0.0001) }
    }"
  inits <- function(chain) list(b = chain - 1, mu = 10 * (chain - 1))
  expect_warning(
    fit <- fit_quietly(stuck, list(y = c(4, 5, 6)), monitor = c("b", "mu"), inits = inits,
                       n.chains = 2, n.adapt = 0, n.burnin = 0, n.iter = 200, seed = 1),
    "never moved in a chain: b (chain 1 at 0, chain 2 at 1)", fixed = TRUE)
  expect_gt(summary(fit)$quantities["mu", "Rhat"], 1.5)
})

test_that("a quantity that holds one value in every chain is not taken for a stuck chain", {
  # A constant far from 0, a monitored data node, and an indicator whose
  # posterior all but excludes 0 (probability 1 - 8e-7 of 1).
  model <- "model { a <- 2.239e28
                    mu ~ dnorm(0, 1)
                    y ~ dnorm(mu, 1)
                    g ~ dbern(ilogit(14))
                    yg ~ dnorm(mu + g, 1) }"
  expect_no_warning(
    fit <- fit_quietly(model, list(y = 0.5, yg = 1), monitor = c("a", "mu", "y", "g"),
                       n.chains = 2, n.adapt = 0, n.burnin = 0, n.iter = 400, seed = 2))
  expect_identical(sort(unique(Quenmark:::frozen_quantities(fit$samples)$quantity)),
                   c("a", "g", "y"))
  # Stuck in one chain only, a quantity is named.
  problems <- Quenmark:::convergence_problems(fit$samples)
  problems$frozen <- problems$frozen[-1, ]
  expect_match(Quenmark:::convergence_message(problems), "never moved in a chain: a (chain 2",
               fixed = TRUE)
})

test_that("a constant far from 0 prints with a note, not an error", {
  model <- "model { a <- 2.239e28
                    mu ~ dnorm(0, 1) }"
  fit <- fit_quietly(model, list(), monitor = c("a", "mu"), n.chains = 2, n.adapt = 0,
                     n.burnin = 0, n.iter = 400, seed = 2)
  printed <- capture.output(print(fit))
  s <- summary(fit)$quantities
  expect_identical(unlist(s["a", c("mean", "sd", "MCSE")], use.names = FALSE), c(2.239e28, 0, 0))
  expect_true(is.na(s["a", "Rhat"]) && is.finite(s["mu", "Rhat"]))
  expect_true(any(grepl("^a +2\\.239e\\+28 +0 ", printed)))
  expect_true(any(grepl("cannot be estimated.*: a $", printed)))
  # Estimates to four significant digits, R-hat to three decimals, ESS whole.
  row <- strsplit(trimws(grep("^mu ", printed, value = TRUE)), " +")[[1]]
  expect_match(row[2:6], "^-?[0-9]\\.?[0-9]*(e[-+][0-9]+)?$")
  values <- as.numeric(row[2:6])
  expect_identical(values, signif(values, 4))
  expect_no_match(row[2:6], "\\.[0-9]*0$")
  expect_match(row[7], "^[0-9]\\.[0-9]{3}$")
  expect_match(row[8:9], "^[0-9]+$")
})

test_that("readout probabilities come with the draws, and a readout-only fit converts", {
  skip_if_not_installed("posterior")
  spike <- "
    model {
      for (j in 1:3) {
        g[j] ~ dcat(p)
        y[j] ~ dnorm(g[j], 1)
      }
      b ~ dbern(0.3)
      yb ~ dnorm(2 * b, 1)
      mu ~ dnorm(0, 1)
    }"
  data <- list(p = c(0.2, 0.5, 0.3), y = c(1.1, 2.9, 2.2), yb = 1.4)
  fit <- suppressWarnings(fit_quietly(spike, data, monitor = "mu", readout = c("g", "b"),
                                      n.chains = 2, n.adapt = 0, n.burnin = 0, n.iter = 200,
                                      seed = 6))
  draws <- posterior::as_draws(fit)
  probabilities <- c(paste0("P(g[", rep(1:3, each = 3), "]=", 1:3, ")"), "P(b=1)")
  expect_identical(posterior::variables(draws), c("mu", probabilities))
  readouts <- summary(fit)$readouts
  expect_equal(unname(colMeans(posterior::as_draws_matrix(draws)[, probabilities])),
               readouts$probability, tolerance = 1e-14)
  expect_identical(coda::as.mcmc.list(fit, readouts = FALSE), fit$samples)
  # Each conditional distribution sums to 1 in every iteration.
  m <- as.matrix(coda::as.mcmc.list(fit))
  expect_equal(rowSums(m[, c("P(g[2]=1)", "P(g[2]=2)", "P(g[2]=3)")]), rep(1, 400))

  only <- suppressWarnings(fit_quietly(spike, data, readout = "b", n.chains = 2, n.adapt = 0,
                                       n.burnin = 0, n.iter = 50, seed = 6))
  converted <- coda::as.mcmc.list(only)
  expect_identical(coda::varnames(converted), "P(b=1)")
  expect_identical(coda::nchain(converted), 2L)
  expect_identical(dim(posterior::as_draws(only)), c(50L, 2L, 1L))
  expect_error(coda::as.mcmc.list(only, readouts = FALSE), "recorded nothing")
})

test_that("monitor wildcards, plot(pars =) and plots on a file device", {
  model <- "
    model {
      for (j in 1:3) { beta[j] ~ dnorm(0, 1) }
      beta0 ~ dnorm(0, 1)
      sigma ~ dunif(0, 1)
    }"
  fit <- suppressWarnings(fit_quietly(model, list(), monitor = c("beta*", "s?gma"),
                                      n.chains = 2, n.adapt = 0, n.burnin = 0, n.iter = 20,
                                      seed = 1))
  expect_identical(coda::varnames(fit$samples),
                   c("beta[1]", "beta[2]", "beta[3]", "beta0", "sigma"))
  expect_error(fit_quietly(model, list(), monitor = "gamma*", n.iter = 5),
               "'gamma\\*' matches no variable")

  # Every quantity ends up in the one file a png device writes to.
  directory <- tempfile()
  dir.create(directory)
  grDevices::png(file.path(directory, "page%02d.png"), width = 900, height = 900)
  plot(fit)
  grDevices::dev.off()
  expect_length(list.files(directory), 1L)
  pdf_file <- tempfile(fileext = ".pdf")
  grDevices::pdf(pdf_file)
  plot(fit, pars = c("^beta\\[[12]\\]$", "^sig"))
  grDevices::dev.off()
  expect_gt(file.size(pdf_file), 0)
  expect_error(plot(fit, pars = "^nothing$"), "no monitored quantity matches")
})

test_that("a quiet run prints nothing, and an error of every chain is told once", {
  adaptive <- "model { mu ~ dunif(-5, 5)
                       for (i in 1:n) { y[i] ~ dnorm(mu, 1) } }"
  printed <- capture.output(fit <- suppressWarnings(
    fit_quietly(adaptive, normal_data, monitor = "mu", n.chains = 2, n.adapt = 5,
                n.burnin = 10, n.iter = 10, seed = 1)))
  expect_identical(printed, character(0))
  error <- tryCatch(fit_quietly("model { mu ~ dnorm(0, 1)
                                          for (i in 1:n) { y[i] ~ dnorm(mu, 1) } }",
                                 list(y = 1:3), monitor = "mu", n.chains = 3, n.iter = 5),
                    error = conditionMessage)
  expect_match(error, "^chains 1, 2, 3: ")
  expect_identical(lengths(regmatches(error, gregexpr("Unknown variable n", error))), 1L)
})

test_that("the declarations report gives the reason a block marker was ignored", {
  # theta's only partner in block 2 is gated; kappa's block number is not
  # whole; both markers make JAGS slice theta and kappa, which would be
  # conjugate without them.
  model <- "
    model {
      kappa ~ dnorm(0, 1)
      yk ~ dnorm(kappa, 1)
      zk ~ dqm_block(kappa, 1.5)
      theta ~ dnorm(0, 1)
      beta ~ dnorm(0, 1)
      g ~ dbern(0.5)
      zg ~ dqm_gate(beta, g)
      zt ~ dqm_block(theta, 2)
      zb ~ dqm_block(beta, 2)
      yt ~ dnorm(theta + g * beta, 1)
    }"
  data <- list(yk = 0.3, zk = 0, zg = 0, zt = 0, zb = 0, yt = 1)
  fit <- suppressWarnings(fit_quietly(model, data, monitor = "theta", n.chains = 1,
                                      n.adapt = 10, n.burnin = 0, n.iter = 10, seed = 1))
  d <- fit$declarations
  reason <- function(node) d$reason[d$node == node & d$declaration == "dqm_block"]
  expect_match(reason("kappa"), "the block number 1.5 is not a whole number", fixed = TRUE)
  expect_no_match(reason("kappa"), "block of one")
  expect_match(reason("theta"), "a block of one: its only partner beta (a gate) cannot join it",
               fixed = TRUE)
  expect_no_match(reason("theta"), "not a scalar")
  expect_match(reason("beta"), "the node also has a gate")
  for (node in c("kappa", "theta")) {
    expect_match(reason(node), "child of the node, may be why JAGS chose base::RealSlicer",
                 fixed = TRUE)
  }
  # Without the markers JAGS would have chosen a conjugate sampler.
  plain <- rjags::jags.model(textConnection("model { kappa ~ dnorm(0, 1)
                                                     yk ~ dnorm(kappa, 1) }"),
                             data = list(yk = 0.3), quiet = TRUE, n.adapt = 0)
  expect_identical(names(rjags::list.samplers(plain)), "bugs::ConjugateNormal")
})

test_that("the declarations report reads the compiled model, whatever its layout", {
  # JAGS reads two statements on one line without ';', and a statement after
  # a loop's closing brace; R's parser reads neither. The gate on 2 * beta
  # marks an expression, not beta; the one on yk marks data.
  model <- "
    model {
      theta ~ dnorm(0, 1) beta ~ dnorm(0, 1)
      for (i in 1:2) { y[i] ~ dnorm(theta + g * beta, 1) } zt ~ dqm_block(theta, 1)
      zb ~ dqm_block(beta, 1) g ~ dbern(0.5)
      zk ~ dqm_block(kappa, 1.5) kappa ~ dnorm(0, 1) yk ~ dnorm(kappa, 1)
      ze ~ dqm_gate(2 * beta, g) zo ~ dqm_gate(yk, g)
    }"
  data <- list(y = c(0.3, 0.8), zt = 0, zb = 0, zk = 0, yk = 0.1, ze = 0, zo = 0)
  fit <- suppressWarnings(fit_quietly(model, data, monitor = "theta", n.chains = 1,
                                      n.adapt = 10, n.burnin = 0, n.iter = 10, seed = 1))
  d <- fit$declarations
  expect_setequal(d$node[d$status == "taken"], c("theta", "beta"))
  expect_match(d$reason[d$node == "kappa"], "the block number 1.5 is not a whole number",
               fixed = TRUE)
  expect_match(d$reason[d$node == "yk"], "the target is observed", fixed = TRUE)
  gate <- d[d$declaration == "dqm_gate" & d$node != "yk", ]
  expect_identical(gate$status, "ignored")
  expect_match(gate$reason, "the target is an expression, not a node", fixed = TRUE)
  expect_no_match(gate$reason, "sees the target")
})
