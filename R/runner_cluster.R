# Chains on a cluster. The caller drives each chain in pieces (open, burn-in
# and sampling in pieces of about a tenth of the run or two seconds, close),
# so that it can show how far the chains are and how long they will take;
# the pieces give the same draws as one run, since a chain's model stays
# in its worker between them. A worker takes a new chain when its chain is
# done.
#
# parallel exports no way to collect results one at a time; its own
# sendCall(), on which clusterApplyLB is built and which has kept its form
# since parallel took it over from snow, sends one. Results are read from
# the nodes' sockets here, so that a worker that died is known by its node
# and every result can be checked against the call it answers. Clusters
# without sockets run each chain as one job through clusterApplyLB.
run_on_cluster <- function(cluster, job, chain_inits, quiet, pids, from = NULL,
                           from_iter = NULL, prefer = NULL, own = FALSE) {
  n.chains <- length(chain_inits)
  send <- parallel_internal("sendCall")
  sockets <- all(vapply(cluster, function(node) inherits(node$con, "connection"), TRUE))
  if (is.null(send) || !sockets) {
    return(run_whole_chains(cluster, job, chain_inits, quiet, from, from_iter))
  }
  token <- new_token()
  results <- vector("list", n.chains)
  pending <- seq_len(n.chains)
  running <- rep(NA_integer_, length(cluster))
  calls <- 0L
  progress <- progress_reporter(n.chains, job, quiet)
  rate <- NA_real_

  submit <- function(node, fun, args) {
    calls <<- calls + 1L
    tryCatch(send(cluster[[node]], fun, args, tag = paste(token, calls)),
             error = function(e) stop("worker ", node, " of the cluster no longer answers: ",
                                      "stop the cluster and make a new one.", call. = FALSE))
  }
  start_chain <- function(node) {
    free <- pending[is.na(prefer[pending]) | prefer[pending] == node]
    if (length(free) == 0L) return(FALSE)
    chain <- free[1]
    pending <<- setdiff(pending, chain)
    running[node] <<- chain
    submit(node, chain_open, list(job$key, chain, job, chain_inits[[chain]], from,
                                  from_iter[[chain]]))
    TRUE
  }
  # The next piece of a chain, or its close once nothing is left.
  next_step <- function(node, chain) {
    r <- results[[chain]]
    left <- r$todo - r$done
    step <- if (left[["burnin"]] > 0L) "burnin" else if (left[["sampling"]] > 0L) "sampling"
    if (is.null(step)) {
      results[[chain]]$closing <<- TRUE
      return(submit(node, chain_close, list(job$key, chain, job$keep)))
    }
    n <- piece_size(left[[step]], r$todo[[step]], rate, if (step == "sampling") job$thin else 1L)
    results[[chain]]$piece <<- c(step = step, n = n)
    submit(node, chain_advance, list(job$key, chain, job, n, step == "sampling"))
  }

  if (is.null(prefer)) prefer <- rep(NA_integer_, n.chains)
  for (node in seq_along(cluster)) if (length(pending) > 0L) start_chain(node)
  failed <- FALSE
  while (any(!is.na(running))) {
    answer <- receive_answer(cluster, which(!is.na(running)))
    node <- answer$node
    chain <- running[node]
    if (inherits(answer$value, "lost_worker")) {
      running[node] <- NA_integer_
      r <- results[[chain]] %||% list(chain = chain)
      r$error <- lost_worker_message(node, pids[node], own)
      results[[chain]] <- r
      progress$failed(chain)
      # The cluster is broken; what the other workers still owe is dropped
      # by the next call, which finds out about the lost worker too.
      failed <- TRUE
      running[] <- NA_integer_
      next
    }
    if (!startsWith(as.character(answer$tag), token)) next
    value <- worker_result(answer$value)
    r <- results[[chain]]
    if (is.null(r)) {
      r <- new_chain_result(chain, job, value)
      r$node <- node
    } else if (isTRUE(r$closing)) {
      r <- absorb_close(r, value)
      r$closing <- NULL
      r$finished <- TRUE
    } else {
      step <- r$piece[["step"]]
      n <- as.integer(r$piece[["n"]])
      r <- absorb_piece(r, value, step)
      if (is.null(value$error)) {
        r$done[[step]] <- r$done[[step]] + n
        if (value$seconds > 0) rate <- n / value$seconds
        progress$advance(n)
      }
    }
    results[[chain]] <- r
    if (!is.null(r$error)) failed <- TRUE
    if (!is.null(r$error) || isTRUE(r$finished) || failed) {
      running[node] <- NA_integer_
      if (isTRUE(r$finished)) progress$finished(chain, sum(r$timings))
      if (!is.null(r$error)) progress$failed(chain)
      if (!failed && length(pending) > 0L) start_chain(node)
    } else {
      next_step(node, chain)
    }
  }
  progress$close()
  lapply(seq_len(n.chains), function(chain) {
    r <- results[[chain]]
    if (is.null(r) || (is.null(r$error) && !isTRUE(r$finished))) {
      return(list(error = "not run to its end, since another chain failed", skipped = TRUE))
    }
    r
  })
}

# The whole of each chain as one job, for clusters whose nodes are not
# plain sockets.
run_whole_chains <- function(cluster, job, chain_inits, quiet, from, from_iter) {
  results <- parallel::clusterApplyLB(cluster, seq_along(chain_inits), function(chain, ...) {
    drive_chain(chain, ...)
  }, job = job, inits = NULL, from = from)
  results <- lapply(seq_along(results), function(chain) worker_result(results[[chain]]))
  if (!quiet) {
    for (chain in seq_along(results)) {
      message(sprintf("chain %d finished in %.1f s (%d of %d)", chain,
                      sum(results[[chain]]$timings), chain, length(results)))
    }
  }
  results
}

# A tenth of the run, but at least two and at most ten seconds of it once
# the speed is known (100 iterations before), in whole multiples of the
# thinning interval: every piece costs a round trip to the worker.
piece_size <- function(left, total, rate, thin) {
  n <- ceiling(total / 10)
  n <- if (is.finite(rate) && rate > 0) min(max(n, floor(2 * rate)), max(1, floor(10 * rate))) else
    min(n, 100 * thin)
  n <- max(thin, n - n %% thin)
  as.integer(min(n, left))
}

# The node whose socket has something to read, and what it says; a node
# whose process ended answers with a "lost_worker".
receive_answer <- function(cluster, nodes) {
  repeat {
    ready <- socketSelect(lapply(cluster[nodes], `[[`, "con"))
    if (any(ready)) break
  }
  node <- nodes[which(ready)[1]]
  message <- tryCatch(unserialize(cluster[[node]]$con),
                      error = function(e) structure(list(conditionMessage(e)),
                                                    class = "lost_worker"))
  if (inherits(message, "lost_worker")) return(list(node = node, value = message))
  list(node = node, value = message$value, tag = message$tag)
}

lost_worker_message <- function(node, pid, own) {
  paste0("its worker process", if (!is.null(pid)) paste0(" (pid ", pid, ")"),
         " ended while it ran the chain",
         if (!own) paste0("; the cluster has lost worker ", node,
                          ": stop the cluster and make a new one"))
}

# A name for a call or a fit, unique in this session, made without
# touching the session's random numbers.
new_token <- local({
  count <- 0
  function() {
    count <<- count + 1
    paste0("Quenmark-", Sys.getpid(), "-", format(Sys.time(), "%Y%m%d%H%M%OS6"), "-", count)
  }
})

# Brings a caller's cluster to a known state: every worker answers a call
# of this one, and whatever the workers still owed to an earlier call that
# an interrupt abandoned is read and dropped. Returns the workers' process
# ids.
sync_cluster <- function(cluster) {
  send <- parallel_internal("sendCall")
  sockets <- all(vapply(cluster, function(node) inherits(node$con, "connection"), TRUE))
  if (is.null(send) || !sockets) return(unlist(parallel::clusterCall(cluster, Sys.getpid)))
  token <- new_token()
  lost <- function(node) {
    stop("worker ", node, " of the cluster no longer answers (its process may have ended): ",
         "stop the cluster and make a new one.", call. = FALSE)
  }
  for (node in seq_along(cluster)) {
    tryCatch(send(cluster[[node]], Sys.getpid, list(), tag = token), error = function(e) lost(node))
  }
  pids <- rep(NA_integer_, length(cluster))
  told <- FALSE
  while (anyNA(pids)) {
    waiting <- which(is.na(pids))
    ready <- socketSelect(lapply(cluster[waiting], `[[`, "con"), timeout = 2)
    if (!any(ready)) {
      if (!told) {
        message("waiting for the cluster's workers to finish the work of an interrupted call")
      }
      told <- TRUE
      next
    }
    for (node in waiting[ready]) {
      answer <- tryCatch(unserialize(cluster[[node]]$con), error = function(e) NULL)
      if (is.null(answer)) lost(node)
      if (identical(answer$tag, token)) pids[node] <- answer$value
    }
  }
  pids
}

# Lines for the caller: one per chain as it finishes and, every tenth of
# the work once the run has taken two seconds (option
# Quenmark.progress_after), how much is done and an estimate of the time to
# go (on a console, one line rewritten in place).
progress_reporter <- function(n.chains, job, quiet) {
  # In doubles: the iterations of all chains can pass the integer range.
  total <- as.numeric(n.chains) * (as.numeric(job$n.burnin) + job$n.iter - job$n.iter %% job$thin)
  done <- 0
  started <- clock()
  shown <- 0L
  chains_done <- 0L
  console <- interactive()
  width <- 0L
  say <- function(text) {
    if (console) {
      cat("\r", formatC(text, width = -width), sep = "", file = stderr())
      width <<- max(width, nchar(text))
    } else {
      message(text)
    }
  }
  list(
    advance = function(n) {
      done <<- done + n
      if (quiet || total == 0) return(invisible())
      # A run of a few seconds needs no estimate.
      if (clock() - started < getOption("Quenmark.progress_after", 2)) return(invisible())
      tenth <- floor(10 * done / total)
      if (!console && tenth <= shown) return(invisible())
      shown <<- tenth
      elapsed <- clock() - started
      left <- if (done < total) elapsed / done * (total - done) else 0
      say(sprintf("%3.0f%% of %s iterations done, about %s to go", 100 * done / total,
                  format(total, big.mark = ",", scientific = FALSE), format_seconds(left)))
    },
    finished = function(chain, seconds) {
      if (quiet) return(invisible())
      if (console && width > 0L) cat("\r", strrep(" ", width), "\r", sep = "", file = stderr())
      chains_done <<- chains_done + 1L
      message(sprintf("chain %d finished in %.1f s (%d of %d)", chain, seconds, chains_done,
                      n.chains))
    },
    failed = function(chain) {
      chains_done <<- chains_done + 1L
      if (!quiet) message(sprintf("chain %d failed (%d of %d)", chain, chains_done, n.chains))
    },
    close = function() {
      if (console && width > 0L && !quiet) cat("\n", file = stderr())
    })
}

format_seconds <- function(seconds) {
  if (seconds < 60) return(sprintf("%.0f s", seconds))
  if (seconds < 3600) return(sprintf("%.0f min %02.0f s", seconds %/% 60, seconds %% 60))
  sprintf("%.0f h %02.0f min", seconds %/% 3600, (seconds %% 3600) %/% 60)
}

parallel_internal <- function(name) {
  f <- get0(name, envir = asNamespace("parallel"), inherits = FALSE)
  if (is.function(f)) f else NULL
}

# What the worker's function returned, or the error that kept it from
# returning.
worker_result <- function(value) {
  if (inherits(value, "try-error")) {
    list(error = trimws(as.character(value)))
  } else {
    value
  }
}
