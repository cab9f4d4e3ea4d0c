# What the chains return, gathered into the parts of a fit: the draws of
# each chain, where each chain lives, and the warnings and printed lines
# of all of them, told once each.

# The draws, readouts and pointwise log densities of one chain's records.
chain_outputs <- function(result, job) {
  records <- result$records
  special <- c(job$readouts, job$loglik$monitor)
  result$draws <- chain_draws(records[setdiff(names(records), special)], result$start, job$thin)
  result$readouts <- lapply(records[intersect(job$readouts, names(records))], unclass)
  if (!is.null(job$loglik)) result$loglik <- records[[job$loglik$monitor]]
  result$records <- NULL
  result
}

# The draws of one chain as a coda mcmc object, named as coda.samples does.
chain_draws <- function(records, start, thin) {
  if (length(records) == 0L) return(NULL)
  # coda's method for rjags's records comes with rjags's namespace, which a
  # new session that ran every chain elsewhere has not loaded.
  loadNamespace("rjags")
  columns <- lapply(records, function(x) coda::as.mcmc.list(x)[[1]])
  coda::mcmc(do.call(cbind, lapply(columns, unclass_mcmc)), start = start, thin = thin)
}

unclass_mcmc <- function(x) {
  values <- unclass(x)
  attr(values, "mcpar") <- NULL
  values
}

# Where each chain lives and the iteration it stopped at, which an
# extension checks before it takes a live chain over.
chain_table <- function(results) {
  data.frame(chain = seq_along(results),
             pid = vapply(results, function(r) as.integer(r$pid %||% NA_integer_), 0L),
             iter = vapply(results, function(r) as.numeric(r$iter %||% NA_real_), 0),
             resumed = vapply(results, function(r) isTRUE(r$resumed), TRUE))
}

chains_label <- function(chains) {
  paste0(if (length(chains) > 1L) "chains " else "chain ", paste(chains, collapse = ", "))
}

# The chains' warnings and the lines their native code printed, each
# distinct one told once, with the chains it came from; a printed line
# with the number of times it was printed. Past printed_lines_shown
# distinct lines, the rest are counted in one more warning.
warn_by_chains <- function(results) {
  by_chains <- function(per_chain) {
    chains <- rep(seq_along(per_chain), lengths(per_chain))
    messages <- unlist(lapply(per_chain, names))
    split(chains, factor(messages, unique(messages)))
  }
  warned <- lapply(results, function(r) {
    w <- unique(without_chain_number(as.character(r$warnings)))
    stats::setNames(rep(1L, length(w)), w)
  })
  grouped <- by_chains(warned)
  for (w in names(grouped)) warning(chains_label(grouped[[w]]), ": ", w, call. = FALSE)
  printed <- lapply(results, function(r) r$printed %||% integer(0))
  grouped <- by_chains(printed)
  if (length(grouped) == 0L) return(invisible(NULL))
  times <- vapply(names(grouped), function(line) {
    sum(vapply(printed[grouped[[line]]], function(counts) as.numeric(counts[[line]]), 0))
  }, 0)
  shown <- seq_len(min(length(grouped), printed_lines_shown))
  for (i in shown) {
    warning(chains_label(grouped[[i]]), ": ", names(grouped)[i],
            if (times[i] > 1) paste0(" (printed ", format(times[i], big.mark = ",",
                                                          scientific = FALSE), " times)"),
            call. = FALSE)
  }
  rest <- setdiff(seq_along(grouped), shown)
  if (length(rest) > 0L) {
    warning(chains_label(sort(unique(unlist(grouped[rest])))), ": ", length(rest),
            " other distinct lines printed by the model's native code", call. = FALSE)
  }
  invisible(NULL)
}

printed_lines_shown <- 10L
