# Variable selection side by side, in one run, against the samplers a user
# with a regression would otherwise pick:
#
#   glm       plain JAGS with its glm module: the model without markers or
#             tags (only rjags::load.module("glm"); the Quenmark module is
#             not loaded in that process)
#   quenmark  the same model with dqm_gate markers and qm_finite_tag readouts
#             through rjags with the Quenmark module loaded: the samplers the
#             module chooses today (a factory named by --factory switched off)
#   factory   as quenmark, with the sampler factory named by --factory
#             switched on (a row only when that factory exists)
#   BAS       BAS from CRAN (bas.lm / bas.glm, method = "MCMC"): a reference
#             only, since it has no independent normal slab (see below)
#
# Settings: Kuo-Mallick linear regressions, n = 200, AR(1) 0.6 standardised
# covariates, beta[j] ~ N(0, sigma^2) (the slab has the noise variance),
# tau = 1 / sigma^2 ~ Gamma(1, 1), gamma[j] ~ Bernoulli(0.2), p = 15, 50,
# 100, 200; logistic selection, n = 300, AR(1) 0.3, slab N(0, 4), gamma[j] ~
# Bernoulli(0.3), an intercept ~ N(0, 10), p = 10, 30. The effects are those
# of bench/collapsed_gate.R, zero beyond its first 15 (linear) or 10
# (logistic).
#
# BAS's prior: Zellner's g-prior (prior = "g-prior", alpha = g; for the
# logistic model betaprior = g.prior(g)) with Bernoulli(w) model prior, g = n
# (linear; slab variance 1 times sigma^2) and g = n (logistic: slab variance
# 4 times the logistic weight 1/4 at P = 1/2). It equals the independent
# slab only for orthogonal covariates; BAS also gives the noise variance
# Jeffreys' prior and keeps an intercept. Its inclusion probabilities
# therefore differ from the others', and its row is a reference for speed.
# BAS's MCMC changes one indicator a step: it runs p steps for each
# iteration of the others (time per iteration is per p steps), in
# --bas-runs independent runs whose spread gives its MCSE.
#
# Measures, per setting and peer:
#   us/iter    CPU time of the sampling (jags.samples, monitors included)
#              per iteration of one chain
#   worst ESS/s  min over the inclusions with 0.02 < P < 0.98 (P of the glm
#              row; BAS: its own) of P(1 - P) / MCSE^2 per CPU second, the
#              effective size of the estimate the peer reports: the
#              readout average where there is one, the indicator average
#              otherwise. MCSE: coda's spectral density at 0
#              (coda::spectrum0.ar) of each chain's series, pooled over
#              chains. A series that never moved in some chain counts as 0.
#   MCSE/glm   median over the same inclusions of the peer's MCSE over the
#              glm indicator MCSE, at equal iterations
#   MCSE/ind   median of the readout MCSE over the peer's own indicator MCSE
#   |dP|       largest difference of P from the glm row's (BAS: a different
#              prior)
#   ratios     against the glm row of the same setting
#
# Run: Rscript bench/selection.R [options]   (with the package installed)
#   --p 15,50,100,200      linear settings ("none": no linear setting)
#   --logistic-p 10,30     logistic settings ("none": none)
#   --iterations N         per chain (default 300000 / p for linear,
#                          50000 / p for logistic, at least 1000)
#   --chains 2  --burn-in 1000 (adaptation the same)  --bas-runs 10
#   --factory NAME         e.g. Quenmark::CollapsedSelection
#   --peers glm,quenmark,factory,bas   --cores 2 (jobs at a time)
# A quick run: --p 15,50 --logistic-p 10 --iterations 2000 --burn-in 500

suppressPackageStartupMessages(library(rjags))
bench_file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_file) == 1L) dirname(bench_file) else "bench", "helpers", "mcmc.R"))
started <- proc.time()
options(width = 200)

# --- Options --------------------------------------------------------------------
parse_options <- function(args) {
  opts <- list(p = c(15, 50, 100, 200), `logistic-p` = c(10, 30), iterations = NA,
               chains = 2, `burn-in` = 1000, `bas-runs` = 10, factory = NA_character_,
               peers = c("glm", "quenmark", "factory", "bas"), cores = 2)
  opts <- read_options(args, opts, function(name, value) {
    switch(name, factory = value, peers = strsplit(value, ",", fixed = TRUE)[[1]],
           whole_numbers(name, value))
  })
  for (single in c("iterations", "chains", "burn-in", "bas-runs", "cores")) {
    if (length(opts[[single]]) != 1L) stop("--", single, " takes one number")
  }
  if (opts[["bas-runs"]] < 2) stop("--bas-runs: at least 2 (their spread is the MCSE)")
  unknown <- setdiff(opts$peers, c("glm", "quenmark", "factory", "bas"))
  if (length(unknown)) stop("unknown peer: ", unknown[1])
  opts
}
opts <- parse_options(commandArgs(trailingOnly = TRUE))

factory <- opts$factory
factory_exists <- !is.na(factory) && sampler_factory_exists(factory)
peers <- opts$peers
if (!factory_exists) peers <- setdiff(peers, "factory")
if ("bas" %in% peers && !requireNamespace("BAS", quietly = TRUE)) {
  cat("BAS is not installed (install.packages(\"BAS\")): its rows are skipped.\n")
  peers <- setdiff(peers, "bas")
}

# --- Settings ---------------------------------------------------------------------
linear_effects <- c(1.2, 0, 0, -0.8, 0, 0.35, 0, 0, 0.25, 0, 0, -0.4, 0, 0, 0.3)
logistic_effects <- c(1.5, 0, -0.8, 0, 0, 0.5, 0, 0, 0.3, 0)
padded <- function(effects, p) c(effects, rep(0, max(0, p - length(effects))))[seq_len(p)]

make_setting <- function(kind, p) {
  linear <- kind == "linear"
  s <- list(kind = kind, p = p, n = if (linear) 200 else 300,
            correlation = if (linear) 0.6 else 0.3,
            prior_inclusion = if (linear) 0.2 else 0.3, slab_precision = if (linear) NA else 0.25,
            seed = if (linear) 1 else 2, chains = opts$chains, adaptation = opts[["burn-in"]],
            burn_in = opts[["burn-in"]],
            iterations = if (is.na(opts$iterations)) {
              max(1000, signif((if (linear) 3e5 else 5e4) / p, 1))
            } else opts$iterations)
  s$truth <- padded(if (linear) linear_effects else logistic_effects, p)
  set.seed(s$seed)
  s$X <- ar1_covariates(s$n, p, s$correlation)
  eta <- as.vector(s$X %*% s$truth)
  s$y <- if (linear) eta + stats::rnorm(s$n) else stats::rbinom(s$n, 1, stats::plogis(-0.3 + eta))
  s$label <- sprintf("%s p=%d", kind, p)
  s
}

model_text <- function(s, gated) {
  tags <- if (gated) {
    paste0("\n  Quenmark_finite_", seq_len(s$p), " <- qm_finite_tag(gamma[", seq_len(s$p), "])",
           collapse = "")
  } else ""
  slab <- if (s$kind == "linear") "dnorm(0, tau)" else sprintf("dnorm(0, %g)", s$slab_precision)
  likelihood <- if (s$kind == "linear") {
    "for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], b), tau) }\n  tau ~ dgamma(1, 1)"
  } else {
    paste("alpha ~ dnorm(0, 0.1)\n  for (i in 1:n) {",
          "logit(q[i]) <- alpha + inprod(X[i, ], b)\n                   y[i] ~ dbern(q[i]) }")
  }
  paste0("model {\n  for (j in 1:p) {\n    gamma[j] ~ dbern(", s$prior_inclusion, ")\n",
         "    beta[j] ~ ", slab, "\n    b[j] <- gamma[j] * beta[j]",
         if (gated) "\n    zg[j] ~ dqm_gate(beta[j], gamma[j])" else "", "\n  }\n  ",
         likelihood, tags, "\n}\n")
}

jags_run <- function(s, peer) {
  data <- list(n = s$n, p = s$p, X = s$X, y = s$y)
  if (peer == "glm") {
    rjags::load.module("glm", quiet = TRUE)
    return(sample_run(s, model_text(s, FALSE), data, FALSE, c("gamma", "beta")))
  }
  Quenmark::load_quenmark_module()
  data$zg <- rep(0, s$p)
  sample <- function() sample_run(s, model_text(s, TRUE), data, TRUE, c("gamma", "beta"))
  if (!factory_exists) return(sample())
  with_sampler_factory(factory, peer == "factory", sample())
}

bas_run <- function(s) {
  frame <- data.frame(y = s$y, s$X)
  runs <- opts[["bas-runs"]]
  steps <- ceiling(s$chains * s$iterations * s$p / runs)
  set.seed(s$seed)
  P <- matrix(NA_real_, runs, s$p)
  seconds <- 0
  for (r in seq_len(runs)) {
    seconds <- seconds + cpu(system.time(fit <- if (s$kind == "linear") {
      BAS::bas.lm(y ~ ., data = frame, prior = "g-prior", alpha = s$n,
                  modelprior = BAS::Bernoulli(s$prior_inclusion), method = "MCMC",
                  MCMC.iterations = steps, burnin.iterations = s$burn_in * s$p,
                  renormalize = FALSE)
    } else {
      BAS::bas.glm(y ~ ., data = frame, family = stats::binomial(),
                   betaprior = BAS::g.prior(s$n), modelprior = BAS::Bernoulli(s$prior_inclusion),
                   method = "MCMC", MCMC.iterations = steps, burnin.iterations = s$burn_in * s$p,
                   renormalize = FALSE)
    }))
    P[r, ] <- fit$probne0[-1]  # the intercept first
  }
  list(P = colMeans(P), mcse = apply(P, 2, stats::sd) / sqrt(runs), seconds = seconds,
       samplers = c(`BAS MCMC, steps per run` = steps))
}

settings <- c(lapply(opts$p, function(p) make_setting("linear", p)),
              lapply(opts[["logistic-p"]], function(p) make_setting("logistic", p)))
if (length(settings) == 0L) stop("no setting chosen")

jobs <- list()
for (s in settings) {
  for (peer in peers) {
    jobs[[paste(s$label, peer, sep = "|")]] <- local({
      s <- s
      peer <- peer
      if (peer == "bas") function() bas_run(s) else function() jags_run(s, peer)
    })
  }
}
load_start <- load_average()
runs <- run_jobs(jobs, opts$cores)
load_end <- load_average()

# --- Summaries ----------------------------------------------------------------------
summarise <- function(run, s, peer) {
  if (peer == "bas") return(c(run, list(indicator_mcse = rep(NA_real_, s$p), tagged = FALSE)))
  field <- function(name) lapply(run$chains, `[[`, name)
  tagged <- peer != "glm"
  estimate <- if (tagged) field("readout") else field("gamma")
  list(P = colMeans(do.call(rbind, estimate)), mcse = pooled_mcse(estimate),
       indicator_mcse = pooled_mcse(field("gamma")), seconds = run$seconds,
       samplers = run$samplers, tagged = tagged,
       drawn_matches = if (tagged) all(unlist(field("drawn_matches"))) else NA)
}

print_run_conditions(opts$cores, c(load_start, load_end), factory, factory_exists)
rows <- list()
details <- character(0)
for (s in settings) {
  done <- setting_results(runs, s$label, peers, function(run, peer) summarise(run, s, peer))
  details <- c(details, done$failures)
  results <- done$results
  reference <- results$glm
  for (peer in names(results)) {
    r <- results[[peer]]
    P <- r$P
    judged <- if (peer == "bas" || is.null(reference)) P else reference$P
    uncertain <- which(judged > 0.02 & judged < 0.98)
    rate <- P * (1 - P) / r$mcse^2 / r$seconds
    rate[is.na(rate)] <- 0
    worst <- if (length(uncertain)) min(rate[uncertain]) else NA_real_
    worst_j <- if (length(uncertain)) uncertain[which.min(rate[uncertain])] else NA_integer_
    us <- 1e6 * r$seconds / (s$chains * s$iterations)
    results[[peer]]$worst <- worst
    results[[peer]]$us <- us
    ref_worst <- if (is.null(reference)) NA else results$glm$worst
    ref_us <- if (is.null(reference)) NA else 1e6 * reference$seconds / (s$chains * s$iterations)
    glm_uncertain <- if (is.null(reference)) integer(0) else
      which(reference$P > 0.02 & reference$P < 0.98)
    mcse_vs_glm <- if (length(glm_uncertain)) {
      stats::median(r$mcse[glm_uncertain] / reference$mcse[glm_uncertain], na.rm = TRUE)
    } else NA
    mcse_vs_own <- if (r$tagged && length(uncertain)) {
      stats::median(r$mcse[uncertain] / r$indicator_mcse[uncertain], na.rm = TRUE)
    } else NA
    rows[[length(rows) + 1L]] <- data.frame(
      setting = s$label, peer = if (peer == "factory") factory else peer,
      iters = sprintf("%dx%d", s$chains, s$iterations),
      `us/iter` = sprintf("%.0f", us), `time/glm` = sprintf("%.3f", us / ref_us),
      uncertain = length(uncertain),
      `worst ESS/s` = sprintf("%.1f", worst), j = worst_j,
      `ESS/s / glm` = sprintf("%.2f", worst / ref_worst),
      `MCSE/glm` = sprintf("%.3f", mcse_vs_glm), `MCSE/ind` = sprintf("%.3f", mcse_vs_own),
      `|dP|` = if (is.null(reference)) NA else sprintf("%.3f", max(abs(P - reference$P))),
      check.names = FALSE)
    details <- c(details, sprintf("%s, %s: %s%s", s$label, peer, samplers_line(r$samplers),
                                  if (isTRUE(r$tagged)) sprintf("; recorded value drawn = gamma: %s",
                                                                r$drawn_matches) else ""))
  }
}

cat("\nvariable selection, side by side (see the header of bench/selection.R for the measures)\n")
print(do.call(rbind, rows), row.names = FALSE, right = TRUE)
cat("\nsamplers (or BAS's steps) of each row:\n")
cat(paste0("  ", details, "\n"), sep = "")
cat(paste("\ntargets against glm: linear p = 50 worst ESS/s >= 200x and time <= 0.1x;",
          "logistic worst ESS/s >= 5x at p = 30 and >= 1x at p = 10;",
          "readout MCSE <= 0.35x the glm indicator MCSE\n"))
cat(sprintf("total wall time: %.0f s\n", (proc.time() - started)[["elapsed"]]))
