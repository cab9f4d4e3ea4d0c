# The finite readout on a spike-and-slab regression (Kuo-Mallick, n = 100,
# p = 15): gated coefficients ("Quenmark::GatedSlice") and tagged indicators
# ("Quenmark::Finite"), against the same model under JAGS's default samplers
# (no gates, no tags: "base::Finite" for the indicators).
#
# Reports, in one run:
# - per inclusion probability, the Monte Carlo standard error (MCSE) of the
#   indicator average and of the readout average (the mean of the recorded
#   P(gamma[j] = 1)), their ratio with its noise, and the same ratio for
#   conditionals computed after the fact from the draws: from the state at
#   the end of each iteration, for the tagged run and for the default run,
#   and with the coefficient integrated out;
# - why the ratio is what it is: the share of the indicator's variance that
#   is the Bernoulli noise of its draws (all that a readout removes), and
#   how the autocorrelation time changes;
# - CPU time per iteration with and without the readout attached, and the
#   cost of one finite update against base::Finite.
# Targets: median MCSE ratio (readout / indicator) over inclusion
# probabilities in [0.01, 0.25] at most 0.8, no ratio above 1 by more than
# its noise; cost per update at most 1.2 times base::Finite's.
#
# Run: Rscript bench/finite_readout.R   (with the package installed; the two
# sampling runs of the MCSE part take one core each)

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})
load_quenmark_module()
started <- proc.time()
options(width = 160)

n <- 100
p <- 15
prior_inclusion <- 0.2
slab_precision <- 1
# Two strong effects, four weak ones and nine nulls on covariates with AR(1)
# correlation 0.6: most inclusion probabilities land between 0.01 and 0.25,
# while the weak effects and the nulls that stand in for their correlated
# neighbours spread above.
truth <- c(1.2, 0, 0, -0.8, 0, 0.35, 0, 0, 0.25, 0, 0, -0.4, 0, 0, 0.3)
covariate_correlation <- 0.6
seed <- 1

adaptation <- 1000
burn_in <- 1000
# The MCSE of each estimate comes from every chain on its own, so that the
# spread over chains gives the noise of the ratios.
chains <- 6
iterations <- 12000
# The timed models run their adaptation only: both versions of a kind adapt
# alike, whatever its length.
timing_adaptation <- 200
timed_iterations <- c(full = 800, isolated = 1500)
# The machine is shared, so each version is timed in many short chunks,
# alternating with the others, and the fastest chunk counts; the time is the
# process's CPU time, which waiting for a busy core does not inflate.
repetitions <- 20

set.seed(seed)
S <- covariate_correlation^abs(outer(1:p, 1:p, "-"))
X <- scale(matrix(stats::rnorm(n * p), n, p) %*% chol(S))
dimnames(X) <- NULL
y <- as.vector(X %*% truth + stats::rnorm(n))

# gated: gate markers on the coefficients; tagged: a finite tag per
# indicator; isolated: coefficients and error variance as data, so that the
# indicators are the only sampled nodes (with the gates kept, gamma[j] has
# the children it has in the full model).
model_text <- function(gated, tagged, isolated = FALSE) {
  paste0("
  model {
    for (j in 1:p) {
      gamma[j] ~ dbern(", prior_inclusion, ")",
    if (!isolated) paste0("\n      beta[j] ~ dnorm(0, ", slab_precision, ")") else "", "
      b[j] <- gamma[j] * beta[j]",
    if (gated) "\n      zg[j] ~ dqm_gate(beta[j], gamma[j])" else "", "
    }
    for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], b), tau) }",
    if (!isolated) "\n    sigma2 ~ dqm_invgamma(1, 1)\n    tau <- 1 / sigma2" else "",
    if (tagged) paste0("\n    Quenmark_finite_", 1:p, " <- qm_finite_tag(gamma[", 1:p, "])",
                       collapse = "") else "", "
  }")
}

compile <- function(text, data, n.chains = 1, n.adapt = adaptation, n.burn = burn_in) {
  inits <- lapply(seq_len(n.chains), function(chain) list(
    .RNG.name = "base::Mersenne-Twister", .RNG.seed = seed + chain))
  model <- jags.model(textConnection(text), data = data, inits = inits, n.chains = n.chains,
                      n.adapt = n.adapt, quiet = TRUE)
  if (n.burn > 0) update(model, n.burn, progress.bar = "none")
  model
}

model_data <- function(gated) {
  data <- list(n = n, p = p, X = X, y = y)
  if (gated) data$zg <- rep(0, p)
  data
}

# --- Conditional inclusion probabilities from a state -------------------------
# States are matrices (iteration x j) of gamma and beta and a vector of
# sigma2. With the slab independent of gamma, P(gamma[j] = 1 | rest) has
# log odds logit(prior) + log N(y | ..., beta[j] in) - log N(y | ..., out).
log_prior_odds <- stats::qlogis(prior_inclusion)
column_ss <- colSums(X^2)

# X[, j]' (y - mean without coefficient j), per iteration and j.
partial_fit <- function(gamma, beta) {
  b <- gamma * beta
  t(crossprod(X, y - X %*% t(b))) + sweep(b, 2, column_ss, "*")
}

given_beta <- function(gamma, beta, sigma2) {
  xr <- partial_fit(gamma, beta)
  stats::plogis(log_prior_odds +
                  (2 * beta * xr - sweep(beta^2, 2, column_ss, "*")) / (2 * sigma2))
}

# The same with beta[j] integrated over its normal slab.
collapsed <- function(gamma, beta, sigma2) {
  xr <- partial_fit(gamma, beta)
  shrink <- outer(1 / sigma2, column_ss) + slab_precision
  stats::plogis(log_prior_odds + 0.5 * log(slab_precision / shrink) +
                  (xr / sigma2)^2 / (2 * shrink))
}

# The state each gamma[j] saw when it was updated in iteration t: nodes
# updated before it in the iteration (in JAGS's sampler order) hold their
# values of iteration t, the others (beta[j] among them) those of t - 1.
# Returns iterations 2..N.
at_update <- function(gamma, beta, sigma2, order) {
  N <- nrow(gamma)
  now <- -1
  before <- -N
  out <- matrix(NA_real_, N - 1, p)
  for (j in 1:p) {
    earlier <- function(node) match(node, order) < match(sprintf("gamma[%d]", j), order)
    g <- gamma[before, , drop = FALSE]
    b <- beta[before, , drop = FALSE]
    moved_g <- earlier(sprintf("gamma[%d]", 1:p))
    moved_b <- earlier(sprintf("beta[%d]", 1:p))
    g[, moved_g] <- gamma[now, moved_g]
    b[, moved_b] <- beta[now, moved_b]
    s <- if (earlier("sigma2")) sigma2[now] else sigma2[before]
    out[, j] <- given_beta(g, b, s)[, j]
  }
  out
}

# --- MCSE ----------------------------------------------------------------
# Asymptotic variance (N * MCSE^2) from coda's spectral density at 0, the
# one behind coda::effectiveSize(); NA for a series that never moves.
asymptotic_variance <- function(x) {
  if (stats::var(x) == 0) return(NA_real_)
  coda::spectrum0.ar(x)[[1]]  # its first element: the density at 0
}

# Samples one version with `chains` chains and returns, per chain and
# series (indicator, conditionals), the variance and the asymptotic variance
# of every column j.
mcse_run <- function(version) {
  tagged <- version == "readout"
  model <- compile(model_text(tagged, tagged), model_data(tagged), n.chains = chains)
  order <- unlist(list.samplers(model), use.names = FALSE)
  monitors <- c("gamma", "beta", "sigma2")
  readouts <- paste0("Quenmark_finite_readout_", 1:p)
  if (tagged) monitors <- c(monitors, readouts)
  samples <- jags.samples(model, monitors, n.iter = iterations, progress.bar = "none")
  chain_runs <- lapply(seq_len(chains), function(chain) {
    gamma <- t(samples$gamma[, , chain])
    beta <- t(samples$beta[, , chain])
    sigma2 <- samples$sigma2[1, , chain]
    series <- list(indicator = gamma,
                   after = given_beta(gamma, beta, sigma2),
                   collapsed = collapsed(gamma, beta, sigma2))
    out <- list(mean = colMeans(gamma))
    if (tagged) {
      # A dbern record is [P(0), P(1), log P(0), log P(1), value drawn, 0].
      readout <- vapply(readouts, function(m) samples[[m]][2, , chain], numeric(iterations))
      drawn <- vapply(readouts, function(m) samples[[m]][5, , chain], numeric(iterations))
      stopifnot(identical(unname(drawn), gamma))
      series$readout <- readout
      out$mean <- colMeans(readout)
      out$update_error <- max(abs(readout[-1, ] - at_update(gamma, beta, sigma2, order)))
    }
    out$variance <- lapply(series, function(s) apply(s, 2, stats::var))
    out$asymptotic <- lapply(series, function(s) apply(s, 2, asymptotic_variance))
    out
  })
  list(samplers = table(names(list.samplers(model))), chains = chain_runs)
}

# Both versions at once, one per core; nothing is timed meanwhile.
runs <- parallel::mclapply(c(readout = "readout", default = "default"), mcse_run,
                           mc.cores = 2, mc.set.seed = FALSE)
failed <- vapply(runs, inherits, TRUE, "try-error")
if (any(failed)) stop(runs[failed][[1]])

# j x chain matrices of one statistic of one series.
per_chain <- function(version, series, what = "asymptotic") {
  sapply(runs[[version]]$chains, function(chain) chain[[what]][[series]])
}
# MCSE of the estimate pooled over chains.
pooled_mcse <- function(v) sqrt(rowSums(v) / (chains^2 * iterations))
# Ratio of pooled MCSEs, with the standard error from the spread of the
# per-chain ratios.
mcse_ratio <- function(version, series, baseline = "indicator") {
  num <- per_chain(version, series)
  den <- per_chain(version, baseline)
  per <- sqrt(num / den)
  list(ratio = sqrt(rowSums(num) / rowSums(den)),
       se = apply(per, 1, stats::sd) / sqrt(chains), per_chain = per)
}
variance_ratio <- function(version, series) {
  rowSums(per_chain(version, series, "variance")) /
    rowSums(per_chain(version, "indicator", "variance"))
}

probability <- rowMeans(sapply(runs$readout$chains, `[[`, "mean"))
default_probability <- rowMeans(sapply(runs$default$chains, `[[`, "mean"))
readout <- mcse_ratio("readout", "readout")
after <- mcse_ratio("readout", "after")
integrated <- mcse_ratio("readout", "collapsed")
default_after <- mcse_ratio("default", "after")

cat(sprintf("n = %d, p = %d, covariate correlation %.1f, prior inclusion %.1f, slab N(0, 1)\n",
            n, p, covariate_correlation, prior_inclusion))
cat(sprintf("%d chains x %d iterations per version, after %d adaptation + %d burn-in\n",
            chains, iterations, adaptation, burn_in))
for (version in names(runs)) {
  s <- runs[[version]]$samplers
  cat(sprintf("samplers, %-7s: %s\n", version,
              paste(sprintf("%s x%d", names(s), s), collapse = ", ")))
}
update_error <- max(sapply(runs$readout$chains, `[[`, "update_error"))
cat(sprintf(paste("readout vs P(gamma[j] = 1) recomputed in R from the state at the moment",
                  "gamma[j] is updated: max |difference| %.1e\n"), update_error))
stopifnot(update_error < 1e-8)

fmt_ratio <- function(r) ifelse(is.na(r$ratio), "-", sprintf("%.2f+-%.2f", r$ratio, r$se))
fmt_mcse <- function(v) ifelse(is.na(v), "-", sprintf("%.5f", v))
cat("\n== MCSE of the inclusion probabilities; ratios: MCSE / indicator MCSE of the same run,",
    "+- standard error from the spread over chains\n")
mcse_table <- data.frame(
  j = 1:p, effect = truth, P = sprintf("%.3f", probability),
  `MCSE indicator` = fmt_mcse(pooled_mcse(per_chain("readout", "indicator"))),
  `MCSE readout` = fmt_mcse(pooled_mcse(per_chain("readout", "readout"))),
  readout = fmt_ratio(readout),
  `end of iteration` = fmt_ratio(after),
  `beta integrated` = fmt_ratio(integrated),
  `P default` = sprintf("%.3f", default_probability),
  `MCSE ind. default` = fmt_mcse(pooled_mcse(per_chain("default", "indicator"))),
  `end of it. default` = fmt_ratio(default_after),
  check.names = FALSE)
print(mcse_table, row.names = FALSE, right = TRUE)
cat(paste(
  "readout: the recorded conditionals (at the moment gamma[j] is updated);",
  "end of iteration: P(gamma[j] = 1 | beta, gamma[-j], sigma2) computed after the fact from",
  "  the state at the end of each iteration;",
  "beta integrated: the same with beta[j] integrated over its slab, which no sampler here records;",
  "default: the model without gates and tags under JAGS's default samplers.\n", sep = "\n"))

low <- which(probability >= 0.01 & probability <= 0.25 & !is.na(readout$ratio))
median_low <- stats::median(readout$ratio[low])
median_low_se <- stats::sd(apply(readout$per_chain[low, ], 2, stats::median)) / sqrt(chains)
excess <- (readout$ratio - 1) / readout$se
cat(sprintf(paste("\nmedian readout / indicator MCSE ratio over P in [0.01, 0.25] (%d probabilities):",
                  "%.3f +- %.3f (target: at most 0.8)\n"), length(low), median_low, median_low_se))
highest <- which.max(readout$ratio)
cat(sprintf(paste("highest readout ratio %.2f (j = %d, P = %.3f), %.1f standard errors %s 1",
                  "(target: never above 1 by more than its noise)\n"),
            readout$ratio[highest], highest, probability[highest], abs(excess[highest]),
            if (excess[highest] > 0) "above" else "below"))

bands <- list(c(0.01, 0.09, NA, NA), c(0.09, 0.25, 0.58, 0.83), c(0.25, 0.95, 0.83, 0.90))
range_of <- function(r, js) sprintf("%.2f-%.2f", min(r$ratio[js]), max(r$ratio[js]))
cat("\nMCSE ratio ranges by band of P:\n")
print(do.call(rbind, lapply(bands, function(b) {
  js <- which(probability > b[1] & probability <= b[2] & !is.na(readout$ratio))
  data.frame(P = sprintf("(%.2f, %.2f]", b[1], b[2]), count = length(js),
             expected = if (is.na(b[3])) "-" else sprintf("%.2f-%.2f", b[3], b[4]),
             readout = range_of(readout, js), `end of iteration` = range_of(after, js),
             `end of it. default` = range_of(default_after, js),
             `beta integrated` = range_of(integrated, js), check.names = FALSE)
})), row.names = FALSE, right = TRUE)

# --- Why the ratio is what it is ----------------------------------------------
# Averaging the conditionals removes the Bernoulli noise of the draws, the
# part E[P(1 - P)] of the indicator's variance, and nothing else. The squared
# MCSE ratio is the variance ratio, var(readout) / var(indicator), times the
# ratio of the integrated autocorrelation times (IACT); what is removed
# decorrelates fastest, so the second factor is about 1 or more and the gain
# rests on the first: on how far the conditionals stay from 0 and 1.
cat("\n== Why: MCSE ratio^2 = variance ratio x IACT ratio (each over the indicator's)\n")
iact_ratio <- function(r, v) r$ratio^2 / v
v_readout <- variance_ratio("readout", "readout")
v_integrated <- variance_ratio("readout", "collapsed")
why <- data.frame(
  j = 1:p, P = sprintf("%.3f", probability),
  `variance ratio` = sprintf("%.2f", v_readout),
  `IACT ratio` = sprintf("%.2f", iact_ratio(readout, v_readout)),
  `MCSE ratio` = sprintf("%.2f", readout$ratio),
  `| beta integrated: variance ratio` = sprintf("%.2f", v_integrated),
  `IACT ratio ` = sprintf("%.2f", iact_ratio(integrated, v_integrated)),
  `MCSE ratio ` = sprintf("%.2f", integrated$ratio),
  check.names = FALSE)
print(why[order(probability), ][!is.na(readout$ratio[order(probability)]), ],
      row.names = FALSE, right = TRUE)
cat(paste(
  "variance ratio = 1 - E[P(1 - P)] / var(indicator): the share of the indicator's variance",
  "that is not the Bernoulli noise of its draws. Given beta[j], the conditional is close to",
  "0 or 1 (a switched-off beta[j] is a prior redraw, which rarely fits the data; a switched-on",
  "one sits where the data put it), so that share is large.\n", sep = "\n"))

# --- Time per iteration ------------------------------------------------------
# Full model: the tagged, gated model with Quenmark::Finite (plain update, a
# trace monitor of the indicators, the readout of every tag) and with
# Quenmark::Finite switched off so that base::Finite takes the same
# indicators; the default model for context.
# Isolated: coefficients and error variance fixed as data, so that an
# iteration is p finite updates and little else: its time per iteration over
# p is the cost of one update, each computing the full conditional of
# gamma[j] (100 likelihood terms) at both of its values.
# Two compilations of one model can differ by several per cent in speed
# (where their nodes land in memory), so every round compiles fresh models
# and runs each of its chunks once, in an order that rotates from round to
# round; the fastest chunk over the rounds counts.
lsq <- stats::lm.fit(X, y)
isolated_data <- c(model_data(TRUE), list(beta = unname(lsq$coefficients),
                                          tau = 1 / mean(lsq$residuals^2)))
with_finite <- function(on, code) {
  rjags::set.factory("Quenmark::Finite", "sampler", on)
  on.exit(rjags::set.factory("Quenmark::Finite", "sampler", TRUE))
  code
}
# Models of a kind run the same number of iterations per round, so that
# their states can be compared.
timed_models <- list(
  full_quenmark = list(kind = "full", quenmark = TRUE, runs = c("update", "monitor", "readout")),
  full_base = list(kind = "full", quenmark = FALSE, runs = c("update", "monitor", "update")),
  default = list(kind = "default", quenmark = FALSE, runs = "update"),
  isolated_quenmark = list(kind = "isolated", quenmark = TRUE, runs = c("update", "readout")),
  isolated_base = list(kind = "isolated", quenmark = FALSE, runs = c("update", "monitor")))
compile_timed <- function(setup) {
  with_finite(setup$quenmark, switch(setup$kind,
    full = compile(model_text(TRUE, TRUE), model_data(TRUE), n.adapt = timing_adaptation, n.burn = 0),
    default = compile(model_text(FALSE, FALSE), model_data(FALSE), n.adapt = timing_adaptation, n.burn = 0),
    isolated = compile(model_text(TRUE, TRUE, isolated = TRUE), isolated_data,
                       n.adapt = timing_adaptation, n.burn = 0)))
}
rotate <- function(x, by) x[(seq_along(x) + by - 1) %% length(x) + 1]

keys <- unlist(lapply(names(timed_models), function(name) {
  paste(name, unique(timed_models[[name]]$runs))
}))
# CPU seconds per iteration, per key and round (the fastest chunk of the
# round where a model runs one kind of chunk twice).
chunk <- matrix(Inf, length(keys), repetitions, dimnames = list(keys, NULL))
for (r in seq_len(repetitions)) {
  # The compilation order rotates too: the first model compiled in a
  # process has run slower than later compilations of the same model.
  models <- lapply(timed_models[rotate(names(timed_models), r)], compile_timed)
  if (r == 1) {
    finite_of <- function(name) intersect(names(list.samplers(models[[name]])),
                                          c("Quenmark::Finite", "base::Finite"))
    stopifnot(identical(finite_of("full_quenmark"), "Quenmark::Finite"),
              identical(finite_of("full_base"), "base::Finite"),
              identical(finite_of("isolated_quenmark"), "Quenmark::Finite"),
              identical(finite_of("isolated_base"), "base::Finite"))
  }
  for (name in rotate(names(timed_models), r)) {
    setup <- timed_models[[name]]
    N <- timed_iterations[[if (setup$kind == "isolated") "isolated" else "full"]]
    for (run in rotate(setup$runs, r)) {
      times <- system.time(switch(run,
        update = update(models[[name]], N, progress.bar = "none"),
        monitor = jags.samples(models[[name]], "gamma", n.iter = N, progress.bar = "none"),
        readout = finite_readout(models[[name]], n.iter = N)))
      key <- paste(name, run)
      chunk[key, r] <- min(chunk[key, r], (times[["user.self"]] + times[["sys.self"]]) / N)
    }
  }
  # Both finite samplers draw the same values from the same generator, and
  # monitors change no draw: the two models of a kind end each round in the
  # same state, so their timings compare the same work.
  state <- lapply(models, function(m) m$state(internal = TRUE))
  stopifnot(identical(state$full_quenmark, state$full_base),
            identical(state$isolated_quenmark, state$isolated_base))
  rm(models, state)
}
us <- 1e6 * apply(chunk, 1, min)
# The spread of a ratio over the rounds, as a measure of the timing noise.
spread <- function(a, b) {
  ratios <- chunk[a, ] / chunk[b, ]
  sprintf("per round: median %.3f, range %.3f-%.3f", stats::median(ratios), min(ratios),
          max(ratios))
}

cat(sprintf(paste("\n== CPU time per iteration (fastest over %d rounds, each with fresh models;",
                  "chunks of %d iterations, %d for isolated)\n"),
            repetitions, timed_iterations[["full"]], timed_iterations[["isolated"]]))
labels <- c(update = "update()", monitor = "jags.samples(gamma)", readout = "finite_readout()")
finite_label <- c(full_quenmark = "full      Quenmark::Finite", full_base = "full      base::Finite",
                  default = "default   (no gates, no tags)",
                  isolated_quenmark = "isolated  Quenmark::Finite",
                  isolated_base = "isolated  base::Finite")
for (key in c("full_quenmark update", "full_quenmark monitor", "full_quenmark readout",
              "full_base update", "full_base monitor", "default update",
              "isolated_quenmark update", "isolated_quenmark readout",
              "isolated_base update", "isolated_base monitor")) {
  parts <- strsplit(key, " ")[[1]]
  cat(sprintf("%-30s %-20s %7.1f us\n", finite_label[[parts[1]]], labels[[parts[2]]], us[[key]]))
}
per_update <- us[c("isolated_quenmark update", "isolated_quenmark readout",
                   "isolated_base update", "isolated_base monitor")] / p
cat("\nratios of the fastest chunks, then their spread over the rounds:\n")
cat(sprintf("full model, readout attached / plain update(): %.3f (%s); / jags.samples(gamma): %.3f\n",
            us[["full_quenmark readout"]] / us[["full_quenmark update"]],
            spread("full_quenmark readout", "full_quenmark update"),
            us[["full_quenmark readout"]] / us[["full_quenmark monitor"]]))
cat(sprintf("full model, Quenmark::Finite / base::Finite: %.3f (update(); %s), %.3f (jags.samples(gamma))\n",
            us[["full_quenmark update"]] / us[["full_base update"]],
            spread("full_quenmark update", "full_base update"),
            us[["full_quenmark monitor"]] / us[["full_base monitor"]]))
difference <- (us[["full_quenmark update"]] - us[["full_base update"]]) / p
cat(sprintf(paste("full model, (Quenmark - base) per iteration / p: %+.2f us per finite update",
                  "(%+.1f%% of an isolated base::Finite update)\n"),
            difference, 100 * difference / per_update[[3]]))
cat(sprintf("full model (gated, tagged, Quenmark::Finite) / default model: %.3f\n",
            us[["full_quenmark update"]] / us[["default update"]]))
cat(sprintf(paste("isolated, cost per finite update: Quenmark::Finite %.2f us, with the readout",
                  "attached %.2f us; base::Finite %.2f us, with the indicators monitored %.2f us\n"),
            per_update[[1]], per_update[[2]], per_update[[3]], per_update[[4]]))
cat(sprintf(paste("cost per update, Quenmark::Finite / base::Finite: %.3f, both unmonitored",
                  "(%s) (target: at most 1.2)\n"), per_update[[1]] / per_update[[3]],
            spread("isolated_quenmark update", "isolated_base update")))
cat(sprintf(paste("  with the readout attached: %.3f against base::Finite with its indicators",
                  "monitored (%s), %.3f against it unmonitored\n"),
            per_update[[2]] / per_update[[4]],
            spread("isolated_quenmark readout", "isolated_base monitor"),
            per_update[[2]] / per_update[[3]]))
cat(sprintf("\ntotal wall time: %.0f s\n", (proc.time() - started)[["elapsed"]]))
