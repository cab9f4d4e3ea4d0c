# Chains on a cluster, one job per chain, handed out as workers come free,
# with a line as each chain finishes.
#
# parallel exports no way to collect results one at a time: clusterApplyLB
# returns only when every job is done. Its own sendCall() and
# recvOneResult(), on which clusterApplyLB is built and which have kept
# their form since parallel took them over from snow, do; where they are
# missing the chains run through clusterApplyLB and the lines come at the
# end.
run_on_cluster <- function(cluster, n.chains, job, chain_inits, quiet) {
  send <- parallel_internal("sendCall")
  receive <- parallel_internal("recvOneResult")
  report <- function(chain, result, done) {
    if (quiet) return()
    if (is.null(result$error)) {
      message(sprintf("chain %d finished in %.1f s (%d of %d)", chain,
                      sum(result$timings), done, n.chains))
    } else {
      message(sprintf("chain %d failed (%d of %d)", chain, done, n.chains))
    }
  }
  if (is.null(send) || is.null(receive)) {
    results <- parallel::clusterApplyLB(cluster, seq_len(n.chains), run_chain, job = job,
                                        inits = NULL, progress = "none",
                                        all_inits = chain_inits)
    for (chain in seq_len(n.chains)) report(chain, results[[chain]], chain)
    return(results)
  }

  submit <- function(node, chain) {
    send(cluster[[node]], run_chain,
         list(chain, job = job, inits = chain_inits[[chain]], progress = "none"),
         tag = chain)
  }
  results <- vector("list", n.chains)
  started <- min(n.chains, length(cluster))
  for (chain in seq_len(started)) submit(chain, chain)
  done <- 0L
  # After a failure no further chain is started, but the running ones are
  # still collected so that a caller's cluster is left idle and usable.
  while (done < started) {
    answer <- receive(cluster)
    done <- done + 1L
    chain <- answer$tag
    results[[chain]] <- worker_result(answer$value)
    report(chain, results[[chain]], done)
    failed <- any(vapply(results, function(r) !is.null(r$error), TRUE))
    if (started < n.chains && !failed) {
      started <- started + 1L
      submit(answer$node, started)
    }
  }
  skipped <- vapply(results, is.null, TRUE)
  results[skipped] <- list(list(error = "not run, since another chain failed"))
  results
}

parallel_internal <- function(name) {
  f <- get0(name, envir = asNamespace("parallel"), inherits = FALSE)
  if (is.function(f)) f else NULL
}

# What run_chain() returned, or the error that kept it from returning.
worker_result <- function(value) {
  if (inherits(value, "try-error")) {
    list(error = trimws(as.character(value)))
  } else {
    value
  }
}
