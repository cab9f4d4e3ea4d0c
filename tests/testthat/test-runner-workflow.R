# The work around a fit: extending it, deviance and model comparison,
# dispersed starts, progress, and a caller's cluster after an interrupt or a
# lost worker.

# A t likelihood: the mean gets JAGS's slice sampler, which adapts its
# width, so that a continuation that lost the adapted width would show.
t_model <- "
  model {
    mu ~ dnorm(0, 0.01)
    for (i in 1:n) { y[i] ~ dt(mu, 1, 3) }
  }"
t_data <- list(y = c(1.1, 2.3, 2.9, 1.8, 0.7, 1.4), n = 6)

# Known-precision normal mean with a normal prior: the posterior of mu is
# normal with precision n + tau0 and mean sum(y) / (n + tau0).
normal_model <- "
  model {
    mu ~ dnorm(0, tau0)
    for (i in 1:n) { y[i] ~ dnorm(mu, 1) }
  }"
normal_data <- list(y = c(1.3, 0.2, 2.1, 0.9, 1.7, 0.4, 1.1), n = 7, tau0 = 0.01)

# One 2-worker cluster serves the tests that need a working one; it is
# stopped at the end of the file.
shared <- new.env()
shared_cluster <- function() {
  if (is.null(shared$cluster)) shared$cluster <- socket_cluster(2)
  shared$cluster
}

# The messages of an expression, which are not shown.
messages_of <- function(expr) {
  lines <- character(0)
  withCallingHandlers(expr, message = function(m) {
    lines <<- c(lines, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  lines
}

test_that("a fit extended by update() equals one longer run, in this process and on a cluster", {
  cl <- shared_cluster()
  model <- paste0(sub("\\}[[:space:]]*$", "", t_model),
                  "  b ~ dbern(0.4)\n  z ~ dnorm(2 * b, 1)\n}")
  data <- c(t_data, z = 1.2)
  run <- function(cluster, n.iter) {
    unconverged_ok(
      qm_jags(model, data, monitor = c("mu", "deviance"), readout = "b", loglik = "y",
              n.chains = 3, n.adapt = 100, n.burnin = 20, n.iter = n.iter, thin = 2,
              cluster = cluster, seed = 31, quiet = TRUE))
  }
  single <- run(FALSE, 300)
  for (cluster in list(FALSE, cl)) {
    extended <- unconverged_ok(update(update(run(cluster, 100), 120, quiet = TRUE), 80,
                                      quiet = TRUE))
    expect_identical(extended$samples, single$samples)
    expect_identical(extended$readouts, single$readouts)
    expect_identical(extended$loglik, single$loglik)
    expect_identical(coda::niter(extended$samples), 150L)
    expect_identical(stats::end(extended$samples), stats::end(single$samples))
    s <- summary(extended)
    expect_setequal(rownames(s$quantities), c("mu", "deviance"))
  }
  # Extending an older fit again starts from that fit's end, not from where a
  # later extension left its chains.
  first <- run(cl, 100)
  invisible(unconverged_ok(update(first, 200, quiet = TRUE)))
  said <- messages_of(again <- update(first, 200))
  expect_match(said, "chains 1, 2, 3: the compiled model was gone", all = FALSE)
  expect_identical(window(again$samples, end = stats::end(first$samples)), first$samples)
  expect_identical(coda::niter(again$samples), 150L)
})

test_that("without the compiled chains, a fit goes on from the state it kept", {
  # The runner's own cluster is gone after the fit. Without adaptation the
  # kept state gives exactly the longer run; with it the samplers adapt again.
  run <- function(cluster, n.iter, n.adapt) {
    unconverged_ok(
      qm_jags(t_model, t_data, monitor = "mu", n.chains = 2, n.adapt = n.adapt, n.burnin = 0,
              n.iter = n.iter, cluster = cluster, seed = 5, quiet = TRUE))
  }
  extended <- unconverged_ok(update(run(NULL, 100, 0), 100, cluster = FALSE, quiet = TRUE))
  expect_identical(extended$samples, run(FALSE, 200, 0)$samples)
  expect_true(all(extended$chains$resumed))
  # A fit read back in a new session, whose compiled chains are gone.
  saved <- tempfile(fileext = ".rds")
  on.exit(unlink(saved), add = TRUE)
  saveRDS(run(FALSE, 100, 100), saved)
  live <- Quenmark:::live_chains
  rm(list = ls(live, all.names = TRUE), envir = live)
  said <- messages_of(extended <- update(readRDS(saved), 100, cluster = FALSE))
  expect_match(said, "adapting again for 100 unrecorded iterations", all = FALSE)
  single <- run(FALSE, 200, 100)
  expect_identical(extended$samples[[1]][1:100, ], single$samples[[1]][1:100, ])
  expect_false(identical(extended$samples, single$samples))
})

test_that("qm_autorun() extends until the diagnostics pass, or warns when its budget runs out", {
  skip_if_not_installed("posterior")
  fit <- unconverged_ok(
    qm_jags(normal_model, normal_data, monitor = "mu", n.chains = 2, n.adapt = 0,
            n.burnin = 0, n.iter = 40, cluster = FALSE, seed = 9, quiet = TRUE))
  expect_warning(short <- qm_autorun(fit, max.iter = 30, quiet = TRUE),
                 "budget ran out.*not yet converged: mu")
  expect_identical(coda::niter(short$samples), 70L)
  done <- qm_autorun(fit, quiet = TRUE)
  draws <- posterior::as_draws_array(done$samples)
  expect_lte(posterior::rhat(draws[, , "mu"]), 1.01)
  expect_gte(posterior::ess_bulk(draws[, , "mu"]), 200)
  expect_gte(posterior::ess_tail(draws[, , "mu"]), 200)
  # It doubles the run: 40, 80, 160, ...
  expect_true(log2(coda::niter(done$samples) / 40) %% 1 == 0)
  expect_identical(qm_autorun(done, quiet = TRUE), done)
})

test_that("qm_autorun() ends on a 0/1 quantity, whose tail ESS is not defined", {
  # b is 1 in about 70% of the draws: the indicator of its upper tail is
  # constant, so its tail ESS is NA however long the chains run.
  model <- "model { b ~ dbern(0.5)
                    y ~ dnorm(2 * b, 1)
                    s ~ dnorm(0, 1) }"
  fit <- unconverged_ok(
    qm_jags(model, list(y = 1.5), monitor = c("b", "s"), n.chains = 2, n.adapt = 0,
            n.burnin = 0, n.iter = 100, cluster = FALSE, seed = 1, quiet = TRUE))
  expect_no_warning(done <- qm_autorun(fit, max.iter = 1e5, quiet = TRUE))
  expect_no_warning(Quenmark:::warn_convergence(done))
  s <- summary(done)$quantities
  expect_true(is.na(s["b", "ESS_tail"]))
  expect_lte(s["b", "Rhat"], 1.01)
  expect_gte(s["b", "ESS_bulk"], 200)
  expect_true(is.finite(s["s", "ESS_tail"]))
  printed <- capture.output(print(summary(done)))
  expect_match(printed, "ESS_tail is not defined .*: b $", all = FALSE)
})

test_that("iteration counts past the integer range are refused with the limit", {
  fit <- unconverged_ok(
    qm_jags(normal_model, normal_data, monitor = "mu", n.chains = 1, n.adapt = 10,
            n.burnin = 0, n.iter = 10, cluster = FALSE, seed = 1, quiet = TRUE))
  limit <- "at most 2147483647 (.Machine$integer.max"
  past <- "past 2147483647 iterations"
  cases <- list(
    list(call = quote(qm_jags(normal_model, normal_data, monitor = "mu", n.iter = 3e9)),
         message = paste("'n.iter' must be", limit)),
    list(call = quote(qm_jags(normal_model, normal_data, monitor = "mu", n.burnin = 3e9)),
         message = paste("'n.burnin' must be", limit)),
    list(call = quote(qm_jags(normal_model, normal_data, monitor = "mu", thin = 3e9)),
         message = paste("'thin' must be", limit)),
    list(call = quote(qm_jags(normal_model, normal_data, monitor = "mu", n.adapt = 3e9)),
         message = paste("'n.adapt' must be", limit)),
    list(call = quote(qm_jags(normal_model, normal_data, monitor = "mu", n.burnin = 2e9,
                              n.iter = 2e9)),
         message = paste("n.adapt + n.burnin + n.iter would take a chain", past)),
    list(call = quote(update(fit, n.iter = 3e9)), message = paste("'n.iter' must be", limit)),
    list(call = quote(update(fit, n.iter = .Machine$integer.max - 5)),
         message = paste("'n.iter' would take a chain", past)),
    list(call = quote(qm_autorun(fit, n.iter = 3e9)), message = paste("'n.iter' must be", limit)),
    list(call = quote(qm_dic(fit, n.iter = 3e9)), message = paste("'n.iter' must be", limit)),
    list(call = quote(qm_jags(normal_model, normal_data, monitor = "mu", seed = -3e9)),
         message = "'seed' must be NULL or one number of at most 2147483647 in size"))
  for (case in cases) {
    expect_error(eval(case$call), case$message, fixed = TRUE, label = deparse(case$call))
  }
})

test_that("the deviance is monitored on a 2-worker cluster and is JAGS's -2 log likelihood", {
  cl <- shared_cluster()
  fit <- unconverged_ok(
    qm_jags(normal_model, normal_data, monitor = c("mu", "deviance"), n.chains = 2,
            n.adapt = 0, n.burnin = 0, n.iter = 50, cluster = cl, seed = 2,
            modules = character(0), quiet = TRUE))
  expect_true("dic" %in% fit$job$modules)
  draws <- as.matrix(fit$samples)
  direct <- vapply(draws[, "mu"], function(mu) {
    -2 * sum(stats::dnorm(normal_data$y, mu, 1, log = TRUE))
  }, 0)
  expect_equal(unname(draws[, "deviance"]), unname(direct), tolerance = 1e-10)
  # The default modules are those of this session. glm is unloaded again, so
  # that it takes no nodes in the tests that follow.
  if (!"glm" %in% rjags::list.modules()) {
    withr::defer(suppressMessages(rjags::unload.module("glm")))
  }
  rjags::load.module("glm", quiet = TRUE)
  expect_true("glm" %in% Quenmark:::runner_modules(NULL, "mu"))
  expect_error(qm_jags(normal_model, normal_data, monitor = "mu", n.chains = 1,
                       modules = "no_such_module", cluster = FALSE, quiet = TRUE),
               "chain 1: the JAGS module 'no_such_module' could not be loaded")
})

test_that("DIC and pD of a normal model agree with a direct computation", {
  fit <- unconverged_ok(
    qm_jags(normal_model, normal_data, monitor = "mu", n.chains = 2, n.adapt = 0,
            n.burnin = 0, n.iter = 100, cluster = FALSE, seed = 4, quiet = TRUE))
  dic <- qm_dic(fit, n.iter = 4000)
  # Mean deviance n log(2 pi) + sum (y - m)^2 + n v and Plummer's pD, which
  # for a normal model with known variance is n v, v the posterior variance.
  n <- normal_data$n
  v <- 1 / (n + normal_data$tau0)
  m <- sum(normal_data$y) * v
  expect_equal(dic$deviance, n * log(2 * pi) + sum((normal_data$y - m)^2) + n * v,
               tolerance = 0.01)
  # pD averages (mu1 - mu2)^2 / 2 of two independent chains: relative sd
  # about 1 / sqrt(2000) per chain pair of 4000 draws; 4 sd allowed.
  expect_lt(abs(dic$pD / (n * v) - 1), 4 * sqrt(2 / 4000))
  expect_equal(dic$DIC, dic$deviance + dic$pD)
  expect_output(print(dic), "DIC:")
  one <- unconverged_ok(qm_jags(normal_model, normal_data, monitor = "mu", n.chains = 1,
                                n.iter = 10, cluster = FALSE, seed = 4, quiet = TRUE))
  expect_error(qm_dic(one), "two chains or more")
})

test_that("pointwise log densities match a direct computation, and LOO picks the true regression", {
  skip_if_not_installed("loo")
  set.seed(3)
  x <- seq(-1, 1, length.out = 30)
  y <- 0.5 + 1.5 * x + stats::rnorm(30, 0, 0.5)
  data <- list(x = x, y = y, n = 30)
  regression <- function(slope) sprintf("
    model {
      a ~ dnorm(0, 0.01)
      b ~ dnorm(0, 0.01)
      tau ~ dgamma(1, 0.1)   # y ~ dnorm(0, 1) in a comment is not a relation
      for (i in 1:n) {
        y[i] ~ dnorm(a + %s * x[i], tau)
      }
    }", slope)
  fit <- function(slope) {
    qm_jags(regression(slope), data, monitor = c("a", "b", "tau"), loglik = "y",
            n.chains = 2, n.adapt = 100, n.burnin = 200, n.iter = 1000, cluster = FALSE,
            seed = 7, quiet = TRUE)
  }
  true <- fit("b")
  intercept_only <- fit("0 * b")
  draws <- as.matrix(true$samples)
  direct <- t(vapply(seq_len(nrow(draws)), function(k) {
    stats::dnorm(y, draws[k, "a"] + draws[k, "b"] * x, 1 / sqrt(draws[k, "tau"]), log = TRUE)
  }, numeric(30)))
  recorded <- rbind(true$loglik[, 1, ], true$loglik[, 2, ])
  expect_identical(dimnames(true$loglik)$observation, paste0("y[", 1:30, "]"))
  expect_equal(unname(recorded), direct, tolerance = 1e-10)
  comparison <- loo::loo_compare(intercept_only, true)
  expect_identical(rownames(comparison)[1], "true")
  expect_gt(-comparison["intercept_only", "elpd_diff"],
            4 * comparison["intercept_only", "se_diff"])
  expect_s3_class(loo::waic(true), "waic")
  expect_error(loo::loo(unconverged_ok(
    qm_jags(normal_model, normal_data, monitor = "mu", n.chains = 1, n.iter = 10,
            cluster = FALSE, seed = 1, quiet = TRUE))),
               "recorded no pointwise log density")
})

test_that("pointwise log densities are refused where they would be wrong", {
  cases <- list(
    list(model = "model { mu ~ dnorm(0, 1)\n y ~ dnorm(mu, 1) T(0, ) }", data = list(y = 1),
         message = "truncated or censored"),
    list(model = normal_model, data = normal_data, node = "mu", message = "not in the data"),
    list(model = normal_model, data = c(normal_data, w = 1), node = "w",
         message = "no relation 'w ~ ...'"))
  for (case in cases) {
    expect_error(qm_jags(case$model, case$data, monitor = "mu", loglik = if (is.null(case$node)) "y" else case$node,
                         n.chains = 1, cluster = FALSE, quiet = TRUE),
                 case$message, fixed = TRUE)
  }
})

test_that("dispersed starts differ between chains and stay near the default where the prior is wide", {
  model <- "
    model {
      mu ~ dnorm(0, 1.0E-6)
      tau ~ dgamma(0.001, 0.001)
      p ~ dbeta(1, 1)
      k ~ dcat(w)
      q ~ ddirch(alpha)
      for (i in 1:n) { y[i] ~ dnorm(mu, tau) }
      s ~ dbin(p, 10)
    }"
  data <- list(y = c(2.1, 1.7, 2.6), n = 3, s = 4, w = c(0.2, 0.3, 0.5), alpha = c(1, 1, 1))
  inits <- Quenmark:::dispersed_inits(model, data, 4, seed = 1)
  values <- function(name) vapply(inits, function(i) i[[name]][1], 0)
  expect_identical(length(unique(values("mu"))), 4L)
  expect_true(all(abs(values("mu")) <= 10))
  expect_true(all(values("tau") >= 0.01 * (1 - 1e-12) & values("tau") <= 100 * (1 + 1e-12)))
  expect_true(all(values("p") > 0 & values("p") < 1))
  expect_true(all(values("k") %in% 1:3))
  expect_true(all(vapply(inits, function(i) abs(sum(i$q) - 1) < 1e-12 && all(i$q > 0), TRUE)))
  expect_identical(Quenmark:::dispersed_inits(model, data, 4, seed = 1), inits)
  fit <- qm_jags(model, data, inits = "dispersed", monitor = "mu", n.chains = 2, n.adapt = 0,
                 n.burnin = 0, n.iter = 5, cluster = FALSE, seed = 1, quiet = TRUE)
  expect_identical(fit$state[[1]]$k %in% 1:3, TRUE)
})

test_that("progress on a cluster reports the time to go and leaves the draws alone", {
  cl <- shared_cluster()
  old <- options(Quenmark.progress_after = 0)
  on.exit(options(old), add = TRUE)
  run <- function(quiet) {
    qm_jags(t_model, t_data, monitor = "mu", n.chains = 2, n.adapt = 100, n.burnin = 100,
            n.iter = 400, cluster = cl, seed = 8, quiet = quiet)
  }
  lines <- messages_of(shown <- run(FALSE))
  # The iterations of one chain, not of all chains together.
  work <- "done of 2 chains x 500 iterations (burn-in included)"
  expect_true(any(grepl(paste0("^ *[0-9]+% ", gsub("([()])", "\\\\\\1", work),
                              ", about [0-9]+ s to go"), lines)))
  expect_true(any(startsWith(lines, paste("100%", work))))
  expect_identical(shown$samples, run(TRUE)$samples)
})

test_that("a caller's cluster left busy by an interrupted call gives the right draws next time", {
  cl <- shared_cluster()
  run <- function() {
    unconverged_ok(
      qm_jags(t_model, t_data, monitor = "mu", n.chains = 3, n.adapt = 100, n.burnin = 10,
              n.iter = 100, cluster = cl, seed = 6, quiet = TRUE))
  }
  expected <- run()
  # What an interrupt leaves behind: calls sent to the workers whose results
  # were never read, one of them still running.
  send <- get("sendCall", envir = asNamespace("parallel"))
  send(cl[[1]], Sys.getpid, list(), tag = 1L)
  send(cl[[2]], Sys.sleep, list(1), tag = 2L)
  expect_identical(run()$samples, expected$samples)
  expect_length(unlist(parallel::clusterCall(cl, Sys.getpid)), 2L)
})

test_that("a worker whose process ends is named with its chain", {
  skip_on_os("windows")
  cl <- socket_cluster(2)
  on.exit({
    for (k in seq_along(cl)) try(parallel::stopCluster(cl[k]), silent = TRUE)
    for (node in cl) try(close(node$con), silent = TRUE)
  }, add = TRUE)
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  # Chain 1 goes to the first worker, which is killed once it runs.
  signal_when_busy(pids[1], "9")
  expect_error(qm_jags(t_model, t_data, monitor = "mu", n.chains = 2, n.adapt = 0,
                       n.burnin = 0, n.iter = 1e8, cluster = cl, seed = 1, quiet = TRUE),
               sprintf("chain 1: its worker process \\(pid %d\\) ended while it ran the chain; the cluster has lost worker 1", pids[1]))
  expect_error(qm_jags(t_model, t_data, monitor = "mu", n.chains = 2, n.iter = 10,
                       cluster = cl, quiet = TRUE),
               "worker 1 of the cluster no longer answers")
})

test_that("a worker that drops its chain, hangs or dies unseen is named with its chain", {
  skip_on_os("windows")
  # The runner should answer within seconds here; a hang fails the test
  # instead of stopping the run.
  setTimeLimit(elapsed = 120, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
  cl <- socket_cluster(2)
  on.exit({
    for (k in seq_along(cl)) try(parallel::stopCluster(cl[k]), silent = TRUE)
    for (node in cl) try(close(node$con), silent = TRUE)
  }, add = TRUE)
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  run <- function() {
    qm_jags(t_model, t_data, monitor = "mu", n.chains = 2, n.adapt = 0, n.burnin = 0,
            n.iter = 1e8, cluster = cl, seed = 1, quiet = TRUE)
  }
  # parallel's worker loop takes an interrupt as the end of its call and
  # waits for the next: chain 2's answer never comes.
  signal_when_busy(pids[2], "INT")
  expect_error(run(), sprintf(paste0("^chain 2: its worker \\(pid %d\\) stopped running the ",
                                     "chain without an answer \\(was the worker interrupted\\?\\)$"),
                              pids[2]))
  # Chain 1 was heard out, so the cluster answers the next call, and
  # nothing that the run owed is read in its place.
  expect_identical(unlist(parallel::clusterCall(cl, Sys.getpid)), pids)

  # A child of the first worker holds its socket open after the worker is
  # killed: no end of file tells that the worker has gone.
  child <- as.integer(parallel::clusterCall(cl[1], system, "sleep 60 >/dev/null 2>&1 & echo $!",
                                             intern = TRUE)[[1]])
  on.exit(tools::pskill(child), add = TRUE)
  signal_when_busy(pids[1], "9")
  expect_error(run(), sprintf("^chain 1: its worker process \\(pid %d\\) ended while it ran", pids[1]))

  # A worker busy for far longer than its call should take; it is a new
  # one, to which the runs above owe nothing.
  busy <- socket_cluster(1)
  on.exit(try(parallel::stopCluster(busy), silent = TRUE), add = TRUE)
  pid <- parallel::clusterCall(busy, Sys.getpid)[[1]]
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  send <- get("sendCall", envir = asNamespace("parallel"))
  withr::local_options(Quenmark.worker_timeout = 1)
  watch <- Quenmark:::answer_watch(busy, pid, "watched", send)
  send(busy[[1]], Sys.sleep, list(60), tag = "watched 1")
  watch$sent(1, 0.01)
  answer <- watch$receive(1)
  expect_s3_class(answer$value, "unanswered")
  expect_true(answer$value$busy)
  expect_match(answer$value$message,
               sprintf("^its worker \\(pid %d\\) has not answered for [0-9]+ s, twenty times", pid))
})

if (!is.null(shared$cluster)) parallel::stopCluster(shared$cluster)
