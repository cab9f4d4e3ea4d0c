# Chains as futures, under whatever plan the user has set with
# future::plan(): multisession, cluster, callr, or a scheduler through
# future.batchtools. Each chain is one future and carries its own initial
# values with its L'Ecuyer stream, so the draws do not depend on the plan.
#
# As on a cluster, no more chains are in flight than the plan has workers,
# a line reports each chain as it finishes, and after a failure no further
# chain is started while those already running are still collected, so
# that no future is left behind on the user's workers.
run_on_futures <- function(job, requests, quiet) {
  n.chains <- length(requests)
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
        run(request$chain, job, request, "none")
      }),
      substitute = FALSE,
      globals = list(libraries = libraries, job = job, request = requests[[chain]]),
      packages = character(0), seed = NULL,
      label = sprintf("Quenmark chain %d", chain))
  }
  results <- vector("list", n.chains)
  running <- list()
  started <- 0L
  done <- 0L
  failed <- FALSE
  finish <- function(chain, result) {
    results[[chain]] <<- result
    running[[as.character(chain)]] <<- NULL
    done <<- done + 1L
    report(chain, result, done)
    if (!is.null(result$error)) failed <<- TRUE
  }
  repeat {
    while (!failed && started < n.chains && length(running) < workers) {
      started <- started + 1L
      # A plan whose worker is gone can refuse a new future.
      made <- tryCatch(submit(started), error = function(e) e)
      if (inherits(made, "error")) {
        finish(started, list(error = future_failure(made)))
      } else {
        running[[as.character(started)]] <- made
      }
    }
    if (length(running) == 0L) break
    # A future whose worker died raises here, not in value().
    state <- lapply(running, function(f) tryCatch(future::resolved(f), error = function(e) e))
    lost <- names(state)[vapply(state, inherits, TRUE, "error")]
    for (key in lost) finish(as.integer(key), list(error = future_failure(state[[key]])))
    ready <- setdiff(names(state)[vapply(state, isTRUE, TRUE)], lost)
    if (length(ready) == 0L) {
      if (length(lost) == 0L) Sys.sleep(0.05)
      next
    }
    for (key in ready) finish(as.integer(key), future_result(running[[key]]))
  }
  skipped <- vapply(results, is.null, TRUE)
  results[skipped] <- list(list(error = "not run, since another chain failed", skipped = TRUE))
  results
}

# What drive_chain() returned, or the error that kept the future from
# returning it (a worker that died, a package missing on the worker).
future_result <- function(f) {
  tryCatch(future::value(f), error = function(e) list(error = future_failure(e)))
}

# The error of a future that gave no result. The future package's own
# message says which worker it was and what became of it.
future_failure <- function(e) {
  if (inherits(e, "FutureError")) {
    # What the globals weighed says nothing about the failure.
    paste0("its future gave no result (did its worker end?): ",
           sub("[.]? The total size of the [0-9]+ globals.*$", ".", conditionMessage(e)))
  } else {
    conditionMessage(e)
  }
}
