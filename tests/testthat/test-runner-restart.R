# Extending a fit whose compiled chains are gone, or only partly there: the
# chains are compiled again from the state the fit kept, and without
# adaptation the draws are those of one longer run, wherever the chains run.

# mu (t likelihood) and u get JAGS's slice sampler, beta the gated slice
# sampler (its activity is not a 0/1 node, so the joint samplers leave it):
# all of them would tune their widths if they adapted. The burn-in is longer
# than the 50 updates after which JAGS's slice sampler first changes its
# width while it adapts.
restart_model <- "
  model {
    mu ~ dnorm(0, 0.01)
    for (i in 1:6) { y[i] ~ dt(mu, 1, 3) }
    u ~ dnorm(0, 1)
    on <- step(u)
    beta ~ dnorm(0, 1)
    zero ~ dqm_gate(beta, on)
    for (i in 1:6) { w[i] ~ dnorm(on * beta * x[i] + u, 1) }
  }"
restart_data <- list(y = c(1.1, 2.3, 2.9, 1.8, 0.7, 1.4), x = c(-1, 0.5, 1, 2, -0.3, 0.2),
                     w = c(-1.2, 0.4, 1.3, 2.2, -0.1, 0.5), zero = 0)

run_restart_model <- function(cluster, n.iter, n.chains = 2, ...) {
  unconverged_ok(
    qm_jags(restart_model, restart_data, monitor = c("mu", "beta", "u"), n.chains = n.chains,
            n.adapt = 0, n.burnin = 100, n.iter = n.iter, cluster = cluster, seed = 17,
            quiet = TRUE, ...))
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

test_that("without adaptation, a chain compiled again goes on as one longer run", {
  single <- run_restart_model(FALSE, 200)
  expect_true(all(c("base::RealSlicer", "Quenmark::GatedSlice") %in% names(single$samplers)))
  rebuilt <- list(
    "in this process" = function() {
      fit <- run_restart_model(FALSE, 100)
      rm(list = fit$job$key, envir = Quenmark:::live_chains)
      update(fit, 100, quiet = TRUE)
    },
    # Its workers are stopped after each call when no fit keeps them.
    "on the runner's own cluster" = function() {
      withr::local_options(Quenmark.kept_clusters = 0)
      update(run_restart_model(NULL, 100), 100, quiet = TRUE)
    })
  if (requireNamespace("future", quietly = TRUE)) {
    rebuilt[["as futures"]] <- function() {
      old_plan <- future::plan(future::sequential)
      on.exit(future::plan(old_plan))
      update(run_restart_model("future", 100), 100, cluster = "future", quiet = TRUE)
    }
  }
  for (where in names(rebuilt)) {
    extended <- rebuilt[[where]]()
    expect_true(all(extended$chains$resumed), label = where)
    expect_identical(extended$samples, single$samples, label = where)
  }
})

test_that("a fit read back in a new R process goes on as one longer run and leaves the connections that took its sockets' numbers alone", {
  cl <- socket_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  dir <- tempfile("restart")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  saveRDS(run_restart_model(FALSE, 100), file.path(dir, "here.rds"))
  saveRDS(run_restart_model(cl, 100), file.path(dir, "cluster.rds"))
  sockets <- vapply(cl, function(node) as.integer(node$con), 0L)
  script <- file.path(dir, "extend.R")
  writeLines(c(
    paste0(".libPaths(c(", paste(deparse(.libPaths()), collapse = ""), ", .libPaths()))"),
    "suppressPackageStartupMessages(library(Quenmark))",
    sprintf("dir <- '%s'", dir),
    sprintf("sockets <- c(%s)", paste(sockets, collapse = ", ")),
    "# Files the user has open, under the numbers the saved sockets had.",
    "files <- list()",
    "while (length(files) == 0L || max(vapply(files, as.integer, 0L)) < max(sockets)) {",
    "  files[[length(files) + 1L]] <- file(file.path(dir, paste0('open', length(files))), 'w')",
    "}",
    "attempt <- function(expr) tryCatch(expr, error = function(e) conditionMessage(e))",
    "fit <- readRDS(file.path(dir, 'cluster.rds'))",
    "refused <- attempt(update(fit, 100, cluster = fit$cluster, quiet = TRUE))",
    "said <- character(0)",
    "extended <- attempt(withCallingHandlers(update(fit, 100), message = function(m) {",
    "  said <<- c(said, conditionMessage(m))",
    "  invokeRestart('muffleMessage')",
    "}))",
    "here <- attempt(update(readRDS(file.path(dir, 'here.rds')), 100, quiet = TRUE))",
    "numbers <- vapply(files, as.integer, 0L)",
    "for (f in files) close(f)",
    "written <- sum(file.size(file.path(dir, paste0('open', seq_along(files) - 1L))))",
    "saveRDS(list(refused = refused, said = said, numbers = numbers, written = written,",
    "             cluster = if (is.list(extended)) extended$samples else extended,",
    "             here = if (is.list(here)) here$samples else here),",
    "        file.path(dir, 'out.rds'))"), script)
  output <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE,
                    stderr = TRUE)
  expect_true(file.exists(file.path(dir, "out.rds")), label = paste(output, collapse = "\n"))
  out <- readRDS(file.path(dir, "out.rds"))
  expect_true(all(sockets %in% out$numbers))
  expect_identical(out$written, 0)
  expect_match(out$refused, "'cluster' is not open in this session", fixed = TRUE)
  # Both say how to go on without a cluster.
  for (text in list(out$refused, paste(out$said, collapse = " "))) {
    expect_match(text, "update(fit, cluster = FALSE)", fixed = TRUE)
  }
  expect_match(out$said, "the cluster the fit ran on is not open in this session",
               all = FALSE, fixed = TRUE)
  single <- run_restart_model(FALSE, 200)
  expect_identical(out$cluster, single$samples)
  expect_identical(out$here, single$samples)

  # In this session, a stopped cluster's numbers go to files opened later.
  gone <- socket_cluster(1)
  fit <- run_restart_model(gone, 100, n.chains = 1)
  parallel::stopCluster(gone)
  files <- list()
  on.exit(for (f in files) close(f), add = TRUE, after = FALSE)
  paths <- character(0)
  while (!as.integer(gone[[1]]$con) %in% vapply(files, as.integer, 0L)) {
    paths <- c(paths, file.path(dir, paste0("reused", length(paths))))
    files[[length(files) + 1L]] <- file(paths[length(paths)], "w")
  }
  expect_error(update(fit, 10, cluster = gone, quiet = TRUE), "is not open in this session")
  for (f in files) flush(f)
  expect_identical(sum(file.size(paths)), 0)
})

test_that("an update cut short leaves every chain to go on from the fit's end", {
  fit <- run_restart_model(FALSE, 100)
  # An interrupt once chain 1 has been taken over and run on, before chain 2
  # starts.
  interrupt <- structure(class = c("interrupt", "condition"),
                         list(message = "interrupted", call = NULL))
  cut_short <- tryCatch(withCallingHandlers(update(fit, 100), message = function(m) {
    if (startsWith(conditionMessage(m), "chain 2 of")) signalCondition(interrupt)
    invokeRestart("muffleMessage")
  }), interrupt = function(e) "interrupted")
  expect_identical(cut_short, "interrupted")
  said <- messages_of(extended <- update(fit, 100))
  expect_match(said, "^chain 1: the compiled model was gone", all = FALSE)
  expect_identical(extended$chains$resumed, c(TRUE, FALSE))
  expect_identical(extended$samples, run_restart_model(FALSE, 200)$samples)
  # The chain compiled again and the one taken over go on together.
  further <- update(extended, 100, quiet = TRUE)
  expect_identical(further$chains$resumed, c(FALSE, FALSE))
  expect_identical(further$samples, run_restart_model(FALSE, 300)$samples)

  # On a cluster: chain 1's worker has lost its model.
  cl <- socket_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  fit <- run_restart_model(cl, 100)
  parallel::clusterCall(cl, function(key) Quenmark:::forget_chain(key, 1L), fit$job$key)
  extended <- update(fit, 100, quiet = TRUE)
  expect_identical(extended$chains$resumed, c(TRUE, FALSE))
  expect_identical(extended$samples, run_restart_model(FALSE, 200)$samples)
})

# A cluster of another kind: each node relays to a socket node, but is not
# one itself, so the runner sends each chain as one job.
relay_cluster <- function(cl) {
  parallel_fun <- function(name) get(name, envir = asNamespace("parallel"))
  registerS3method("sendData", "relaynode", envir = asNamespace("parallel"),
                   function(node, data) parallel_fun("sendData")(node$inner, data))
  registerS3method("recvData", "relaynode", envir = asNamespace("parallel"),
                   function(node) parallel_fun("recvData")(node$inner))
  registerS3method("recvOneData", "relaycluster", envir = asNamespace("parallel"),
                   function(cl) {
                     inner <- structure(lapply(cl, `[[`, "inner"),
                                        class = c("SOCKcluster", "cluster"))
                     parallel_fun("recvOneData")(inner)
                   })
  structure(lapply(cl, function(node) structure(list(inner = node), class = "relaynode")),
            class = c("relaycluster", "cluster"))
}

test_that("a cluster whose nodes are not sockets runs each chain from its own start and stream", {
  cl <- socket_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  relay <- relay_cluster(cl)
  inits <- function(chain) list(mu = c(-1, 3)[chain], u = c(0.5, -0.5)[chain])
  there <- run_restart_model(relay, 100, inits = inits)
  expect_identical(there$samples, run_restart_model(FALSE, 100, inits = inits)$samples)
  expect_false(identical(as.vector(there$samples[[1]]), as.vector(there$samples[[2]])))
  extended <- update(there, 100, quiet = TRUE)
  expect_identical(extended$samples, run_restart_model(FALSE, 200, inits = inits)$samples)
})
