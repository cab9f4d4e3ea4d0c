#' Summaries, plots and conversions of a qm_jags fit
#'
#' `summary()` gives, per monitored quantity, the mean, sd, 2.5%, 50% and
#' 97.5% quantiles, the potential scale reduction factor R-hat
#' ([coda::gelman.diag()], with two or more chains), the effective sample
#' size ([coda::effectiveSize()]) and the Monte Carlo standard error of the
#' mean, sd / sqrt(ESS). For each read-out element it gives the
#' Rao-Blackwellised probability (the average of the conditional
#' probabilities) with its MCSE and R-hat, next to the average of the drawn
#' indicator with its MCSE; for a 0/1 node the probability of 1, otherwise
#' one row per support value, and which conditional probability is
#' averaged (`estimator`): "conditional", given all other nodes, or
#' "collapsed", for an activity that "Quenmark::CollapsedGate" draws with
#' its gated coefficient integrated out (given all other nodes but that
#' coefficient), whose average has the smaller Monte Carlo error. The R-hat of a probability is the ratio
#' sqrt(V / W) of Gelman and Rubin without the degrees-of-freedom
#' correction of [coda::gelman.diag()], which breaks down on a series of
#' rare excursions from 1 (or 0) and reports up to 1.29 for a probability
#' that does not move; where the conditional values all lie within 1e-6 of
#' each other it is `NA`: there is nothing left to converge.
#'
#' `plot()` draws coda's traces and densities and, with readouts, a chart of
#' the probabilities with intervals of two MCSE.
#'
#' `posterior::as_draws()` (when the posterior package is installed) gives
#' the draws as a "draws_array".
#'
#' @param object,x a result of [qm_jags()].
#' @param which what to plot: "traces" and/or "probabilities".
#' @param ... passed to coda's plot method for the traces.
#' @return `summary()`: an object of class "summary.qm_jags", a list of the
#'   data frames `quantities` and `readouts`. `as.mcmc.list()`: the draws.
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
  if (!is.null(x$quantities)) print(signif(x$quantities, 4))
  if (!is.null(x$readouts)) {
    cat("\nFinite readouts (Rao-Blackwellised probability and indicator average):\n")
    numbers <- vapply(x$readouts, is.numeric, TRUE)
    shown <- x$readouts
    shown[numbers] <- lapply(shown[numbers], signif, 4)
    print(shown)
    cat("estimator: conditional = given all other nodes; collapsed = given all but the",
        "gated coefficient\n")
  }
  invisible(x)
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
#' @rawNamespace S3method(coda::as.mcmc.list, qm_jags)
as.mcmc.list.qm_jags <- function(x, ...) {
  if (is.null(x$samples)) stop("the fit monitored no variables.", call. = FALSE)
  x$samples
}

#' @rdname summary.qm_jags
#' @exportS3Method posterior::as_draws
as_draws.qm_jags <- function(x, ...) {
  posterior::as_draws_array(as.mcmc.list.qm_jags(x))
}

#' @rdname summary.qm_jags
#' @export
plot.qm_jags <- function(x, which = c("traces", "probabilities"), ...) {
  which <- match.arg(which, several.ok = TRUE)
  if ("traces" %in% which && !is.null(x$samples)) graphics::plot(x$samples, ...)
  if ("probabilities" %in% which && length(x$readouts) > 0L) {
    table <- readout_table(x$readouts)
    n <- nrow(table)
    low <- pmax(0, table$probability - 2 * table$mcse)
    high <- pmin(1, table$probability + 2 * table$mcse)
    old <- graphics::par(mar = c(4, max(4, max(nchar(rownames(table))) * 0.6), 1, 1))
    on.exit(graphics::par(old), add = TRUE)
    graphics::plot(table$probability, rev(seq_len(n)), xlim = c(0, 1), ylim = c(0.5, n + 0.5),
                   pch = 19, yaxt = "n", xlab = "probability (2 MCSE)", ylab = "")
    graphics::segments(low, rev(seq_len(n)), high, rev(seq_len(n)))
    graphics::axis(2, at = rev(seq_len(n)), labels = rownames(table), las = 1)
    graphics::abline(v = 0.5, lty = 3)
  }
  invisible(x)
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

rhat <- function(chains) {
  if (coda::nchain(chains) < 2L) return(rep(NA_real_, coda::nvar(chains)))
  tryCatch(coda::gelman.diag(chains, autoburnin = FALSE, multivariate = FALSE)$psrf[, 1],
           error = function(e) rep(NA_real_, coda::nvar(chains)))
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
  all <- as.matrix(samples)
  sd <- apply(all, 2L, stats::sd)
  ess <- effective_size(samples)
  quantiles <- t(apply(all, 2L, stats::quantile, c(0.025, 0.5, 0.975), names = FALSE))
  data.frame(mean = colMeans(all), sd = sd, `2.5%` = quantiles[, 1], `50%` = quantiles[, 2],
             `97.5%` = quantiles[, 3], Rhat = rhat(samples), ESS = ess,
             MCSE = ifelse(sd == 0, 0, sd / sqrt(ess)),
             check.names = FALSE, row.names = colnames(all))
}

# Which conditional probability a readout averages: a pair's exact sampler
# integrates the gated coefficient out, every other sampler conditions on
# the rest of the model as it is.
readout_estimator <- function(sampler) {
  if (identical(sampler, "Quenmark::CollapsedGate")) "collapsed" else "conditional"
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
