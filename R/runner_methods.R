#' Summaries, plots and conversions of a qm_jags fit
#'
#' `summary()` gives, per monitored quantity, the mean, sd, 2.5%, 50% and
#' 97.5% quantiles, the rank-normalised split R-hat (`Rhat`), the bulk and
#' tail effective sample sizes (`ESS_bulk`, `ESS_tail`) and the Monte Carlo
#' standard error of the mean (`MCSE`), as the posterior package defines
#' them (Vehtari et al. 2021; [posterior::rhat()], [posterior::ess_bulk()],
#' [posterior::ess_tail()], [posterior::mcse_mean()]). They are computed
#' for many quantities at once, in time linear in their number. Where a
#' quantity is constant, or has a draw that is not finite, R-hat and the
#' ESS cannot be estimated: the row shows `NA` there, and a note below the
#' table names it. The tail ESS is not defined for a quantity whose 95%
#' quantile is its largest draw, such as a 0/1 indicator that is 1 in more
#' than 5% of the draws (the indicator of the upper tail is then constant):
#' `ESS_tail` is `NA`, a note says so, and the quantity's convergence is
#' judged by its R-hat and bulk ESS alone, after the fit as in
#' [qm_autorun()].
#'
#' For each read-out element it gives the Rao-Blackwellised probability
#' (the average of the conditional probabilities) with its MCSE and R-hat,
#' next to the average of the drawn indicator with its MCSE; for a 0/1 node
#' the probability of 1, otherwise one row per support value, and which
#' conditional probability is averaged (`estimator`): "conditional", given
#' all other nodes, or "collapsed", for an activity that
#' "Quenmark::CollapsedGate" draws with its gated coefficient integrated out
#' (given all other nodes but that coefficient) or that
#' "Quenmark::CollapsedSelection" draws with every gated coefficient of its
#' group integrated out (given the other activities and the rest), whose
#' average has the smaller Monte Carlo error. The R-hat of a probability is the ratio sqrt(V / W) of Gelman and Rubin without the
#' degrees-of-freedom correction of [coda::gelman.diag()], which breaks
#' down on a series of rare excursions from 1 (or 0) and reports up to 1.29
#' for a probability that does not move; where the conditional values all
#' lie within 1e-6 of each other it is `NA`: there is nothing left to
#' converge.
#'
#' `plot()` draws, for each quantity whose name matches one of the regular
#' expressions `pars`, the traces of the chains and the density of the
#' draws, and, with readouts, a chart of the probabilities with intervals of
#' two MCSE. On a screen the quantities come four to a page; on a file
#' device (png, pdf, ...) they all go on one page, in a grid, so that a
#' single file holds them all.
#'
#' `coda::as.mcmc.list()` and `posterior::as_draws()` (when the posterior
#' package is installed; a "draws_array") give the draws. With
#' `readouts = TRUE` (the default) the conditional probabilities of the
#' read-out elements come with them as variables named `P(g[3]=1)`, one per
#' support value (only the value 1 of a 0/1 node), whose means are the
#' Rao-Blackwellised estimates; a fit with readouts only converts too.
#'
#' @param object,x a result of [qm_jags()].
#' @param which what to plot: "traces" and/or "probabilities".
#' @param pars `NULL` for every monitored quantity, or regular expressions
#'   that choose among them by name, as bayesplot's `regex_pars` does.
#' @param readouts whether to include the readout probabilities.
#' @param ... passed to [graphics::plot()] for the traces, or unused.
#' @return `summary()`: an object of class "summary.qm_jags", a list of the
#'   data frames `quantities` and `readouts`. `as.mcmc.list()`: a
#'   [coda::mcmc.list()]. `as_draws()`: a "draws_array".
#' @name summary.qm_jags
NULL

#' @rdname summary.qm_jags
#' @export
summary.qm_jags <- function(object, ...) {
  structure(list(quantities = quantity_table(object$samples),
                 readouts = readout_table(object$readouts),
                 chains = n_chains(object),
                 iterations = if (!is.null(object$samples)) coda::niter(object$samples) else
                   if (length(object$readouts) > 0L) dim(object$readouts[[1]])[1] else 0L),
            class = "summary.qm_jags")
}

#' @rdname summary.qm_jags
#' @export
print.summary.qm_jags <- function(x, ...) {
  cat(x$chains, " chains of ", x$iterations, " recorded iterations\n", sep = "")
  if (!is.null(x$quantities)) {
    print(format_table(x$quantities), quote = FALSE, right = TRUE)
    unknown <- rownames(x$quantities)[is.na(x$quantities$Rhat) | is.na(x$quantities$ESS_bulk)]
    if (length(unknown) > 0L) {
      cat("R-hat or ESS cannot be estimated (NA) for a quantity that is constant,",
          "has a draw that is not finite, or too few draws:",
          paste(utils::head(unknown, 20L), collapse = ", "),
          if (length(unknown) > 20L) paste("and", length(unknown) - 20L, "more"), "\n")
    }
    no_tail <- setdiff(rownames(x$quantities)[is.na(x$quantities$ESS_tail)], unknown)
    if (length(no_tail) > 0L) {
      cat("ESS_tail is not defined (NA) where the 95% quantile of the draws is their",
          "largest value, as for a 0/1 indicator; convergence is judged there by R-hat",
          "and ESS_bulk alone:",
          paste(utils::head(no_tail, 20L), collapse = ", "),
          if (length(no_tail) > 20L) paste("and", length(no_tail) - 20L, "more"), "\n")
    }
  }
  if (!is.null(x$readouts)) {
    cat("\nFinite readouts (Rao-Blackwellised probability and indicator average):\n")
    print(format_table(x$readouts), quote = FALSE, right = TRUE)
    cat("estimator: conditional = given all other nodes; collapsed = given all but the",
        "gated coefficient\n")
  }
  invisible(x)
}

# Each column in one style: estimates to four significant digits, R-hat to
# three decimals, sample sizes as whole numbers, Monte Carlo errors to two
# significant digits.
format_table <- function(table) {
  out <- vapply(names(table), function(column) {
    values <- table[[column]]
    text <- if (is.character(values)) {
      values
    } else if (column == "Rhat") {
      sprintf("%.3f", values)
    } else if (startsWith(column, "ESS")) {
      sprintf("%.0f", values)
    } else if (grepl("mcse", column, ignore.case = TRUE)) {
      formatC(values, digits = 2, format = "g")
    } else {
      formatC(values, digits = 4, format = "g")
    }
    text <- trimws(text)
    text[is.na(values)] <- "NA"
    text
  }, character(nrow(table)))
  matrix(out, nrow(table), dimnames = list(rownames(table), names(table)))
}

#' @rdname summary.qm_jags
#' @export
print.qm_jags <- function(x, ...) {
  cat("qm_jags fit, seed ", x$seed, ", ", sprintf("%.1f", x$timings$total),
      " s in all\n", sep = "")
  print(summary(x))
  invisible(x)
}

#' @rdname summary.qm_jags
#' @usage \method{as.mcmc.list}{qm_jags}(x, readouts = TRUE, ...)
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.qm_jags <- function(x, readouts = TRUE, ...) {
  probabilities <- if (isTRUE(readouts)) readout_draws(x$readouts)
  if (is.null(x$samples) && is.null(probabilities)) {
    stop("the fit recorded nothing to convert.", call. = FALSE)
  }
  if (is.null(probabilities)) return(x$samples)
  if (is.null(x$samples)) {
    return(coda::mcmc.list(lapply(probabilities, coda::mcmc)))
  }
  coda::mcmc.list(lapply(seq_along(x$samples), function(chain) {
    draws <- x$samples[[chain]]
    parameters <- coda::mcpar(draws)
    coda::mcmc(cbind(unclass_mcmc(draws), probabilities[[chain]]),
               start = parameters[1], thin = parameters[3])
  }))
}

# The conditional probabilities of the readouts, a matrix (iteration,
# variable) per chain, with variables named "P(g[3]=1)".
readout_draws <- function(readouts) {
  if (length(readouts) == 0L) return(NULL)
  columns <- lapply(names(readouts), function(element) {
    probability <- readouts[[element]]
    values <- dimnames(probability)$value
    shown <- if (identical(values, c("0", "1"))) "1" else values
    stats::setNames(lapply(shown, function(v) matrix(probability[, , v], nrow = dim(probability)[1])),
                    paste0("P(", element, "=", shown, ")"))
  })
  columns <- unlist(columns, recursive = FALSE)
  lapply(seq_len(ncol(columns[[1]])), function(chain) {
    vapply(columns, function(column) column[, chain], numeric(nrow(columns[[1]])))
  })
}

#' @rdname summary.qm_jags
#' @usage \method{as_draws}{qm_jags}(x, readouts = TRUE, ...)
#' @exportS3Method posterior::as_draws
as_draws.qm_jags <- function(x, readouts = TRUE, ...) {
  posterior::as_draws_array(as.mcmc.list.qm_jags(x, readouts = readouts))
}

#' @rdname summary.qm_jags
#' @export
plot.qm_jags <- function(x, which = c("traces", "probabilities"), pars = NULL, ...) {
  which <- match.arg(which, several.ok = TRUE)
  if ("traces" %in% which && !is.null(x$samples)) {
    plot_traces(choose_quantities(x$samples, pars), ...)
  }
  if ("probabilities" %in% which && length(x$readouts) > 0L) {
    table <- readout_table(x$readouts)
    n <- nrow(table)
    low <- pmax(0, table$probability - 2 * table$mcse)
    high <- pmin(1, table$probability + 2 * table$mcse)
    old <- graphics::par(mfrow = c(1, 1),
                         mar = c(4, max(4, max(nchar(rownames(table))) * 0.6), 1, 1))
    on.exit(graphics::par(old), add = TRUE)
    graphics::plot(table$probability, rev(seq_len(n)), xlim = c(0, 1), ylim = c(0.5, n + 0.5),
                   pch = 19, yaxt = "n", xlab = "probability (2 MCSE)", ylab = "")
    graphics::segments(low, rev(seq_len(n)), high, rev(seq_len(n)))
    graphics::axis(2, at = rev(seq_len(n)), labels = rownames(table), las = 1)
    graphics::abline(v = 0.5, lty = 3)
  }
  invisible(x)
}

# The quantities whose names match one of the regular expressions.
choose_quantities <- function(samples, pars) {
  if (is.null(pars)) return(samples)
  if (!is.character(pars) || length(pars) == 0L || anyNA(pars)) {
    stop("'pars' must be NULL or regular expressions.", call. = FALSE)
  }
  names <- coda::varnames(samples)
  chosen <- Reduce(`|`, lapply(pars, function(p) grepl(p, names)))
  if (!any(chosen)) {
    stop("no monitored quantity matches 'pars' (", paste(pars, collapse = ", "), ").",
         call. = FALSE)
  }
  samples[, chosen, drop = FALSE]
}

# A trace and a density per quantity. A screen shows four quantities to a
# page and asks before the next; a file device gets one page with all of
# them, since a png file keeps only the last page it is given.
plot_traces <- function(samples, ...) {
  names <- coda::varnames(samples)
  n <- length(names)
  screen <- grDevices::dev.interactive()
  if (screen) {
    per_page <- 4L
    layout <- c(min(n, per_page), 2L)
  } else {
    per_page <- n
    pairs_per_row <- ceiling(sqrt(n / 2))
    layout <- c(ceiling(n / pairs_per_row), 2L * pairs_per_row)
  }
  old <- graphics::par(mfrow = layout, mar = c(2.5, 2.5, 1.5, 0.5), mgp = c(1.4, 0.4, 0),
                       ask = screen && n > per_page)
  on.exit(graphics::par(old), add = TRUE)
  chains <- coda::nchain(samples)
  iterations <- as.vector(stats::time(samples[[1]]))
  for (name in names) {
    values <- vapply(seq_len(chains), function(c) as.vector(samples[[c]][, name]),
                     numeric(length(iterations)))
    values <- matrix(values, ncol = chains)
    graphics::matplot(iterations, values, type = "l", lty = 1, col = seq_len(chains),
                      xlab = "iteration", ylab = "", main = paste("trace of", name), ...)
    if (stats::sd(as.vector(values)) > 0) {
      density <- stats::density(as.vector(values))
      graphics::plot(density, main = paste("density of", name), xlab = "", ylab = "")
    } else {
      graphics::plot.new()
      graphics::title(main = paste(name, "is constant"))
    }
  }
}

n_chains <- function(fit) {
  if (!is.null(fit$samples)) coda::nchain(fit$samples) else dim(fit$readouts[[1]])[2]
}

# Monte Carlo error of the mean of the columns of a matrix (iteration,
# chain); a constant series has none.
mean_mcse <- function(series) {
  if (stats::sd(as.vector(series)) == 0) return(0)
  chains <- coda::mcmc.list(lapply(seq_len(ncol(series)), function(c) coda::mcmc(series[, c])))
  unname(stats::sd(as.vector(series)) / sqrt(effective_size(chains)))
}

# coda's spectral effective sample size, except where it collapses to 0: a
# series that barely moves (a probability a hair below 1, say) leaves its
# autoregressive fit no residual variance. There the size comes from batch
# means, about sqrt(n) batches per chain, and never exceeds the draws.
effective_size <- function(chains) {
  ess <- coda::effectiveSize(chains)
  collapsed <- which(!is.finite(ess) | ess <= 0)
  if (length(collapsed) == 0L) return(ess)
  all <- as.matrix(chains)
  for (j in collapsed) {
    if (stats::sd(all[, j]) == 0) next
    means <- unlist(lapply(chains, function(chain) {
      x <- as.matrix(chain)[, j]
      size <- floor(length(x) / floor(sqrt(length(x))))
      batch <- ceiling(seq_along(x) / size)
      keep <- batch <= length(x) %/% size
      tapply(x[keep], batch[keep], mean)
    }))
    mcse <- sqrt(stats::var(means) / length(means))
    ess[j] <- if (mcse > 0) min(nrow(all), stats::var(all[, j]) / mcse^2) else nrow(all)
  }
  ess
}

# Gelman and Rubin's potential scale reduction of the columns (chains) of
# a matrix, without the correction for the sampling variability of V.
uncorrected_rhat <- function(series) {
  if (ncol(series) < 2L) return(NA_real_)
  n <- nrow(series)
  within <- mean(apply(series, 2L, stats::var))
  between_over_n <- stats::var(colMeans(series))
  sqrt(((n - 1) / n * within + between_over_n) / within)
}

quantity_table <- function(samples) {
  if (is.null(samples)) return(NULL)
  statistics <- convergence_statistics(samples)
  sd <- statistics[, "sd"]
  data.frame(mean = statistics[, "mean"], sd = sd, `2.5%` = statistics[, "2.5%"],
             `50%` = statistics[, "50%"], `97.5%` = statistics[, "97.5%"],
             Rhat = statistics[, "rhat"], ESS_bulk = statistics[, "ess_bulk"],
             ESS_tail = statistics[, "ess_tail"],
             MCSE = ifelse(!is.na(sd) & sd == 0, 0, sd / sqrt(statistics[, "ess_mean"])),
             check.names = FALSE, row.names = rownames(statistics))
}

# Which conditional probability a readout averages: a pair's exact sampler
# integrates the gated coefficient out, the selection sampler every gated
# coefficient of its group; every other sampler conditions on the rest of
# the model as it is.
readout_estimator <- function(sampler) {
  collapsing <- c("Quenmark::CollapsedGate", "Quenmark::CollapsedSelection")
  if (length(sampler) == 1L && sampler %in% collapsing) "collapsed" else "conditional"
}

readout_table <- function(readouts) {
  if (length(readouts) == 0L) return(NULL)
  rows <- lapply(names(readouts), function(element) {
    probability <- readouts[[element]]
    drawn <- attr(probability, "drawn")
    values <- dimnames(probability)$value
    # For a 0/1 node the probability of 1 says it all.
    shown <- if (identical(values, c("0", "1"))) "1" else values
    labels <- if (identical(values, c("0", "1"))) element else paste0(element, " = ", values)
    out <- t(vapply(shown, function(v) {
      rb <- matrix(probability[, , v], nrow = dim(probability)[1])
      indicator <- matrix(as.numeric(drawn == as.numeric(v)), nrow = nrow(drawn))
      # A probability that stays put to six decimals has converged whatever
      # the ratio of its tiny between- and within-chain variances says.
      settled <- diff(range(rb)) < 1e-6
      c(probability = mean(rb), mcse = unname(mean_mcse(rb)),
        Rhat = if (settled) NA_real_ else uncorrected_rhat(rb),
        indicator = mean(indicator), indicator_mcse = unname(mean_mcse(indicator)))
    }, numeric(5)))
    rownames(out) <- if (identical(values, c("0", "1"))) element else labels
    out
  })
  table <- as.data.frame(do.call(rbind, rows))
  estimators <- lapply(readouts, function(r) {
    rep(readout_estimator(attr(r, "sampler")), if (identical(dimnames(r)$value, c("0", "1"))) 1L
        else dim(r)[3])
  })
  table$estimator <- unlist(estimators, use.names = FALSE)
  table
}
