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
run_on_cluster <- function(cluster, job, requests, quiet, pids, own = FALSE) {
  n.chains <- length(requests)
  # The node that holds a chain to continue takes it.
  prefer <- match(vapply(requests, function(r) as.integer(r$where %||% NA_integer_), 0L), pids)
  send <- parallel_internal("sendCall")
  if (is.null(send) || !socket_nodes(cluster)) {
    return(run_whole_chains(cluster, job, requests, quiet, prefer))
  }
  token <- new_token()
  results <- vector("list", n.chains)
  pending <- seq_len(n.chains)
  running <- rep(NA_integer_, length(cluster))
  calls <- 0L
  progress <- progress_reporter(n.chains, job, quiet)
  rate <- NA_real_
  # The longest open seen, by which a close is timed. An open is not timed:
  # one chain may be taken over at once and the next compiled and adapted
  # again.
  opening <- NA_real_
  watch <- answer_watch(cluster, pids, token, send)

  submit <- function(node, fun, args, expected = NA_real_) {
    calls <<- calls + 1L
    tryCatch(send(cluster[[node]], fun, args, tag = paste(token, calls)),
             error = function(e) stop("worker ", node, " of the cluster no longer answers: ",
                                      "stop the cluster and make a new one.", call. = FALSE))
    watch$sent(node, expected)
  }
  start_chain <- function(node) {
    free <- pending[is.na(prefer[pending]) | prefer[pending] == node]
    if (length(free) == 0L) return(FALSE)
    chain <- free[1]
    pending <<- setdiff(pending, chain)
    running[node] <<- chain
    submit(node, chain_open, list(job$key, job, requests[[chain]]))
    TRUE
  }
  # The next piece of a chain, or its close once nothing is left.
  next_step <- function(node, chain) {
    r <- results[[chain]]
    left <- r$todo - r$done
    step <- if (left[["burnin"]] > 0L) "burnin" else if (left[["sampling"]] > 0L) "sampling"
    if (is.null(step)) {
      results[[chain]]$closing <<- TRUE
      return(submit(node, chain_close, list(job$key, chain, job), opening))
    }
    n <- piece_size(left[[step]], r$todo[[step]], rate, if (step == "sampling") job$thin else 1L)
    results[[chain]]$piece <<- c(step = step, n = n)
    submit(node, chain_advance, list(job$key, chain, job, n, step == "sampling"), n / rate)
  }

  for (node in seq_along(cluster)) if (length(pending) > 0L) start_chain(node)
  failed <- FALSE
  broken <- FALSE
  while (any(!is.na(running))) {
    answer <- watch$receive(which(!is.na(running)))
    node <- answer$node
    chain <- running[node]
    if (inherits(answer$value, "lost_worker")) {
      running[node] <- NA_integer_
      r <- results[[chain]] %||% list(chain = chain)
      r$error <- if (inherits(answer$value, "unanswered")) {
        unanswered_message(answer$value, pids[node], own)
      } else {
        lost_worker_message(node, pids[node], own)
      }
      # A worker of the runner's own that does not answer would not stop
      # when told to.
      if (own && isTRUE(answer$value$busy)) tools::pskill(pids[node], tools::SIGKILL)
      results[[chain]] <- r
      progress$failed(chain)
      failed <- TRUE
      # A worker that did not answer has failed its chain alone, and the
      # others are heard out. Otherwise the cluster is broken; what the
      # other workers still owe is dropped by the next call, which finds
      # out about the lost worker too.
      if (!inherits(answer$value, "unanswered")) {
        broken <- TRUE
        running[] <- NA_integer_
      }
      next
    }
    if (!startsWith(as.character(answer$tag), token)) next
    value <- worker_result(answer$value)
    r <- results[[chain]]
    if (is.null(r)) {
      r <- new_chain_result(chain, job, value)
      r$node <- node
      if (is.numeric(value$seconds)) opening <- max(opening, value$seconds, na.rm = TRUE)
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
  if (!broken) watch$drain()
  lapply(seq_len(n.chains), function(chain) {
    r <- results[[chain]]
    if (is.null(r) || (is.null(r$error) && !isTRUE(r$finished))) {
      return(list(error = "not run to its end, since another chain failed", skipped = TRUE))
    }
    r
  })
}

# The whole of each chain as one job, for clusters whose nodes are not
# plain sockets. A chain that continues goes to the node that holds it
# (`prefer`), and the others to the nodes with the fewest chains.
run_whole_chains <- function(cluster, job, requests, quiet, prefer = NULL) {
  if (is.null(prefer) || all(is.na(prefer))) {
    results <- parallel::clusterApplyLB(cluster, requests, drive_request, job = job)
  } else {
    node_of <- prefer
    load <- tabulate(node_of[!is.na(node_of)], length(cluster))
    for (i in which(is.na(node_of))) {
      node_of[i] <- which.min(load)
      load[node_of[i]] <- load[node_of[i]] + 1L
    }
    used <- sort(unique(node_of))
    per_node <- parallel::clusterApply(cluster[used],
                                       lapply(used, function(n) requests[node_of == n]),
                                       drive_requests, job = job)
    results <- vector("list", length(requests))
    for (k in seq_along(used)) results[node_of == used[k]] <- per_node[[k]]
  }
  results <- lapply(results, worker_result)
  if (!quiet) {
    for (chain in seq_along(results)) {
      message(if (is.null(results[[chain]]$error)) {
        sprintf("chain %d finished in %.1f s (%d of %d)", chain,
                sum(results[[chain]]$timings), chain, length(results))
      } else {
        sprintf("chain %d failed (%d of %d)", chain, chain, length(results))
      })
    }
  }
  results
}

# A function of the namespace, which a worker finds by name, rather than a
# closure that would carry the caller's frame along.
drive_request <- function(request, job) drive_chain(request$chain, job, request)

drive_requests <- function(requests, job) lapply(requests, drive_request, job = job)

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
receive_answer <- function(cluster, nodes, timeout = NULL) {
  ready <- socketSelect(lapply(cluster[nodes], `[[`, "con"), timeout = timeout)
  if (!any(ready)) return(NULL)
  node <- nodes[which(ready)[1]]
  message <- tryCatch(unserialize(cluster[[node]]$con),
                      error = function(e) structure(list(conditionMessage(e)),
                                                    class = "lost_worker"))
  if (inherits(message, "lost_worker")) return(list(node = node, value = message))
  list(node = node, value = message$value, tag = message$tag)
}

# Answers to the calls of one run, watched. A worker can fail to answer
# without closing its socket: parallel's worker loop takes an interrupt as
# the end of the call it was running, and waits for the next one, so that
# the answer never comes; a worker can also hang, or be stopped. So:
#
# - a call still running after two seconds is followed by a probe, a call
#   of Sys.getpid(), which the worker answers after the call (a few
#   microseconds of its time); a probe that is answered first means the
#   call was dropped;
# - a call with an expected time gets no answer for twenty times as long, and
#   at least getOption("Quenmark.worker_timeout", 60) seconds, means the
#   worker hangs (a call whose time cannot be foreseen, such as the first
#   compilation, waits as long as it takes);
# - a worker on this machine whose process is gone, though its socket is
#   still open (a child process holds it, say), has ended.
#
# receive() gives what receive_answer() gives, or a "lost_worker" of class
# "unanswered" with its message and whether the worker is still busy.
answer_watch <- function(cluster, pids, token, send) {
  n <- length(cluster)
  sent <- rep(NA_real_, n)
  expected <- rep(NA_real_, n)
  # The probe in flight on each node, and whether its call is still open.
  probing <- rep(FALSE, n)
  probe_open <- rep(FALSE, n)
  local <- vapply(cluster, function(node) is_local_host(node$host), TRUE)
  probe_tag <- paste(token, "probe")
  probe_after <- 2
  unanswered <- function(node, message, busy) {
    # No answer to a probe is awaited from a worker that does not answer.
    if (busy) probing[node] <<- FALSE
    list(node = node, value = structure(list(message = message, busy = busy),
                                        class = c("unanswered", "lost_worker")))
  }
  check <- function(nodes) {
    now <- clock()
    for (node in nodes) {
      waited <- now - sent[node]
      if (local[node] && process_gone(pids[node])) {
        return(list(node = node, value = structure(list("gone"), class = "lost_worker")))
      }
      limit <- max(worker_timeout(), 20 * expected[node])
      if (is.finite(expected[node]) && waited > limit) {
        return(unanswered(node, sprintf(
          "its worker%s has not answered for %.0f s, twenty times as long as the step should take or more (the least wait is set by options(Quenmark.worker_timeout = ))",
          pid_text(pids[node]), waited), busy = TRUE))
      }
      if (!probing[node] && waited > probe_after) {
        sent_probe <- tryCatch({
          send(cluster[[node]], Sys.getpid, list(), tag = probe_tag)
          TRUE
        }, error = function(e) FALSE)
        probing[node] <<- sent_probe
        probe_open[node] <<- sent_probe
      }
    }
    NULL
  }
  list(
    sent = function(node, seconds) {
      sent[node] <<- clock()
      expected[node] <<- if (length(seconds) == 1L && is.finite(seconds)) seconds else NA_real_
      invisible(NULL)
    },
    receive = function(nodes) {
      repeat {
        answer <- receive_answer(cluster, nodes, timeout = 1)
        if (is.null(answer)) {
          lost <- check(nodes)
          if (!is.null(lost)) return(lost)
          next
        }
        node <- answer$node
        if (identical(answer$tag, probe_tag)) {
          probing[node] <<- FALSE
          if (probe_open[node]) {
            probe_open[node] <<- FALSE
            return(unanswered(node, paste0(
              "its worker", pid_text(pids[node]), " stopped running the chain without an ",
              "answer (was the worker interrupted?)"), busy = FALSE))
          }
          next
        }
        if (isTRUE(startsWith(as.character(answer$tag), token))) probe_open[node] <<- FALSE
        return(answer)
      }
    },
    # The answers of probes still in flight, which would otherwise be read
    # as the answer to the caller's next call of the cluster.
    drain = function() {
      started <- clock()
      while (any(probing) && clock() - started < worker_timeout()) {
        answer <- receive_answer(cluster, which(probing), timeout = 1)
        if (is.null(answer)) next
        if (inherits(answer$value, "lost_worker")) {
          probing[answer$node] <<- FALSE
        } else if (identical(answer$tag, probe_tag)) {
          probing[answer$node] <<- FALSE
        }
      }
      invisible(NULL)
    })
}

worker_timeout <- function() {
  seconds <- getOption("Quenmark.worker_timeout", 60)
  if (!is.numeric(seconds) || length(seconds) != 1L || is.na(seconds) || seconds <= 0) 60 else
    seconds
}

pid_text <- function(pid) {
  if (is.null(pid) || is.na(pid)) "" else paste0(" (pid ", pid, ")")
}

is_local_host <- function(host) {
  is.character(host) && length(host) == 1L &&
    host %in% c("localhost", "127.0.0.1", "::1", Sys.info()[["nodename"]])
}

# A process of this machine that no longer runs: gone, or a zombie whose
# parent has not yet reaped it.
process_gone <- function(pid) {
  if (is.null(pid) || is.na(pid)) return(FALSE)
  if (!dir.exists("/proc/self")) return(!isTRUE(tools::pskill(pid, 0L)))
  stat <- tryCatch(suppressWarnings(readLines(file.path("/proc", pid, "stat"), warn = FALSE)),
                   error = function(e) NULL)
  if (length(stat) == 0L) return(TRUE)
  sub("^.*[)] ([A-Za-z]).*$", "\\1", stat[1]) %in% c("Z", "X")
}

unanswered_message <- function(value, pid, own) {
  paste0(value$message, if (!own && isTRUE(value$busy)) {
    "; the worker is still busy: stop the cluster and make a new one"
  })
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

socket_nodes <- function(cluster) {
  all(vapply(cluster, function(node) inherits(node$con, "connection"), TRUE))
}

# A socket is a connection of the session that opened it. A cluster read back
# with a fit in another session, or one that was stopped, holds the numbers
# of connections that may now be a file the user has open; the connection
# now under a node's number is its socket only when it has the same identity
# (a connection read from a file has lost its identity). Nodes of other
# kinds keep their own means of talking to their workers.
cluster_is_open <- function(cluster) {
  all(vapply(cluster, function(node) {
    con <- node$con
    if (!inherits(con, "connection")) return(TRUE)
    now <- tryCatch(getConnection(as.integer(con)), error = function(e) NULL)
    !is.null(now) && !is.null(attr(con, "conn_id")) &&
      identical(attr(now, "conn_id"), attr(con, "conn_id"))
  }, TRUE))
}

# Brings a caller's cluster to a known state: every worker answers a call
# of this one, and whatever the workers still owed to an earlier call that
# an interrupt abandoned is read and dropped. Returns the workers' process
# ids.
sync_cluster <- function(cluster) {
  send <- parallel_internal("sendCall")
  if (is.null(send) || !socket_nodes(cluster)) {
    return(unlist(parallel::clusterCall(cluster, Sys.getpid)))
  }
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
  per_chain <- as.numeric(job$n.burnin) + job$n.iter - job$n.iter %% job$thin
  total <- as.numeric(n.chains) * per_chain
  # The work in the user's own terms: the iterations asked for, per chain.
  work <- paste0(n.chains, if (n.chains == 1L) " chain x " else " chains x ",
                 format(per_chain, big.mark = ",", scientific = FALSE), " iterations",
                 if (job$n.burnin > 0) " (burn-in included)" else "")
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
      say(sprintf("%3.0f%% done of %s, about %s to go", 100 * done / total, work,
                  format_seconds(left)))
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

# The caller drives chains in pieces, each a small message each way; without
# TCP_NODELAY on both ends every one of them can wait 40 ms for a delayed
# acknowledgement.
#
# An interrupt can come while the workers start, before their process ids
# are known. They inherit a mark in their environment, by which, where
# /proc shows it, they are found and ended.
own_cluster <- function(workers, mark) {
  old <- options(socketOptions = "no-delay")
  previous <- Sys.getenv("QUENMARK_OWN_WORKERS", NA)
  Sys.setenv(QUENMARK_OWN_WORKERS = mark)
  made <- FALSE
  on.exit({
    options(old)
    if (is.na(previous)) Sys.unsetenv("QUENMARK_OWN_WORKERS") else
      Sys.setenv(QUENMARK_OWN_WORKERS = previous)
    if (!made) end_marked_workers(mark)
  })
  cluster <- socket_cluster(workers, rscript_args = c(
    "-e", shQuote("options(socketOptions = 'no-delay')")))
  made <- TRUE
  cluster
}

# A worker that is told to stop while it runs a chain would finish the chain
# first; after an error or an interrupt its process is ended instead.
stop_own_cluster <- function(cluster, workers, finished, mark) {
  if (!finished) {
    if (length(workers) > 0L) tools::pskill(workers)
    end_marked_workers(mark)
  }
  if (!is.null(cluster)) try(parallel::stopCluster(cluster), silent = TRUE)
  invisible(NULL)
}

end_marked_workers <- function(mark) {
  if (!dir.exists("/proc/self")) return(invisible(NULL))
  pids <- suppressWarnings(as.integer(basename(Sys.glob("/proc/[0-9]*"))))
  pids <- setdiff(pids[!is.na(pids)], Sys.getpid())
  needle <- charToRaw(paste0("QUENMARK_OWN_WORKERS=", mark))
  marked <- vapply(pids, function(pid) {
    environ <- tryCatch(suppressWarnings(readBin(file.path("/proc", pid, "environ"), "raw", 1e6)),
                        error = function(e) raw(0))
    length(environ) > 0L &&
      grepl(rawToChar(needle), rawToChar(environ[environ != as.raw(0)]), fixed = TRUE)
  }, TRUE)
  if (any(marked)) tools::pskill(pids[marked])
  invisible(NULL)
}

# Workers see the caller's libraries first, since the package may live in a
# library that only the caller knows of.
prepare_workers <- function(cluster) {
  parallel::clusterCall(cluster, .libPaths, .libPaths())
  parallel::clusterCall(cluster, loadNamespace, "Quenmark")
  invisible(NULL)
}

# The runner's own cluster outlives the run when the fit keeps it: its
# workers hold the chains' compiled models, with the samplers' adapted
# tuning that JAGS cannot dump, so that update() goes on from them as on a
# caller's cluster. The workers of the getOption("Quenmark.kept_clusters",
# 2) most recent such fits are kept; an older fit's are stopped, and so are
# a fit's once no copy of it is left (or when the session ends).
#
# The fit holds a handle, an environment with the cluster's mark; the
# cluster itself lives in this registry, which must not hold the handle, or
# the handle would never be collected.
kept_clusters <- new.env(parent = emptyenv())

kept_cluster_limit <- function() {
  limit <- getOption("Quenmark.kept_clusters", 2L)
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit < 0) 2L else limit
}

keep_own_cluster <- function(cluster, pids, mark) {
  assign(mark, list(cluster = cluster, pids = pids, mark = mark, used = Sys.time()),
         envir = kept_clusters)
  handle <- new.env(parent = emptyenv())
  handle$mark <- mark
  reg.finalizer(handle, function(h) close_kept_cluster(h$mark), onexit = TRUE)
  marks <- ls(kept_clusters, all.names = TRUE)
  if (length(marks) > kept_cluster_limit()) {
    used <- vapply(marks, function(m) as.numeric(kept_clusters[[m]]$used), 0)
    for (old in utils::head(setdiff(marks[order(used)], mark),
                            length(marks) - kept_cluster_limit())) {
      close_kept_cluster(old)
    }
  }
  structure(handle, class = "qm_own_cluster")
}

# The kept cluster of a handle, or NULL when it was stopped or belongs to
# another session (a fit read from a file).
kept_cluster <- function(handle) {
  kept <- if (is.environment(handle) && is.character(handle$mark)) kept_clusters[[handle$mark]]
  if (is.null(kept) || !cluster_is_open(kept$cluster)) return(NULL)
  kept
}

close_kept_cluster <- function(mark, finished = TRUE) {
  kept <- kept_clusters[[mark]]
  if (is.null(kept)) return(invisible(NULL))
  rm(list = mark, envir = kept_clusters)
  stop_own_cluster(kept$cluster, kept$pids, finished, mark)
}

# Chains on the runner's own cluster: the one a fit kept (`handle`), or a
# new one of a worker per chain, up to the number of cores. After an error,
# an interrupt or a failed chain its workers are ended; otherwise it is kept
# when `job$keep` says so, and stopped if not. Returns the results, the
# time taken to start the workers and the handle (NULL when not kept).
run_on_own_cluster <- function(job, requests, handle, quiet) {
  setup_started <- clock()
  kept <- if (!is.null(handle)) kept_cluster(handle)
  finished <- FALSE
  if (is.null(kept)) {
    handle <- NULL
    mark <- new_token()
    kept <- list(cluster = NULL, pids = integer(0), mark = mark)
    on.exit(if (!finished) stop_own_cluster(kept$cluster, kept$pids, FALSE, mark), add = TRUE)
    cores <- parallel::detectCores()
    kept$cluster <- own_cluster(min(length(requests), if (is.na(cores)) 1L else cores), mark)
    kept$pids <- unlist(parallel::clusterCall(kept$cluster, Sys.getpid))
    prepare_workers(kept$cluster)
  } else {
    on.exit(if (!finished) close_kept_cluster(kept$mark, finished = FALSE), add = TRUE)
  }
  setup <- clock() - setup_started
  results <- run_on_cluster(kept$cluster, job, requests, quiet, kept$pids, own = TRUE)
  finished <- TRUE
  failed <- any(!vapply(results, function(r) is.null(r$error), TRUE))
  if (!job$keep || failed) {
    if (is.null(handle)) stop_own_cluster(kept$cluster, kept$pids, TRUE, kept$mark) else
      close_kept_cluster(kept$mark)
    handle <- NULL
  } else if (is.null(handle)) {
    handle <- keep_own_cluster(kept$cluster, kept$pids, kept$mark)
  } else {
    kept_clusters[[kept$mark]]$used <- Sys.time()
  }
  list(results = results, setup = setup, cluster = handle)
}

# parallel::makePSOCKcluster() on parallel's port for this session, or, when
# another process holds that port, on the next free one tried; the ports are
# picked without R's generator, so the user's stream stays as it was.
socket_cluster <- function(workers, ...) {
  taken <- function(e) grepl("cannot be opened", conditionMessage(e), fixed = TRUE)
  cluster <- tryCatch(parallel::makePSOCKcluster(workers, ...),
                      error = function(e) if (taken(e)) NULL else stop(e))
  start <- (Sys.getpid() + as.integer(proc.time()[["elapsed"]] * 1000)) %% 1000L
  for (k in seq_len(20L)) {
    if (!is.null(cluster)) break
    port <- 11000L + (start + 397L * k) %% 1000L
    cluster <- tryCatch(parallel::makePSOCKcluster(workers, port = port, ...),
                        error = function(e) if (taken(e) && k < 20L) NULL else stop(e))
  }
  cluster
}
