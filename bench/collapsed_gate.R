# Collapsed gate updates ("Quenmark::CollapsedGate", exact Gibbs on an
# activity and its gated coefficient; "Quenmark::GateJointMove", a
# Metropolis-Hastings flip of both) against today's samplers (the factory
# switched off: "Quenmark::GatedSlice" and "Quenmark::Finite") and against
# plain JAGS with its glm module, with "Quenmark::CollapsedSelection"
# switched off throughout. One run of each configuration; ratios only.
#
# 1. Kuo-Mallick regression (n = 100, p = 15, normal slab; the data of
#    bench/finite_readout.R), three versions at equal iterations: collapsed
#    (gates and tags, factory on), today (gates and tags, factory off) and
#    glm (no markers, no tags, rjags::load.module("glm")). Targets:
#    - readout MCSE / glm indicator MCSE, median over inclusion
#      probabilities in (0.02, 0.98): at most 0.35;
#    - inclusion ESS/s, collapsed / glm, median over the same: at least 5;
#    - minimum ESS/s over the coefficients, collapsed / glm: at least 1.
#    Then why the readout's MCSE is what it is (its variance and
#    autocorrelation against the indicator's), and the collapsed and glm
#    versions again on uncorrelated covariates.
# 2. The demonstration (inst/analysis/demonstration.R: moment slabs on
#    MASS::Boston, 4 chains started all-in and all-out, its run length and
#    seed), with the factory on and off. Targets: every inclusion R-hat at
#    most 1.01, the largest readout MCSE at most 0.01 (both as the runner's
#    summary computes them).
# 3. Logistic selection (n = 200, p = 10, normal slab), joint move against
#    today. Target: inclusion ESS/s at least 2x.
#
# Effective sizes are coda's throughout (coda::effectiveSize, or its
# spectral density at 0, coda::spectrum0.ar, for the MCSE of a mean).
# "Inclusion ESS" is the effective size of the estimate a version reports,
# P(1 - P) / MCSE^2: of the readout where there is one, of the indicator
# average otherwise, so that a readout's gain counts in indicator draws. The
# indicators' own effective size is shown beside it. Seconds are the CPU
# time of the sampling (jags.samples, monitors included) in the process
# that runs it, which waiting for a busy core does not inflate.
#
# Run: Rscript bench/collapsed_gate.R   (with the package installed; the
# configurations run two at a time, one per core)

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})
load_quenmark_module()
bench_file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_file) == 1L) dirname(bench_file) else "bench", "helpers", "mcmc.R"))
started <- proc.time()
options(width = 160)

collapsed_factory <- "Quenmark::CollapsedGate"
# The pair samplers are what this measures: the selection sampler, which
# would take these groups of pairs ahead of them, has bench/selection.R and
# bench/moment_selection.R.
rjags::set.factory("Quenmark::CollapsedSelection", "sampler", FALSE)
with_factory <- function(on, code) with_sampler_factory(collapsed_factory, on, code)

# --- Models and data -----------------------------------------------------------
km <- list(n = 100, p = 15, prior_inclusion = 0.2, slab_precision = 1,
           truth = c(1.2, 0, 0, -0.8, 0, 0.35, 0, 0, 0.25, 0, 0, -0.4, 0, 0, 0.3),
           correlation = 0.6, seed = 1, chains = 4, adaptation = 1000, burn_in = 1000,
           iterations = 20000)
km_data <- function(correlation) {
  set.seed(km$seed)
  X <- ar1_covariates(km$n, km$p, correlation)
  list(n = km$n, p = km$p, X = X, y = as.vector(X %*% km$truth + stats::rnorm(km$n)))
}

km_text <- function(gated) {
  paste0("
  model {
    for (j in 1:p) {
      gamma[j] ~ dbern(", km$prior_inclusion, ")
      beta[j] ~ dnorm(0, ", km$slab_precision, ")
      b[j] <- gamma[j] * beta[j]",
    if (gated) "\n      zg[j] ~ dqm_gate(beta[j], gamma[j])" else "", "
    }
    for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], b), tau) }
    sigma2 ~ dqm_invgamma(1, 1)
    tau <- 1 / sigma2",
    if (gated) paste0("\n    Quenmark_finite_", 1:km$p, " <- qm_finite_tag(gamma[", 1:km$p, "])",
                      collapse = "") else "", "
  }")
}

# Logistic selection: AR(1) correlation 0.3, a strong, two moderate and a
# weak effect among ten.
lg <- list(n = 200, p = 10, prior_inclusion = 0.3, slab_precision = 0.25,
           truth = c(1.5, 0, -0.8, 0, 0, 0.5, 0, 0, 0.3, 0), correlation = 0.3, seed = 2,
           chains = 4, adaptation = 1000, burn_in = 1000, iterations = 5000)
set.seed(lg$seed)
lg$X <- ar1_covariates(lg$n, lg$p, lg$correlation)
lg$y <- stats::rbinom(lg$n, 1, stats::plogis(-0.3 + as.vector(lg$X %*% lg$truth)))

lg_text <- paste0("
  model {
    for (j in 1:p) {
      gamma[j] ~ dbern(", lg$prior_inclusion, ")
      beta[j] ~ dnorm(0, ", lg$slab_precision, ")
      zg[j] ~ dqm_gate(beta[j], gamma[j])
      b[j] <- gamma[j] * beta[j]
    }
    alpha ~ dnorm(0, 0.1)
    for (i in 1:n) { logit(q[i]) <- alpha + inprod(X[i, ], b)
                     y[i] ~ dbern(q[i]) }",
  paste0("\n    Quenmark_finite_", 1:lg$p, " <- qm_finite_tag(gamma[", 1:lg$p, "])", collapse = ""), "
  }")

km_run <- function(version, correlation = km$correlation) {
  data <- km_data(correlation)
  if (version == "glm") {
    rjags::load.module("glm", quiet = TRUE)
    return(sample_run(km, km_text(FALSE), data, FALSE, c("gamma", "beta")))
  }
  data$zg <- rep(0, km$p)
  with_factory(version == "collapsed",
               sample_run(km, km_text(TRUE), data, TRUE, c("gamma", "beta")))
}

lg_run <- function(version) {
  data <- list(n = lg$n, p = lg$p, X = lg$X, y = lg$y, zg = rep(0, lg$p))
  with_factory(version == "joint", sample_run(lg, lg_text, data, TRUE, c("gamma", "beta")))
}

# The demonstration's selection model (bench/helpers/demonstration.R), its
# initial values, run length and seed; chains in this process (one job per
# configuration).
source(file.path(if (length(bench_file) == 1L) dirname(bench_file) else "bench", "helpers",
                 "demonstration.R"))

demo_run <- function(version) {
  data <- demo_data()
  p <- data$p
  seconds <- cpu(system.time(fit <- with_factory(version == "collapsed", qm_jags(
    demo_model, data = data, inits = function(chain) list(g = rep(chain %% 2, p)),
    monitor = c("beta", "sigma2", "w"), n.chains = 4, n.adapt = 500, n.burnin = 1000,
    n.iter = 3000, readout = "g", seed = 20261215, cluster = FALSE, quiet = TRUE))))
  readouts <- summary(fit)$readouts[paste0("g[", seq_len(p), "]"), ]
  g <- lapply(seq_len(4), function(chain) {
    sapply(seq_len(p), function(j) attr(fit$readouts[[paste0("g[", j, "]")]], "drawn")[, chain])
  })
  list(samplers = table(names(fit$samplers)), readouts = readouts, seconds = seconds,
       sampling = sum(fit$timings$chains[, "sampling"]), indicator_ess = coda_ess(g))
}

# --- Run every configuration, two at a time --------------------------------------
jobs <- list(km_collapsed = function() km_run("collapsed"), km_today = function() km_run("today"),
             km_glm = function() km_run("glm"),
             km0_collapsed = function() km_run("collapsed", 0), km0_glm = function() km_run("glm", 0),
             lg_joint = function() lg_run("joint"),
             lg_today = function() lg_run("today"),
             demo_collapsed = function() demo_run("collapsed"), demo_today = function() demo_run("today"))
load_start <- load_average()
runs <- parallel::mclapply(jobs, function(job) job(), mc.cores = 2, mc.preschedule = FALSE,
                           mc.set.seed = FALSE)
failed <- vapply(runs, inherits, TRUE, "try-error")
if (any(failed)) stop(names(runs)[failed][1], ": ", runs[failed][[1]])
load_end <- load_average()

cat(sprintf("cores: %d; load average (1 min) %.1f at the start, %.1f at the end\n",
            parallel::detectCores(), load_start, load_end))
targets <- data.frame(measure = character(0), ratio = numeric(0), target = character(0),
                      met = logical(0))
add_target <- function(measure, ratio, target, met) {
  targets[nrow(targets) + 1, ] <<- list(measure, ratio, target, met)
}

# --- 1. Kuo-Mallick ----------------------------------------------------------------
km_summary <- function(run, tagged) {
  field <- function(name) lapply(run$chains, `[[`, name)
  estimate <- if (tagged) field("readout") else field("gamma")
  list(P = colMeans(do.call(rbind, estimate)), P_indicator = colMeans(do.call(rbind, field("gamma"))),
       mcse = pooled_mcse(estimate), indicator_mcse = pooled_mcse(field("gamma")),
       chain_variance = chain_variances(estimate),
       indicator_chain_variance = chain_variances(field("gamma")),
       variance = apply(do.call(rbind, estimate), 2, stats::var),
       indicator_variance = apply(do.call(rbind, field("gamma")), 2, stats::var),
       indicator_ess = coda_ess(field("gamma")), coefficient_ess = coda_ess(field("b")),
       seconds = run$seconds,
       drawn_matches = if (tagged) all(unlist(field("drawn_matches"))) else NA)
}
k <- list(collapsed = km_summary(runs$km_collapsed, TRUE), today = km_summary(runs$km_today, TRUE),
          glm = km_summary(runs$km_glm, FALSE))
iterations_total <- km$chains * km$iterations

cat(sprintf(paste("\n######## 1. Kuo-Mallick regression: n = %d, p = %d, normal slab N(0, %g),",
                  "prior inclusion %.1f;\n%d chains x %d iterations per version, after %d",
                  "adaptation + %d burn-in\n"),
            km$n, km$p, 1 / km$slab_precision, km$prior_inclusion, km$chains, km$iterations,
            km$adaptation, km$burn_in))
for (v in c("collapsed", "today", "glm")) {
  cat(sprintf("samplers, %-9s: %s\n", v, samplers_line(runs[[paste0("km_", v)]]$samplers)))
}
cat(sprintf("recorded value drawn = monitored gamma: collapsed %s, today %s\n",
            k$collapsed$drawn_matches, k$today$drawn_matches))
cat(sprintf("CPU per iteration (all chains): collapsed %.1f us, today %.1f us, glm %.1f us\n",
            1e6 * k$collapsed$seconds / km$iterations, 1e6 * k$today$seconds / km$iterations,
            1e6 * k$glm$seconds / km$iterations))

P <- k$collapsed$P
uncertain <- which(P > 0.02 & P < 0.98)
# Effective size of an estimate of P in indicator draws, per CPU second.
inclusion_ess_rate <- function(s, mcse) P * (1 - P) / mcse^2 / s$seconds
km_table <- data.frame(
  j = 1:km$p, effect = km$truth,
  `P collapsed` = sprintf("%.3f", P), `P today` = sprintf("%.3f", k$today$P),
  `P glm` = sprintf("%.3f", k$glm$P),
  `MCSE readout col.` = sprintf("%.5f", k$collapsed$mcse),
  `MCSE readout today` = sprintf("%.5f", k$today$mcse),
  `MCSE ind. glm` = sprintf("%.5f", k$glm$mcse),
  `ratio col./glm` = sprintf("%.2f", k$collapsed$mcse / k$glm$mcse),
  `ratio today/glm` = sprintf("%.2f", k$today$mcse / k$glm$mcse),
  `ind. ESS/s col.` = sprintf("%.0f", k$collapsed$indicator_ess / k$collapsed$seconds),
  `ind. ESS/s glm` = sprintf("%.0f", k$glm$indicator_ess / k$glm$seconds),
  `b ESS/s col.` = sprintf("%.0f", k$collapsed$coefficient_ess / k$collapsed$seconds),
  `b ESS/s today` = sprintf("%.0f", k$today$coefficient_ess / k$today$seconds),
  `b ESS/s glm` = sprintf("%.0f", k$glm$coefficient_ess / k$glm$seconds),
  check.names = FALSE)
cat("\nper inclusion (P: readout averages for collapsed and today, indicator average for glm;",
    "b[j] = gamma[j] * beta[j]):\n")
print(km_table, row.names = FALSE, right = TRUE)

mcse_ratio <- stats::median(k$collapsed$mcse[uncertain] / k$glm$mcse[uncertain])
mcse_ratio_today <- stats::median(k$today$mcse[uncertain] / k$glm$mcse[uncertain])
mcse_ratio_own <- stats::median(k$collapsed$mcse[uncertain] / k$collapsed$indicator_mcse[uncertain])
ess_ratio <- function(a, b) {
  stats::median(inclusion_ess_rate(k[[a]], k[[a]]$mcse)[uncertain] /
                  inclusion_ess_rate(k[[b]], k[[b]]$mcse)[uncertain])
}
indicator_ratio <- function(a, b) {
  stats::median((k[[a]]$indicator_ess / k[[a]]$seconds)[uncertain] /
                  (k[[b]]$indicator_ess / k[[b]]$seconds)[uncertain])
}
min_rate <- function(s) min(s$coefficient_ess / s$seconds, na.rm = TRUE)
which_min <- function(s) which.min(s$coefficient_ess / s$seconds)

cat(sprintf("\ninclusions in (0.02, 0.98): %d (j = %s)\n", length(uncertain),
            paste(uncertain, collapse = ", ")))
cat(sprintf("readout MCSE / glm indicator MCSE, median: collapsed %.3f, today %.3f (target: collapsed at most 0.35)\n",
            mcse_ratio, mcse_ratio_today))
# The noise of the median ratio, from its spread over chains.
median_se <- function(a, b, js) {
  per_chain <- sqrt(a$chain_variance[js, , drop = FALSE] / b$chain_variance[js, , drop = FALSE])
  stats::sd(apply(per_chain, 2, stats::median)) / sqrt(ncol(per_chain))
}
cat(sprintf("  +- %.3f (spread of the per-chain medians)\n", median_se(k$collapsed, k$glm, uncertain)))
cat(sprintf("  collapsed readout MCSE / its own indicator MCSE, median: %.3f\n", mcse_ratio_own))
cat(sprintf("inclusion ESS/s (of the estimate), median ratio: collapsed / glm %.2f (target: at least 5), today / glm %.2f, collapsed / today %.2f\n",
            ess_ratio("collapsed", "glm"), ess_ratio("today", "glm"), ess_ratio("collapsed", "today")))
cat(sprintf("indicator ESS/s (draws only), median ratio: collapsed / glm %.2f, today / glm %.2f\n",
            indicator_ratio("collapsed", "glm"), indicator_ratio("today", "glm")))
cat(sprintf("minimum coefficient ESS/s: collapsed %.0f (j = %d), today %.0f (j = %d), glm %.0f (j = %d)\n",
            min_rate(k$collapsed), which_min(k$collapsed), min_rate(k$today), which_min(k$today),
            min_rate(k$glm), which_min(k$glm)))
cat(sprintf("  ratio collapsed / glm %.2f (target: at least 1.0), today / glm %.2f, collapsed / today %.2f\n",
            min_rate(k$collapsed) / min_rate(k$glm), min_rate(k$today) / min_rate(k$glm),
            min_rate(k$collapsed) / min_rate(k$today)))
# Why the readout's MCSE is what it is: its squared ratio to the glm
# indicator's is the variance ratio (the part of the indicator's variance
# that the collapsed conditional keeps) times the ratio of the integrated
# autocorrelation times (IACT = asymptotic variance / variance).
iact <- function(s, readout = TRUE) {
  (if (readout) rowSums(s$chain_variance) else rowSums(s$indicator_chain_variance)) /
    ncol(s$chain_variance) / (if (readout) s$variance else s$indicator_variance)
}
why <- data.frame(j = uncertain, P = sprintf("%.3f", P[uncertain]),
                  `MCSE ratio` = sprintf("%.2f", (k$collapsed$mcse / k$glm$mcse)[uncertain]),
                  `variance ratio` = sprintf("%.3f", (k$collapsed$variance / k$glm$indicator_variance)[uncertain]),
                  `IACT readout` = sprintf("%.1f", iact(k$collapsed)[uncertain]),
                  `IACT ind. collapsed` = sprintf("%.1f", iact(k$collapsed, FALSE)[uncertain]),
                  `IACT ind. today` = sprintf("%.1f", iact(k$today, FALSE)[uncertain]),
                  `IACT ind. glm` = sprintf("%.1f", iact(k$glm, FALSE)[uncertain]),
                  check.names = FALSE)
cat("\nwhy: MCSE ratio^2 = variance ratio x IACT readout / IACT ind. glm\n")
print(why, row.names = FALSE, right = TRUE)

# The same model on uncorrelated covariates (same seed and effects): how much
# of the readout's remaining variance comes from the correlation of the design.
k0 <- list(collapsed = km_summary(runs$km0_collapsed, TRUE), glm = km_summary(runs$km0_glm, FALSE))
P0 <- k0$collapsed$P
uncertain0 <- which(P0 > 0.02 & P0 < 0.98)
cat(sprintf(paste("\nuncorrelated covariates: %d inclusions in (0.02, 0.98); readout MCSE / glm indicator",
                  "MCSE, median %.3f +- %.3f (range %.2f-%.2f); inclusion ESS/s collapsed / glm %.2f;",
                  "CPU per iteration collapsed %.1f us, glm %.1f us\n"),
            length(uncertain0), stats::median(k0$collapsed$mcse[uncertain0] / k0$glm$mcse[uncertain0]),
            median_se(k0$collapsed, k0$glm, uncertain0),
            min(k0$collapsed$mcse[uncertain0] / k0$glm$mcse[uncertain0]),
            max(k0$collapsed$mcse[uncertain0] / k0$glm$mcse[uncertain0]),
            stats::median((P0 * (1 - P0) / k0$collapsed$mcse^2 / k0$collapsed$seconds)[uncertain0] /
                            (P0 * (1 - P0) / k0$glm$mcse^2 / k0$glm$seconds)[uncertain0]),
            1e6 * k0$collapsed$seconds / km$iterations, 1e6 * k0$glm$seconds / km$iterations))

add_target("KM readout MCSE / glm indicator MCSE (median)", mcse_ratio, "<= 0.35", mcse_ratio <= 0.35)
add_target("KM inclusion ESS/s, collapsed / glm (median)", ess_ratio("collapsed", "glm"), ">= 5",
           ess_ratio("collapsed", "glm") >= 5)
add_target("KM min coefficient ESS/s, collapsed / glm", min_rate(k$collapsed) / min_rate(k$glm),
           ">= 1.0", min_rate(k$collapsed) / min_rate(k$glm) >= 1)

# --- 2. Demonstration -----------------------------------------------------------------
cat("\n######## 2. Demonstration (Boston, moment slabs, 4 chains x 3000 after 500 + 1000, half all-in and half all-out)\n")
for (v in c("collapsed", "today")) {
  r <- runs[[paste0("demo_", v)]]
  cat(sprintf("samplers, %-9s: %s\n", v, samplers_line(r$samplers)))
}
demo_table <- data.frame(
  predictor = demo_predictors,
  `P collapsed` = sprintf("%.4f", runs$demo_collapsed$readouts$probability),
  `MCSE col.` = sprintf("%.4f", runs$demo_collapsed$readouts$mcse),
  `Rhat col.` = sprintf("%.3f", runs$demo_collapsed$readouts$Rhat),
  `ind. ESS col.` = sprintf("%.0f", runs$demo_collapsed$indicator_ess),
  `P today` = sprintf("%.4f", runs$demo_today$readouts$probability),
  `MCSE today` = sprintf("%.4f", runs$demo_today$readouts$mcse),
  `Rhat today` = sprintf("%.3f", runs$demo_today$readouts$Rhat),
  `ind. ESS today` = sprintf("%.0f", runs$demo_today$indicator_ess),
  check.names = FALSE)
print(demo_table, row.names = FALSE, right = TRUE)
cat("(R-hat: the runner's, of the readout series, NA where it never moved by 1e-6)\n")
demo_rhat <- max(runs$demo_collapsed$readouts$Rhat, na.rm = TRUE)
demo_mcse <- max(runs$demo_collapsed$readouts$mcse)
cat(sprintf("collapsed: largest R-hat %.4f (target: at most 1.01), largest MCSE %.4f (target: at most 0.01)\n",
            demo_rhat, demo_mcse))
cat(sprintf("today:     largest R-hat %.4f, largest MCSE %.4f\n",
            max(runs$demo_today$readouts$Rhat, na.rm = TRUE), max(runs$demo_today$readouts$mcse)))
cat(sprintf("sampling CPU, 4 chains: collapsed %.1f s, today %.1f s (ratio %.2f)\n",
            runs$demo_collapsed$sampling, runs$demo_today$sampling,
            runs$demo_collapsed$sampling / runs$demo_today$sampling))
add_target("Demo largest inclusion R-hat", demo_rhat, "<= 1.01", demo_rhat <= 1.01)
add_target("Demo largest readout MCSE", demo_mcse, "<= 0.01", demo_mcse <= 0.01)

# --- 3. Logistic -------------------------------------------------------------------------
l <- list(joint = km_summary(runs$lg_joint, TRUE), today = km_summary(runs$lg_today, TRUE))
cat(sprintf(paste("\n######## 3. Logistic selection: n = %d, p = %d, slab N(0, %g), prior inclusion %.1f;",
                  "%d chains x %d iterations\n"), lg$n, lg$p, 1 / lg$slab_precision,
            lg$prior_inclusion, lg$chains, lg$iterations))
for (v in c("joint", "today")) {
  cat(sprintf("samplers, %-5s: %s\n", v, samplers_line(runs[[paste0("lg_", v)]]$samplers)))
}
cat(sprintf("recorded value drawn = monitored gamma: joint %s, today %s\n",
            l$joint$drawn_matches, l$today$drawn_matches))
cat(sprintf("CPU per iteration (all chains): joint %.1f us, today %.1f us (ratio %.2f)\n",
            1e6 * l$joint$seconds / lg$iterations, 1e6 * l$today$seconds / lg$iterations,
            l$joint$seconds / l$today$seconds))
Pl <- l$joint$P
lg_uncertain <- which(Pl > 0.02 & Pl < 0.98)
rate <- function(s) Pl * (1 - Pl) / s$mcse^2 / s$seconds
switches <- function(run) {
  colMeans(do.call(rbind, lapply(run$chains, function(ch) abs(diff(ch$gamma)))))
}
lg_table <- data.frame(
  j = 1:lg$p, effect = lg$truth, `P joint` = sprintf("%.3f", Pl),
  `P today` = sprintf("%.3f", l$today$P),
  `ESS/s joint` = sprintf("%.0f", rate(l$joint)), `ESS/s today` = sprintf("%.0f", rate(l$today)),
  `ind. ESS/s joint` = sprintf("%.0f", l$joint$indicator_ess / l$joint$seconds),
  `ind. ESS/s today` = sprintf("%.0f", l$today$indicator_ess / l$today$seconds),
  `ind. IACT joint` = sprintf("%.1f", lg$chains * lg$iterations / l$joint$indicator_ess),
  `ind. IACT today` = sprintf("%.1f", lg$chains * lg$iterations / l$today$indicator_ess),
  `switch rate joint` = sprintf("%.3f", switches(runs$lg_joint)),
  `switch rate today` = sprintf("%.3f", switches(runs$lg_today)),
  `b ESS/s joint` = sprintf("%.0f", l$joint$coefficient_ess / l$joint$seconds),
  `b ESS/s today` = sprintf("%.0f", l$today$coefficient_ess / l$today$seconds),
  check.names = FALSE)
print(lg_table, row.names = FALSE, right = TRUE)
cat(paste("(ind. IACT: draws per effective draw of the indicator, 1 for independent draws;",
          "switch rate: share of iterations in which gamma[j] changed)\n"))
lg_ratio <- stats::median(rate(l$joint)[lg_uncertain] / rate(l$today)[lg_uncertain])
lg_indicator_ratio <- stats::median((l$joint$indicator_ess / l$joint$seconds)[lg_uncertain] /
                                      (l$today$indicator_ess / l$today$seconds)[lg_uncertain])
cat(sprintf("inclusions in (0.02, 0.98): %d; inclusion ESS/s (of the readout), median ratio joint / today %.2f (target: at least 2); indicator ESS/s %.2f\n",
            length(lg_uncertain), lg_ratio, lg_indicator_ratio))
cat(sprintf(paste("at equal iterations, inclusion ESS (of the readout) joint / today, median %.2f;",
                  "CPU per iteration joint / today %.2f\n"),
            stats::median((rate(l$joint) * l$joint$seconds)[lg_uncertain] /
                            (rate(l$today) * l$today$seconds)[lg_uncertain]),
            l$joint$seconds / l$today$seconds))
cat(sprintf("minimum coefficient ESS/s, joint / today: %.2f\n", min_rate(l$joint) / min_rate(l$today)))
add_target("Logistic inclusion ESS/s, joint / today (median)", lg_ratio, ">= 2", lg_ratio >= 2)

cat("\n######## Targets\n")
targets$ratio <- signif(targets$ratio, 4)
print(targets, row.names = FALSE, right = FALSE)
cat(sprintf("\ntotal wall time: %.0f s\n", (proc.time() - started)[["elapsed"]]))
