# The runner: chains compiled and run in PSOCK workers or in this process,
# end to end through the installed package and JAGS.

# Known-precision normal mean with a normal prior: the posterior is normal
# with precision n + tau0 and mean sum(y) / (n + tau0).
conjugate_model <- "
  model {
    mu ~ dnorm(0, tau0)
    for (i in 1:n) { y[i] ~ dnorm(mu, 1) }
  }"
conjugate_data <- list(y = c(1.3, 0.2, 2.1, 0.9, 1.7, 0.4, 1.1), n = 7, tau0 = 0.01)

# Independent 0/1 nodes, each seen through its own observation and nothing
# else random: each full conditional is that node's posterior,
# p y-density at 2 against (1 - p) y-density at 0.
spike_model <- "
  model {
    for (j in 1:3) {
      b[j] ~ dbern(p[j])
      y[j] ~ dnorm(2 * b[j], 1)
    }
    s ~ dnorm(0, 1)
  }"
spike_data <- list(p = c(0.3, 0.5, 0.9), y = c(1.5, -0.4, 0.2))
spike_posterior <- with(spike_data, {
  on <- p * stats::dnorm(y, 2, 1)
  on / (on + (1 - p) * stats::dnorm(y, 0, 1))
})

gated_model <- "
  model {
    for (j in 1:2) {
      g[j] ~ dbern(0.5)
      beta[j] ~ dnorm(0, 1)
      zero[j] ~ dqm_gate(beta[j], g[j])
    }
    theta ~ dnorm(0, 1)
    z ~ dqm_block(theta, 4)
    for (i in 1:10) { y[i] ~ dnorm(g[1] * beta[1] * x[i] + g[2] * beta[2] + theta, 1) }
  }"
gated_data <- list(x = c(-1.2, 0.3, 0.8, -0.5, 1.9, 0.1, -0.7, 1.1, 0.6, -1.4),
                   y = c(-1.0, 0.9, 1.3, -0.2, 2.4, 0.4, -0.9, 1.8, 0.5, -1.1),
                   zero = c(0, 0), z = 0)

test_that("the same seed gives the same draws on a cluster and in this process", {
  cl <- socket_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  run <- function(cluster, seed) {
    qm_jags(spike_model, spike_data, monitor = c("b", "s"), n.chains = 2, n.adapt = 0,
            n.burnin = 10, n.iter = 200, readout = "b", cluster = cluster, seed = seed,
            quiet = TRUE)
  }
  parallel_fit <- run(cl, 11)
  sequential_fit <- run(FALSE, 11)
  expect_identical(parallel_fit$samples, sequential_fit$samples)
  expect_identical(parallel_fit$readouts, sequential_fit$readouts)
  # The chains are distinct streams, and another seed gives other draws.
  s <- parallel_fit$samples
  expect_false(identical(as.vector(s[[1]][, "s"]), as.vector(s[[2]][, "s"])))
  expect_false(identical(as.vector(run(FALSE, 12)$samples[[1]][, "s"]),
                         as.vector(s[[1]][, "s"])))
  # The caller's generator is left where it was.
  set.seed(5)
  expected <- stats::runif(1)
  set.seed(5)
  run(FALSE, 11)
  expect_identical(stats::runif(1), expected)
})

test_that("more chains than workers: a line as each chain finishes, and the same draws", {
  cl <- socket_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  run <- function(cluster) {
    qm_jags(conjugate_model, conjugate_data, monitor = "mu", n.chains = 3, n.adapt = 0,
            n.burnin = 0, n.iter = 100, cluster = cluster, seed = 21, quiet = cluster_quiet)
  }
  cluster_quiet <- FALSE
  lines <- character(0)
  parallel_fit <- withCallingHandlers(run(cl), message = function(m) {
    lines <<- c(lines, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  finished <- grep("^chain [1-3] finished in [0-9.]+ s \\([1-3] of 3\\)", lines, value = TRUE)
  expect_setequal(sub(" finished.*", "", finished), paste("chain", 1:3))
  expect_setequal(sub(".*\\(([1-3]) of 3\\)\n?$", "\\1", finished), as.character(1:3))
  cluster_quiet <- TRUE
  expect_identical(parallel_fit$samples, run(FALSE)$samples)
})

test_that("a conjugate posterior mean is found within its Monte Carlo error", {
  fit <- qm_jags(conjugate_model, conjugate_data, monitor = "mu", n.chains = 3,
                 n.adapt = 100, n.burnin = 200, n.iter = 2000, cluster = FALSE, seed = 3,
                 quiet = TRUE)
  precision <- conjugate_data$n + conjugate_data$tau0
  table <- summary(fit)$quantities
  expect_identical(dim(as.matrix(fit$samples)), c(6000L, 1L))
  expect_lt(abs(table["mu", "mean"] - sum(conjugate_data$y) / precision),
            4 * table["mu", "MCSE"])
  expect_lt(abs(table["mu", "sd"] / (1 / sqrt(precision)) - 1), 0.1)
  expect_lt(table["mu", "Rhat"], 1.1)
})

test_that("readouts come back under the node's element names and agree with the indicators", {
  fit <- qm_jags(spike_model, spike_data, monitor = "s", n.chains = 2, n.adapt = 0,
                 n.burnin = 0, n.iter = 1500, thin = 3, readout = "b", cluster = FALSE,
                 seed = 8, quiet = TRUE)
  expect_identical(names(fit$readouts), c("b[1]", "b[2]", "b[3]"))
  expect_identical(unname(dim(fit$readouts[["b[2]"]])), c(500L, 2L, 2L))
  table <- summary(fit)$readouts
  expect_identical(rownames(table), c("b[1]", "b[2]", "b[3]"))
  # Each conditional is the exact posterior, so the readout is exact too.
  expect_lt(max(abs(table$probability - spike_posterior)), 1e-12)
  expect_lt(max(abs(table$indicator - table$probability) / table$indicator_mcse), 4)
  expect_true(all(table$mcse < 1e-12))
  # The declarations come in the model's order, not in JAGS's.
  expect_identical(fit$declarations$node, c("b[1]", "b[2]", "b[3]"))
})

test_that("a probability that barely moves off 1 gets a small, finite MCSE and no R-hat", {
  # b = 1 explains y so well that its conditional probability stays within
  # about 1e-8 of 1: coda's spectral estimate of the ESS collapses to 0 on
  # such a series, and gelman.diag's correction inflates its R-hat.
  fit <- qm_jags("model { mu ~ dnorm(0, 1)
                          b ~ dbern(0.5)
                          y ~ dnorm(mu + 9 * b, 1) }",
                 list(y = 9), inits = list(b = 1, mu = 0), monitor = "mu", readout = "b",
                 n.chains = 2, n.adapt = 0, n.burnin = 100, n.iter = 1000, cluster = FALSE,
                 seed = 1, quiet = TRUE)
  row <- summary(fit)$readouts["b", ]
  expect_gt(row$probability, 1 - 1e-6)
  expect_true(is.finite(row$mcse) && row$mcse < 1e-6)
  expect_true(is.na(row$Rhat))
})

test_that("the readouts' R-hat is Gelman and Rubin's uncorrected ratio", {
  skip_if_not_installed("posterior")
  set.seed(12)
  series <- matrix(stats::rnorm(4 * 2000), 2000, 4)
  series[, 3] <- series[, 3] + 0.8
  expect_gt(Quenmark:::uncorrected_rhat(series), 1.05)
  expect_equal(Quenmark:::uncorrected_rhat(series),
               posterior::rhat_basic(series, split = FALSE), tolerance = 1e-12)
})

test_that("a model error in a worker reaches the caller with the chain, and no worker remains", {
  # Chain 2 starts outside its prior's support.
  inits <- list(list(mu = 0), list(mu = -1))
  model <- "model { mu ~ dunif(0, 1)
                    y ~ dnorm(mu, 1) }"
  cl <- socket_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  expect_error(qm_jags(model, list(y = 0.3), inits, monitor = "mu", n.chains = 2,
                       cluster = cl, quiet = TRUE),
               "^chain 2: .*mu")
  # A cluster of the caller's stays usable.
  expect_length(unlist(parallel::clusterCall(cl, Sys.getpid)), 2L)

  skip_if_not(dir.exists("/proc/self"), "no /proc to look for processes")
  token <- paste0("quenmark_runner_", Sys.getpid(), "_", sample.int(1e9, 1))
  Sys.setenv(QUENMARK_RUNNER_TOKEN = token)
  on.exit(Sys.unsetenv("QUENMARK_RUNNER_TOKEN"), add = TRUE)
  expect_error(qm_jags("model { y ~ dnorm(mu, 1) }", list(y = 0.3), monitor = "mu",
                       n.chains = 2, quiet = TRUE),
               "^chains 1, 2: .*mu")
  expect_error(qm_jags("model { mu ~ dnorm(0, 1) y ~ dnorm(mu) }", list(y = 0.3),
                       monitor = "mu", n.chains = 2, quiet = TRUE),
               "^chains 1, 2: .*Incorrect number of parameters in distribution dnorm")
  # Workers stop once told to; give them a moment.
  deadline <- Sys.time() + 10
  while (length(processes_with(token)) > 0L && Sys.time() < deadline) Sys.sleep(0.1)
  expect_length(processes_with(token), 0L)
})

test_that("an interrupt ends the runner's own workers, even in the middle of a chain", {
  skip_if_not(dir.exists("/proc/self") && nzchar(Sys.which("pgrep")),
              "no /proc or pgrep to look for processes")
  # Under a preloaded sanitizer run time every process the watcher starts
  # is slowed down, and the timing the test relies on is lost.
  skip_if(nzchar(Sys.getenv("ASAN_OPTIONS")), "sanitizer build")
  # The interrupt goes to a child R process once its two workers are up; it
  # reports the workers still alive two seconds later. Its chains would run
  # for minutes.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "library(Quenmark)",
    "token <- paste0('quenmark_interrupt_', Sys.getpid())",
    "Sys.setenv(QUENMARK_RUNNER_TOKEN = token)",
    "holders <- function() {",
    "  pids <- suppressWarnings(as.integer(basename(Sys.glob('/proc/[0-9]*'))))",
    "  pids <- setdiff(pids[!is.na(pids)], Sys.getpid())",
    "  pids[vapply(pids, function(pid) {",
    "    e <- tryCatch(suppressWarnings(readBin(file.path('/proc', pid, 'environ'), 'raw', 1e6)),",
    "                  error = function(e) raw(0))",
    "    length(e) > 0L && grepl(token, rawToChar(e[e != as.raw(0)]), fixed = TRUE)",
    "  }, TRUE)]",
    "}",
    "watch <- paste0('for i in $(seq 300); do sleep 0.2; ',",
    "  'kill -0 ', Sys.getpid(), ' || exit; ',",
    "  'n=$(for p in $(pgrep -f workRSOCK); do grep -l ', token, ' /proc/$p/environ; done ',",
    "  '2>/dev/null | wc -l); if [ $n -ge 2 ]; then sleep 2; kill -INT ', Sys.getpid(), '; ',",
    "  'exit; fi; done')",
    "# The watcher must not hold this process's output open after it ends.",
    "system(paste('(', watch, ') >/dev/null 2>&1'), wait = FALSE)",
    "outcome <- tryCatch(qm_jags('model { mu ~ dnorm(0, 0.01)",
    "  for (i in 1:5) { y[i] ~ dt(mu, 1, 3) } }', list(y = c(1, 2, 3, 2, 1)), monitor = 'mu',",
    "  n.chains = 2, n.iter = 1e8, seed = 1, quiet = TRUE),",
    "  interrupt = function(e) 'interrupted')",
    "Sys.unsetenv('QUENMARK_RUNNER_TOKEN')",
    "Sys.sleep(2)",
    "cat(if (identical(outcome, 'interrupted')) 'interrupted' else 'ran through',",
    "    length(holders()), 'left\\n')"), script)
  output <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE)
  expect_identical(utils::tail(output, 1), "interrupted 0 left")
})

test_that("summaries hold the columns, and the fit converts and plots", {
  # The two pairs share y: drawn one pair at a time here, by the pair sampler.
  rjags::set.factory("Quenmark::CollapsedSelection", "sampler", FALSE)
  on.exit(rjags::set.factory("Quenmark::CollapsedSelection", "sampler", TRUE), add = TRUE)
  fit <- unconverged_ok(
    qm_jags(gated_model, gated_data, monitor = c("beta", "theta"), n.chains = 2,
            n.adapt = 100, n.burnin = 100, n.iter = 300, readout = "g",
            cluster = FALSE, seed = 2, quiet = TRUE))
  s <- summary(fit)
  expect_identical(colnames(s$quantities),
                   c("mean", "sd", "2.5%", "50%", "97.5%", "Rhat", "ESS_bulk", "ESS_tail",
                     "MCSE"))
  expect_identical(rownames(s$quantities), c("beta[1]", "beta[2]", "theta"))
  expect_identical(colnames(s$readouts),
                   c("probability", "mcse", "Rhat", "indicator", "indicator_mcse", "estimator"))
  # Each g[j] is drawn with beta[j] integrated out.
  expect_identical(s$readouts$estimator, c("collapsed", "collapsed"))
  printed <- capture.output(print(fit))
  expect_true(any(grepl("Rhat", printed)) && any(grepl("g[2]", printed, fixed = TRUE)))
  expect_identical(coda::as.mcmc.list(fit, readouts = FALSE), fit$samples)
  if (requireNamespace("posterior", quietly = TRUE)) {
    draws <- posterior::as_draws(fit)
    expect_s3_class(draws, "draws_array")
    expect_identical(dim(draws), c(300L, 2L, 5L))
    expect_identical(as.vector(draws[, 2, "theta"]), as.vector(fit$samples[[2]][, "theta"]))
  }
  expect_identical(rownames(fit$timings$chains), c("chain 1", "chain 2"))
  expect_true(all(fit$timings$chains >= 0) && fit$timings$total > 0)
  expect_true("Quenmark::CollapsedGate" %in% names(fit$samplers))

  png_file <- tempfile(fileext = ".png")
  grDevices::png(png_file)
  plot(fit)
  grDevices::dev.off()
  expect_gt(file.size(png_file), 0)
})

test_that("the declarations report names the samplers taken and the markers ignored", {
  # A second gate on beta[1] voids both; kappa's activity is computed from
  # kappa itself; yl sees lambda whatever g[2] says.
  model <- sub("theta ~", paste("second ~ dqm_gate(beta[1], g[2])",
                                "kappa ~ dnorm(0, 1)", "on <- step(kappa)",
                                "third ~ dqm_gate(kappa, on)",
                                "lambda ~ dnorm(0, 1)", "fourth ~ dqm_gate(lambda, g[2])",
                                "yl ~ dnorm(lambda, 1)", "theta ~", sep = "\n    "),
               gated_model, fixed = TRUE)
  data <- c(gated_data, second = 0, third = 0, fourth = 0, yl = 0.2)
  expect_message(
    fit <- unconverged_ok(qm_jags(model, data, monitor = "theta", n.chains = 1,
                                  n.adapt = 200, n.burnin = 0, n.iter = 10,
                                  cluster = FALSE, seed = 1)),
    "Quenmark::GatedSlice: beta\\[2\\]")
  d <- fit$declarations
  # g[2] also names the gates on beta[1] and lambda (invalid as they are), so
  # beta[2] is not drawn jointly with it, and the report says why.
  expect_match(d$reason[d$node == "beta[2]"], "the activity gates another target as well")
  ignored <- d[d$status == "ignored", ]
  expect_identical(sort(paste(ignored$declaration, ignored$node)),
                   c("dqm_block theta", "dqm_gate beta[1]", "dqm_gate beta[1]",
                     "dqm_gate kappa", "dqm_gate lambda"))
  expect_match(ignored$reason[ignored$node == "theta"], "a block of one")
  expect_match(ignored$reason[ignored$node == "beta[1]"], "two gates on one node")
  expect_match(ignored$reason[ignored$node == "kappa"], "the activity depends on the target")
  expect_match(ignored$reason[ignored$node == "lambda"],
               "sees the target while the activity is 0 (yl depends on it)", fixed = TRUE)
  expect_no_match(ignored$reason[ignored$node == "beta[1]"], "activity")
  # Once per model: the same report is not repeated.
  expect_silent(suppressWarnings(
    qm_jags(model, data, monitor = "theta", n.chains = 1, n.adapt = 200, n.burnin = 0,
            n.iter = 10, cluster = FALSE, seed = 1)))
})

test_that("the LKJ helpers read a fit", {
  fit <- unconverged_ok(
    qm_jags("model { u ~ dqm_lkj_cpc(alpha) }", list(alpha = lkj_alpha(3, 2)),
            monitor = "u", n.chains = 2, n.adapt = 0, n.burnin = 0, n.iter = 50,
            cluster = FALSE, seed = 4, quiet = TRUE))
  expect_identical(lkj_mean_corr(fit), lkj_mean_corr(fit$samples))
  expect_identical(dim(lkj_corr(fit)), c(100L, 3L, 3L))
})

test_that("bad arguments stop with a clear message", {
  cases <- list(
    list(args = list(monitor = character(0)), message = "nothing to record"),
    list(args = list(thin = 10, n.iter = 5), message = "'thin' must be at most"),
    list(args = list(n.chains = 0), message = "'n.chains' must be a whole number"),
    list(args = list(readout = "nope"), message = "readout node 'nope'"),
    list(args = list(readout = "y"), message = "readout node 'y'"),
    list(args = list(cluster = "x"), message = "'cluster' must be"),
    list(args = list(inits = list(list(), list(), list())), message = "3 lists for 2 chains"),
    list(args = list(model = "/no/such/file.bug"), message = "no model file"),
    list(args = list(data = list(1)), message = "'data' must be a named list"))
  for (case in cases) {
    args <- list(model = conjugate_model, data = conjugate_data, monitor = "mu",
                 n.chains = 2, cluster = FALSE, quiet = TRUE)
    args[names(case$args)] <- case$args
    expect_error(do.call(qm_jags, args), case$message, fixed = TRUE)
  }
})
