# The runner with cluster = "future": each chain a future under the user's
# plan, with the same draws as in this process.

skip_if_not_installed("future")

future_model <- "
  model {
    for (j in 1:2) {
      g[j] ~ dbern(0.5)
      beta[j] ~ dnorm(0, 1)
      zero[j] ~ dqm_gate(beta[j], g[j])
    }
    theta ~ dnorm(0, 1)
    for (i in 1:8) { y[i] ~ dnorm(g[1] * beta[1] * x[i] + g[2] * beta[2] + theta, 1) }
  }"
future_data <- list(x = c(-1.2, 0.3, 0.8, -0.5, 1.9, 0.1, -0.7, 1.1),
                    y = c(-1.0, 0.9, 1.3, -0.2, 2.4, 0.4, -0.9, 1.8), zero = c(0, 0))

run_future_model <- function(cluster, ...) {
  unconverged_ok(
    qm_jags(future_model, future_data, monitor = c("beta", "g", "theta"), n.chains = 3,
            n.adapt = 50, n.burnin = 50, n.iter = 100, cluster = cluster, seed = 2024,
            quiet = TRUE, ...))
}

# A worker told to stop takes a moment to exit.
processes_holding <- function(token) {
  for (attempt in 1:50) {
    left <- processes_with(token)
    if (length(left) == 0L) break
    Sys.sleep(0.1)
  }
  left
}

test_that("every plan gives the draws of the chains run in this process", {
  skip_on_cran()
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  reference <- run_future_model(FALSE)

  token <- paste0("QUENMARK_FUTURE_TEST_", Sys.getpid())
  withr::local_envvar(stats::setNames("1", token))
  cl <- socket_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE, after = FALSE)
  plans <- list(
    sequential = function() future::plan(future::sequential),
    multisession = function() future::plan(future::multisession, workers = 2),
    cluster = function() future::plan(future::cluster, workers = cl))
  for (name in names(plans)) {
    plans[[name]]()
    fit <- run_future_model("future")
    expect_identical(fit$samples, reference$samples, label = name)
    expect_identical(fit$samplers, reference$samplers, label = name)
    expect_identical(fit$seed, 2024)
  }
  # The multisession workers end with their plan, and the runner left no
  # future running on them.
  future::plan(future::sequential)
  parallel::stopCluster(cl)
  on.exit(future::plan(old_plan))
  expect_length(processes_holding(token), 0L)
})

test_that("a failing chain is reported with its number and leaves the workers idle", {
  skip_on_cran()
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  token <- paste0("QUENMARK_FUTURE_FAIL_", Sys.getpid())
  withr::local_envvar(stats::setNames("1", token))
  future::plan(future::multisession, workers = 2)
  # Chain 2 gives theta two initial values: only it fails.
  bad_inits <- function(chain) if (chain == 2L) list(theta = c(1, 2)) else list()
  messages <- character(0)
  error <- tryCatch(withCallingHandlers(
    qm_jags(future_model, future_data, inits = bad_inits, monitor = "theta", n.chains = 3,
            n.adapt = 10, n.burnin = 0, n.iter = 10, cluster = "future", seed = 1),
    message = function(m) {
      messages <<- c(messages, conditionMessage(m))
      invokeRestart("muffleMessage")
    }), error = conditionMessage)
  expect_match(error, "^chain 2: ")
  expect_match(error, "theta", fixed = TRUE)
  expect_false(grepl("chain 1:", error, fixed = TRUE))
  expect_true(any(grepl("chain 2 failed", messages, fixed = TRUE)))
  # The plan's workers are free: the same plan runs the next fit at once.
  fit <- run_future_model("future")
  expect_identical(fit$samples, run_future_model(FALSE)$samples)
  future::plan(future::sequential)
  expect_length(processes_holding(token), 0L)
})

test_that("a worker that dies is named with its chain, and the other chains are collected", {
  skip_on_cran()
  skip_on_os("windows")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  token <- paste0("QUENMARK_FUTURE_DEATH_", Sys.getpid())
  withr::local_envvar(stats::setNames("1", token))
  # The plan's workers read this profile as they start: the first of them
  # to load the package ends its own process, in the middle of its chain.
  lock <- tempfile("worker-died-")
  profile <- tempfile(fileext = ".R")
  on.exit(unlink(c(lock, profile), recursive = TRUE), add = TRUE)
  writeLines(sprintf(paste0("setHook(packageEvent('Quenmark', 'onLoad'), function(...) ",
                            "if (dir.create('%s', showWarnings = FALSE)) ",
                            "tools::pskill(Sys.getpid(), tools::SIGKILL))"), lock), profile)
  withr::with_envvar(c(R_PROFILE_USER = profile),
                     future::plan(future::multisession, workers = 2))
  messages <- character(0)
  error <- tryCatch(withCallingHandlers(
    qm_jags(future_model, future_data, monitor = "theta", n.chains = 3, n.adapt = 10,
            n.burnin = 0, n.iter = 10, cluster = "future", seed = 1),
    message = function(m) {
      messages <<- c(messages, conditionMessage(m))
      invokeRestart("muffleMessage")
    }), error = function(e) e)
  expect_true(dir.exists(lock))
  expect_false(inherits(error, "FutureError"))
  error <- conditionMessage(error)
  expect_match(error, "^chain [12]: its future gave no result \\(did its worker end\\?\\)")
  dead <- as.integer(sub("^chain ([12]).*", "\\1", error))
  expect_true(any(startsWith(messages, sprintf("chain %d failed", dead))))
  # The chain on the other worker was watched to its end.
  expect_true(any(startsWith(messages, sprintf("chain %d finished", 3L - dead))))
  expect_false(grepl("chain 3", error, fixed = TRUE))
  future::plan(future::sequential)
  expect_length(processes_holding(token), 0L)
})
