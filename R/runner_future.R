# Chains as futures, under whatever plan the user has set with
# future::plan(): multisession, cluster, callr, or a scheduler through
# future.batchtools. Each chain is one future and carries its own initial
# values with its L'Ecuyer stream, so the draws do not depend on the plan.
#
# As on a cluster, no more chains are in flight than the plan has workers,
# a line reports each chain as it finishes, and after a failure no further
# chain is started while those already running are still collected, so
# that no future is left behind on the user's workers.
run_on_futures <- function(n.chains, job, chain_inits, quiet) {
  if (!requireNamespace("future", quietly = TRUE)) {
    stop("cluster = \"future\" needs the 'future' package.", call. = FALSE)
  }
  workers <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  if (length(workers) != 1L || is.na(workers) || workers < 1) workers <- 1
  report <- function(chain, result, done) {
    if (quiet) return()
    if (is.null(result$error)) {
      message(sprintf("chain %d finished in %.1f s (%d of %d)", chain,
                      sum(result$timings), done, n.chains))
    } else {
      message(sprintf("chain %d failed (%d of %d)", chain, done, n.chains))
    }
  }
  libraries <- .libPaths()
  submit <- function(chain) {
    # The worker may be a fresh R process on another machine: it looks in
    # the caller's libraries first, as cluster workers do, and reaches the
    # runner through the namespace rather than through a copy of it.
    future::future(
      quote({
        .libPaths(unique(c(libraries, .libPaths())))
        run <- utils::getFromNamespace("drive_chain", "Quenmark")
        run(chain, job, inits, "none")
      }),
      substitute = FALSE,
      globals = list(libraries = libraries, chain = chain, job = job,
                     inits = chain_inits[[chain]]),
      packages = character(0), seed = NULL,
      label = sprintf("Quenmark chain %d", chain))
  }
  results <- vector("list", n.chains)
  running <- list()
  started <- 0L
  done <- 0L
  failed <- FALSE
  repeat {
    while (!failed && started < n.chains && length(running) < workers) {
      started <- started + 1L
      running[[as.character(started)]] <- submit(started)
    }
    if (length(running) == 0L) break
    ready <- names(running)[vapply(running, future::resolved, TRUE)]
    if (length(ready) == 0L) {
      Sys.sleep(0.05)
      next
    }
    for (key in ready) {
      chain <- as.integer(key)
      results[[chain]] <- future_result(running[[key]])
      running[[key]] <- NULL
      done <- done + 1L
      report(chain, results[[chain]], done)
      if (!is.null(results[[chain]]$error)) failed <- TRUE
    }
  }
  skipped <- vapply(results, is.null, TRUE)
  results[skipped] <- list(list(error = "not run, since another chain failed"))
  results
}

# What drive_chain() returned, or the error that kept the future from
# returning it (a worker that died, a package missing on the worker).
future_result <- function(f) {
  tryCatch(future::value(f), error = function(e) list(error = conditionMessage(e)))
}
