# Convergence statistics of many quantities at once, as the posterior
# package defines them (Vehtari, Gelman, Simpson, Carpenter and Buerkner
# 2021): the rank-normalised split R-hat, the bulk and tail effective sample
# sizes, and the effective sample size of the mean. posterior computes them
# one quantity at a time, a few milliseconds each; a fit of twenty thousand
# quantities would take minutes to summarise. The native routine sorts each
# column once and takes the ranks, the folded ranks and the quantiles from
# that one order, so that a quantity costs a fraction of a millisecond.

# One row per quantity of `chains`, a list of matrices of draws (iterations
# by quantities), one per chain, as an mcmc.list holds them: the mean and the
# sd of all draws, rhat, ess_bulk, ess_tail, ess_mean and the quantiles
# asked for (R's default type 7). A statistic that cannot be estimated (a
# draw that is not finite, draws all equal, chains too short to split) is
# NA. The chains are read in place: a pooled copy of a large fit would cost
# more than the statistics.
convergence_statistics <- function(chains, probs = c(0.025, 0.5, 0.975)) {
  chains <- lapply(chains, function(chain) {
    # coda keeps the draws of a single quantity as a plain vector.
    if (is.null(dim(chain))) chain <- matrix(chain, ncol = 1L)
    if (!is.double(chain)) storage.mode(chain) <- "double"
    chain
  })
  out <- .Call(Quenmark_convergence_statistics, chains, as.double(probs))
  dimnames(out) <- list(colnames(chains[[1]]),
                        c("mean", "sd", "rhat", "ess_bulk", "ess_tail", "ess_mean",
                          if (length(probs) > 0L) paste0(100 * probs, "%")))
  out
}

# A quantity that never moved within a chain: the chain and its value.
frozen_quantities <- function(samples) {
  found <- list()
  for (chain in seq_along(samples)) {
    range <- matrixStats::colRanges(samples[[chain]])
    still <- which(range[, 1L] == range[, 2L])
    if (length(still) > 0L) {
      found[[chain]] <- data.frame(quantity = colnames(samples[[chain]])[still], chain = chain,
                                   value = range[still, 1L], stringsAsFactors = FALSE)
    }
  }
  if (length(found) == 0L) {
    return(data.frame(quantity = character(0), chain = integer(0), value = numeric(0)))
  }
  do.call(rbind, found)
}

# The quantities that show the chains have not converged, by the thresholds
# of Vehtari et al.: R-hat above 1.01, a bulk or tail ESS below 100 per
# chain, and a quantity that did not move at all in some chain.
#
# A statistic that is not defined for a quantity says nothing against it:
# the tail ESS of a quantity whose 95% quantile is its largest draw (a 0/1
# indicator, a count with few values) is NA, since the indicator of the
# tail is constant, and such a quantity is judged by its R-hat and bulk ESS
# alone. The moving quantities whose R-hat or bulk ESS cannot be estimated
# are listed apart: `short` those whose chains are too short, `not_finite`
# those with a draw that is not finite, which no extension mends.
convergence_problems <- function(samples, statistics = NULL) {
  if (is.null(samples)) return(NULL)
  chains <- coda::nchain(samples)
  if (is.null(statistics)) statistics <- convergence_statistics(samples, numeric(0))
  frozen <- frozen_quantities(samples)
  moving <- !(rownames(statistics) %in% frozen$quantity)
  named <- function(column) stats::setNames(statistics[, column], rownames(statistics))
  rhat <- named("rhat")
  bulk <- named("ess_bulk")
  tail <- named("ess_tail")
  pick <- function(test, values) values[moving & !is.na(test) & test]
  unknown <- moving & (is.na(rhat) | is.na(bulk))
  finite <- is.finite(statistics[, "mean"])
  list(rhat = pick(rhat > 1.01, rhat),
       ess_bulk = pick(bulk < 100 * chains, bulk),
       ess_tail = pick(tail < 100 * chains, tail),
       frozen = frozen, chains = chains,
       short = rownames(statistics)[unknown & finite],
       not_finite = rownames(statistics)[unknown & !finite])
}

# The quantities that have not converged, for qm_autorun(): those with a
# problem that more iterations can mend. A quantity that never moved but
# holds one value in every chain (a constant of the model) has nothing to
# converge; one that stuck in some chain, or at another value in each, has
# not converged.
unconverged_quantities <- function(problems) {
  if (is.null(problems)) return(character(0))
  frozen <- problems$frozen
  by_quantity <- split(frozen, factor(frozen$quantity, unique(frozen$quantity)))
  stuck <- names(by_quantity)[vapply(by_quantity, function(f) {
    nrow(f) < problems$chains || length(unique(f$value)) > 1L
  }, TRUE)]
  unique(c(names(problems$rhat), names(problems$ess_bulk), names(problems$ess_tail),
           stuck, problems$short))
}

# One warning that names every quantity showing a problem.
warn_convergence <- function(fit) {
  problems <- tryCatch(convergence_problems(fit$samples), error = function(e) NULL)
  message <- convergence_message(problems)
  if (!is.null(message)) warning(message, call. = FALSE)
  invisible(problems)
}

convergence_message <- function(problems, shown = 10L) {
  if (is.null(problems)) return(NULL)
  listing <- function(text) {
    more <- length(text) - shown
    paste0(paste(utils::head(text, shown), collapse = ", "),
           if (more > 0L) paste0(" and ", more, " more"))
  }
  worst_first <- function(values, decreasing, digits) {
    values <- sort(values, decreasing = decreasing)
    listing(paste0(names(values), " (", formatC(values, digits = digits, format = "f"), ")"))
  }
  floor_text <- paste0(" below ", 100 * problems$chains, " (100 per chain): ")
  lines <- c(
    if (length(problems$rhat) > 0L) {
      paste0("R-hat above 1.01: ", worst_first(problems$rhat, TRUE, 3L))
    },
    if (length(problems$ess_bulk) > 0L) {
      paste0("bulk ESS", floor_text, worst_first(problems$ess_bulk, FALSE, 0L))
    },
    if (length(problems$ess_tail) > 0L) {
      paste0("tail ESS", floor_text, worst_first(problems$ess_tail, FALSE, 0L))
    })
  # One value in every chain is a constant of the model (data, or a node
  # whose posterior all but excludes its other values), not a failure to mix.
  frozen <- problems$frozen
  frozen <- frozen[frozen$quantity %in% unconverged_quantities(problems), , drop = FALSE]
  if (nrow(frozen) > 0L) {
    by_quantity <- split(frozen, factor(frozen$quantity, unique(frozen$quantity)))
    text <- vapply(by_quantity, function(f) {
      paste0(f$quantity[1], " (", paste0("chain ", f$chain, " at ",
                                          trimws(formatC(f$value, digits = 4, format = "g")),
                                          collapse = ", "), ")")
    }, "")
    lines <- c(lines, paste0("never moved in a chain: ", listing(text)))
  }
  if (length(lines) == 0L) return(NULL)
  paste0("the chains may not have converged or mixed; run them longer, ",
         "or reparametrise or block the quantities named.\n",
         paste0("  ", lines, collapse = "\n"))
}
