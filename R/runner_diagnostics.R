# Convergence statistics of many quantities at once, as the posterior
# package defines them (Vehtari, Gelman, Simpson, Carpenter and Buerkner
# 2021): the rank-normalised split R-hat, the bulk and tail effective sample
# sizes, and the effective sample size of the mean. posterior computes them
# one quantity at a time, a few milliseconds each; a fit of twenty thousand
# quantities would take minutes to summarise. Here they are computed on a
# slab of columns at a time, with matrixStats's column routines, so that the
# cost grows linearly with the number of quantities and stays small per
# quantity.

# One row per column of `pooled`, the draws of `n_chains` chains of equal
# length stacked chain after chain (as as.matrix() of an mcmc.list gives
# them): rhat, ess_bulk, ess_tail, ess_mean and the quantiles asked for.
convergence_statistics <- function(pooled, n_chains, probs = c(0.025, 0.5, 0.975),
                                   mean_ess = TRUE,
                                   slab = max(1L, floor(2.5e5 / max(1L, nrow(pooled))))) {
  p <- ncol(pooled)
  out <- matrix(NA_real_, p, 4L + length(probs),
                dimnames = list(colnames(pooled),
                                c("rhat", "ess_bulk", "ess_tail", "ess_mean",
                                  if (length(probs) > 0L) paste0(100 * probs, "%"))))
  starts <- seq(1L, p, by = slab)
  for (first in starts) {
    cols <- first:min(p, first + slab - 1L)
    out[cols, ] <- slab_statistics(pooled[, cols, drop = FALSE], n_chains, probs,
                                     mean_ess)
  }
  out
}

slab_statistics <- function(x, n_chains, probs, mean_ess = TRUE) {
  n <- nrow(x) %/% n_chains
  ok <- colSums(!is.finite(x)) == 0
  # The statistics of a column with a missing or infinite draw are NA; a
  # stand-in keeps the column routines below free of NAs.
  x[, !ok] <- 0
  quantiles <- matrix(matrixStats::colQuantiles(x, probs = c(0.05, 0.95, probs), type = 7,
                                                drop = FALSE), nrow = ncol(x))
  constant <- !ok | abs(matrixStats::colMaxs(x) - matrixStats::colMins(x)) <
    .Machine$double.eps
  # Split chains: the first and the second half of each chain, without the
  # middle draw of an odd length.
  half <- n %/% 2L
  tails <- quantiles[, 1:2, drop = FALSE]
  quantiles[!ok, ] <- NA_real_
  if (half < 2L) return(cbind(matrix(NA_real_, ncol(x), 4L), quantiles[, -(1:2), drop = FALSE]))
  keep <- unlist(lapply(seq_len(n_chains) - 1L, function(chain) {
    chain * n + c(seq_len(half), n - half + seq_len(half))
  }))
  split <- x[keep, , drop = FALSE]
  blocks <- 2L * n_chains
  bulk <- z_scale(split)
  fold <- z_scale(abs(sweep(split, 2L, matrixStats::colMedians(x))))
  rhat <- pmax(split_rhat(bulk, half, blocks), split_rhat(fold, half, blocks))
  ess_bulk <- block_ess(bulk, half, blocks)
  ess_tail <- pmin(block_ess(split <= rep(tails[, 1L], each = nrow(split)), half, blocks),
                   block_ess(split <= rep(tails[, 2L], each = nrow(split)), half, blocks))
  ess_mean <- if (mean_ess) block_ess(split, half, blocks) else NA_real_
  stats <- cbind(rhat, ess_bulk, ess_tail, ess_mean)
  stats[constant, ] <- NA_real_
  cbind(stats, quantiles[, -(1:2), drop = FALSE])
}

# Normal scores of the ranks of all draws pooled, ties sharing their
# average rank.
z_scale <- function(x) {
  ranks <- matrixStats::colRanks(x, ties.method = "average", preserveShape = TRUE)
  # Average ranks are whole or half numbers: the normal scores are looked up.
  scores <- stats::qnorm((seq_len(2L * nrow(x)) / 2 - 3 / 8) / (nrow(x) + 1 / 4))
  matrix(scores[2 * ranks], nrow(x))
}

# Potential scale reduction of columns made of `blocks` consecutive blocks
# of `half` draws; NA for a column whose draws are all equal.
split_rhat <- function(x, half, blocks) {
  if (half < 2L) return(rep(NA_real_, ncol(x)))
  group <- rep(seq_len(blocks), each = half)
  means <- rowsum(x, group, reorder = FALSE) / half
  within <- colSums(rowsum((x - means[group, , drop = FALSE])^2, group, reorder = FALSE)) /
    (blocks * (half - 1))
  between <- half * matrixStats::colVars(means)
  out <- sqrt((between / within + half - 1) / half)
  out[!(abs(matrixStats::colMaxs(x) - matrixStats::colMins(x)) >= .Machine$double.eps)] <-
    NA_real_
  out
}

# Effective sample size of columns made of `blocks` chains of `half` draws,
# from Geyer's initial monotone sequence of the autocorrelations averaged
# over the chains. The autocovariances are summed lag by lag while few lags
# are needed, which is the case for all but slowly mixing columns; those are
# finished with the fast Fourier transform.
block_ess <- function(x, half, blocks) {
  x <- x + 0 # logical indicators count as 0 and 1
  p <- ncol(x)
  out <- rep(NA_real_, p)
  if (half < 3L) return(out)
  usable <- abs(matrixStats::colMaxs(x) - matrixStats::colMins(x)) >= .Machine$double.eps
  if (!any(usable)) return(out)
  x <- x[, usable, drop = FALSE]
  group <- rep(seq_len(blocks), each = half)
  means <- rowsum(x, group, reorder = FALSE) / half
  centred <- x - means[group, , drop = FALSE]
  lag0 <- colSums(centred^2) / (blocks * half)
  mean_var <- lag0 * half / (half - 1)
  var_plus <- mean_var * (half - 1) / half + matrixStats::colVars(means)
  position <- rep(seq_len(half), blocks)
  acov <- matrix(0, ncol(x), half)
  acov[, 1L] <- lag0 * blocks * half
  result <- rep(NA_real_, ncol(x))
  pending <- seq_len(ncol(x))
  done <- 1L
  # Most columns need four to eight lags; the others go on to more.
  for (target in c(4L, 6L, 8L, 12L, 16L, 24L, 32L, 48L, 64L, half)) {
    target <- min(target, half)
    if (target <= done) next
    columns <- centred[, pending, drop = FALSE]
    if (target <= 64L) {
      for (lag in done:(target - 1L)) {
        rows <- which(position <= half - lag)
        acov[pending, lag + 1L] <- colSums(columns[rows, , drop = FALSE] *
                                             columns[rows + lag, , drop = FALSE])
      }
    } else {
      acov[pending, ] <- fft_autocovariance(columns, half, blocks)
    }
    done <- target
    rho <- 1 - (mean_var[pending] - acov[pending, seq_len(done), drop = FALSE] /
                  (blocks * half)) / var_plus[pending]
    rho[, 1L] <- 1
    found <- geyer_ess(rho, half, blocks)
    result[pending] <- found
    pending <- pending[is.na(found)]
    if (length(pending) == 0L || done >= half) break
  }
  out[usable] <- result
  out
}

# Autocovariances (summed over the chains, unscaled) at every lag of
# columns made of `blocks` chains of `half` draws.
fft_autocovariance <- function(columns, half, blocks) {
  size <- 2L * stats::nextn(half)
  total <- matrix(0, ncol(columns), half)
  for (b in seq_len(blocks)) {
    padded <- matrix(0, size, ncol(columns))
    padded[seq_len(half), ] <- columns[(b - 1L) * half + seq_len(half), , drop = FALSE]
    power <- Mod(stats::mvfft(padded))^2
    total <- total + t(Re(stats::mvfft(power, inverse = TRUE))[seq_len(half), , drop = FALSE]) /
      size
  }
  total
}

# The effective sample size from autocorrelations rho (one row per column,
# lag 0 first), as posterior's .ess() reaches it; NA where the sequence
# needs lags beyond those given.
geyer_ess <- function(rho, half, blocks) {
  lags <- ncol(rho)
  pairs <- lags %/% 2L
  sums <- rho[, 2L * seq_len(pairs) - 1L, drop = FALSE] + rho[, 2L * seq_len(pairs), drop = FALSE]
  # Pair k is followed by pair k + 1 while its sum is positive and fewer
  # than half - 5 lags lie before it.
  go_on <- sums > 0 & !is.nan(sums)
  go_on[, 2L * (seq_len(pairs) - 1L) >= half - 5L] <- FALSE
  stops <- !go_on
  last <- ifelse(rowSums(stops) > 0, max.col(stops, ties.method = "first"), NA_integer_)
  out <- rep(NA_real_, nrow(rho))
  known <- which(!is.na(last))
  if (length(known) == 0L) return(out)
  k <- last[known]
  monotone <- matrixStats::rowCummins(sums[known, , drop = FALSE])
  monotone[col(monotone) >= k] <- 0
  total <- ifelse(k >= 2L, rowSums(monotone), 1)
  even <- rho[cbind(known, 2L * k - 1L)]
  final_sum <- sums[cbind(known, k)]
  tail <- ifelse(k == 1L | even > 0 | final_sum >= 0, even, 0)
  draws <- blocks * half
  tau <- pmax(-1 + 2 * total + tail, 1 / log10(draws))
  out[known] <- draws / tau
  out
}

# A column that never moved within a chain: the chain and its value.
frozen_quantities <- function(pooled, n_chains) {
  n <- nrow(pooled) %/% n_chains
  found <- list()
  for (chain in seq_len(n_chains)) {
    rows <- (chain - 1L) * n + seq_len(n)
    range <- matrixStats::colRanges(pooled, rows = rows)
    still <- which(range[, 1L] == range[, 2L])
    if (length(still) > 0L) {
      found[[chain]] <- data.frame(quantity = colnames(pooled)[still], chain = chain,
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
convergence_problems <- function(samples, statistics = NULL) {
  if (is.null(samples)) return(NULL)
  chains <- coda::nchain(samples)
  pooled <- as.matrix(samples)
  if (is.null(statistics)) statistics <- convergence_statistics(pooled, chains, numeric(0), mean_ess = FALSE)
  frozen <- frozen_quantities(pooled, chains)
  moving <- !(rownames(statistics) %in% frozen$quantity)
  named <- function(column) stats::setNames(statistics[, column], rownames(statistics))
  rhat <- named("rhat")
  bulk <- named("ess_bulk")
  tail <- named("ess_tail")
  pick <- function(test, values) values[moving & !is.na(test) & test]
  list(rhat = pick(rhat > 1.01, rhat),
       ess_bulk = pick(bulk < 100 * chains, bulk),
       ess_tail = pick(tail < 100 * chains, tail),
       frozen = frozen, chains = chains)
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
  frozen <- problems$frozen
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
