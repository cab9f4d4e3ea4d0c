# Every way of running takes the same chain requests: the same seed gives
# the same draws wherever the chains run, and update() goes on from them.
# Also what a fit keeps of its run: its workers, its modules, and the
# generator an inits function draws from.

# mu and tau get JAGS's slice sampler, which tunes its width while it
# adapts: an extension that compiled the chains again would adapt anew and
# leave the draws of one longer run. The comment holds a relation, which a
# wildcard must not see; two statements share a line, and one follows a
# loop's closing brace.
pipeline_model <- "
  model {
    # muted ~ dnorm(0, 1) is not part of the model
    mu ~ dnorm(0, 0.01) tau ~ dgamma(2, 2)
    for (i in 1:6) { y[i] ~ dt(mu, tau, 3) } mu2 <- mu * mu
  }"
pipeline_data <- list(y = c(1.1, 2.3, 2.9, 1.8, 0.7, 1.4))

run_pipeline_model <- function(cluster, n.iter = 100, ...) {
  unconverged_ok(
    qm_jags(pipeline_model, pipeline_data, monitor = c("mu*", "tau"), n.chains = 2,
            inits = function() list(mu = stats::rnorm(1)), n.adapt = 100, n.burnin = 50,
            n.iter = n.iter, cluster = cluster, seed = 8, quiet = TRUE, ...))
}

# A cluster whose nodes are not plain sockets, as a scheduler's would be:
# the runner sends it each chain as one job.
opaque_cluster <- function(cl) {
  parallel_fun <- function(name) utils::getFromNamespace(name, "parallel")
  registerS3method("sendData", "opaque_node", function(node, data) {
    parallel_fun("sendData")(node$inner, data)
  }, envir = asNamespace("parallel"))
  registerS3method("recvData", "opaque_node", function(node) {
    parallel_fun("recvData")(node$inner)
  }, envir = asNamespace("parallel"))
  registerS3method("recvOneData", "opaque_cluster", function(cl) {
    parallel_fun("recvOneData")(structure(lapply(cl, `[[`, "inner"),
                                          class = c("SOCKcluster", "cluster")))
  }, envir = asNamespace("parallel"))
  structure(lapply(cl, function(node) structure(list(inner = node), class = "opaque_node")),
            class = c("opaque_cluster", "cluster"))
}

test_that("every way of running gives the same draws, and update() continues them there", {
  skip_on_cran()
  reference <- run_pipeline_model(FALSE)
  expect_identical(coda::varnames(reference$samples), c("mu", "mu2", "tau"))
  longer <- run_pipeline_model(FALSE, n.iter = 200)
  cl <- socket_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  ways <- list("in this process" = FALSE, "on the runner's own cluster" = NULL,
               "on the caller's cluster" = cl, "on a cluster without sockets" = opaque_cluster(cl))
  if (requireNamespace("future", quietly = TRUE)) {
    old_plan <- future::plan(future::multisession, workers = 2)
    on.exit(future::plan(old_plan), add = TRUE, after = FALSE)
    ways <- c(ways, list("as futures" = "future"))
  }
  for (way in names(ways)) {
    fit <- run_pipeline_model(ways[[way]])
    expect_identical(fit$samples, reference$samples, label = way)
    more <- update(fit, 100, quiet = TRUE)
    expect_identical(window(more$samples, end = 250), fit$samples, label = way)
    if (identical(ways[[way]], "future")) {
      # A future's worker keeps nothing: the chains are compiled again from
      # the kept state, under the plan, not in this process.
      expect_identical(more$cluster, "future")
      expect_true(all(more$chains$resumed), label = way)
      expect_false(any(more$chains$pid == Sys.getpid()), label = way)
    } else {
      # The chains went on in the processes that held them, adapted as
      # they were: the draws of one longer run.
      expect_false(any(more$chains$resumed), label = way)
      expect_identical(more$chains$pid, fit$chains$pid, label = way)
      expect_identical(more$samples, longer$samples, label = way)
    }
  }
})

test_that("on a cluster without sockets, each chain goes on in the worker that holds it", {
  skip_on_cran()
  cl <- socket_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  # The same workers in the other order: each chain is still sent to its own.
  fit <- run_pipeline_model(opaque_cluster(cl))
  more <- update(fit, 100, cluster = opaque_cluster(cl[2:1]), quiet = TRUE)
  expect_false(any(more$chains$resumed))
  expect_identical(more$chains$pid, fit$chains$pid)
  expect_identical(more$samples, run_pipeline_model(FALSE, n.iter = 200)$samples)
})

test_that("the runner's own workers go with the fit, and are ended past the limit", {
  skip_on_cran()
  skip_if_not(dir.exists("/proc/self"), "no /proc to look for processes")
  alive <- function(pids) vapply(pids, function(p) dir.exists(file.path("/proc", p)), TRUE)
  wait_gone <- function(pids) {
    for (attempt in 1:100) if (!any(alive(pids))) break else Sys.sleep(0.1)
    alive(pids)
  }
  withr::local_options(Quenmark.kept_clusters = 1)
  first <- run_pipeline_model(NULL)
  expect_false(any(update(first, 10, quiet = TRUE)$chains$resumed))
  # A second kept fit ends the first one's workers; the first fit then
  # goes on from its kept state, on new workers, and says so.
  second <- run_pipeline_model(NULL)
  expect_false(any(wait_gone(first$chains$pid)))
  said <- character(0)
  more <- withCallingHandlers(update(first, 100), message = function(m) {
    said <<- c(said, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  expect_true(all(more$chains$resumed))
  expect_match(said, "adapting again for 100 unrecorded iterations", all = FALSE)
  # Once no fit refers to them, they are ended.
  pids <- c(second$chains$pid, more$chains$pid)
  rm(first, second, more)
  invisible(gc())
  expect_false(any(wait_gone(pids)))
})

test_that("an inits function that draws from R's generator is seeded from the chain's stream", {
  drawn <- numeric(0)
  inits <- function() {
    drawn <<- c(drawn, stats::rnorm(1))
    list(mu = drawn[length(drawn)])
  }
  run <- function(seed) {
    unconverged_ok(qm_jags(pipeline_model, pipeline_data, inits = inits, monitor = "mu",
                           n.chains = 2, n.adapt = 0, n.burnin = 0, n.iter = 5,
                           cluster = FALSE, seed = seed, quiet = TRUE))
  }
  set.seed(99)
  before <- .Random.seed
  a <- run(3)
  expect_identical(.Random.seed, before)
  b <- run(3)
  expect_identical(b$samples, a$samples)
  run(4)
  expect_identical(drawn[3:4], drawn[1:2])
  expect_false(drawn[1] == drawn[2])
  expect_false(any(drawn[5:6] %in% drawn[1:2]))
})

test_that("a fit records its modules, and an extension compiles with them alone", {
  skip_on_cran()
  # JAGS's glm module takes the coefficients of a linear model together.
  model <- "model { for (i in 1:4) { y[i] ~ dnorm(b0 + b1 * x[i], 1) }
                    b0 ~ dnorm(0, 0.01)  b1 ~ dnorm(0, 0.01) }"
  data <- list(x = c(-1, 0, 1, 2), y = c(0.2, 0.9, 2.1, 2.8))
  had_glm <- "glm" %in% rjags::list.modules()
  on.exit(if (had_glm) rjags::load.module("glm", quiet = TRUE) else
    rjags::unload.module("glm", quiet = TRUE), add = TRUE)
  run <- function(modules, n.iter) {
    unconverged_ok(qm_jags(model, data, monitor = "b1", n.chains = 1, n.adapt = 0,
                           n.burnin = 0, n.iter = n.iter, cluster = FALSE, seed = 6,
                           quiet = TRUE, modules = modules))
  }
  rjags::load.module("glm", quiet = TRUE)
  # Recorded with the session's modules; a module loaded here but not given
  # takes no node.
  session <- run(NULL, 50)
  expect_true("glm" %in% session$modules)
  expect_true(any(startsWith(names(session$samplers), "glm::")))
  without <- run(character(0), 50)
  expect_false(any(startsWith(names(without$samplers), "glm::")))
  longer <- run("glm", 100)
  # Compiled again from its kept state in a session without glm loaded, the
  # chain still gets glm's sampler and gives the draws of one longer run.
  rjags::unload.module("glm", quiet = TRUE)
  rm(list = ls(Quenmark:::live_chains, all.names = TRUE), envir = Quenmark:::live_chains)
  more <- update(session, 50, quiet = TRUE)
  expect_true(more$chains$resumed)
  expect_identical(more$samples, longer$samples)
})
