# A correlated, non-conjugate posterior: a regression with an exponential
# mean and t(4) errors whose 8 coefficients come in pairs with posterior
# correlation about -0.99. Sampled once with all coefficients in one declared
# block ("Quenmark::FactorSlice") and once as the same model without markers
# under JAGS's default samplers (one slice sampler per coefficient).
#
# Reports per version: minimum and median effective samples per second of
# sampling and per iteration, density evaluations per iteration, wall time
# per 1000 iterations and time per evaluation; then the ratio of the minimum
# ESS/s, block / default (target: at least 50).
#
# Density evaluations are counted by a small JAGS module of this benchmark
# (bench/eval_counter/, compiled here into a temporary directory): a node
# count <- bench_count(theta[1:8]) adds 0 to every mean, so JAGS re-evaluates
# it each time a sampler sets new coefficient values before computing a
# density. The count therefore misses the one density that both samplers take
# at the current state at the start of every update, without setting values:
# one per coefficient per iteration for the default, one per iteration for
# the block. Those are added to the count. The timed runs use the model
# without the counter, whose extra node and additions would tax both versions;
# the counted runs must reproduce their draws exactly (their own time, from
# a single run, is printed for context).
#
# Run: Rscript bench/factor_slice.R   (with the package installed)

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})
load_quenmark_module()

n <- 100
p <- 8
pair_correlation <- 0.99
truth <- c(0.3, 0.2, -0.25, -0.15, 1, -0.5, 0.5, 0.5)
error_scale <- 0.5
adaptation <- 2000
burn_in <- 1000
# The default samplers move about 200 times less per iteration along the
# ridges, so their chain is longer: its effective sizes then still rest on
# about a hundred independent draws.
iterations <- c(block = 10000, default = 40000)
counted_iterations <- 5000
# The machine is shared, so each version is timed several times, alternating
# with the other, and the fastest run counts; the draws (and so the effective
# sizes) are identical in every run, as the seed is fixed.
repetitions <- 3
seed <- 20240611

# --- The counting module ---------------------------------------------------
script_dir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(normalizePath(file)) else file.path(getwd(), "bench")
})

# Compiled in a temporary directory, so that no object file lands in the tree.
load_eval_counter <- function() {
  build <- file.path(tempdir(), "eval_counter")
  dir.create(build, showWarnings = FALSE)
  file.copy(file.path(script_dir, "eval_counter", "eval_counter.cpp"), build, overwrite = TRUE)
  jags_flag <- function(what) system2("pkg-config", c(what, "jags"), stdout = TRUE)
  old <- setwd(build)
  on.exit(setwd(old))
  output <- suppressWarnings(system2(
    file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", "eval_counter.so", "eval_counter.cpp"),
    stdout = TRUE, stderr = TRUE,
    env = c(sprintf("PKG_CPPFLAGS='%s'", jags_flag("--cflags")),
            sprintf("PKG_LIBS='%s -ljrmath'", jags_flag("--libs")))))
  if (!file.exists("eval_counter.so")) {
    stop("Could not build the evaluation counter:\n", paste(output, collapse = "\n"))
  }
  load.module("eval_counter", path = build, quiet = TRUE)
  getNativeSymbolInfo("eval_counter_take", getLoadedDLLs()[["eval_counter"]])
}
take_evaluations <- load_eval_counter()

# --- Data and model ------------------------------------------------------------
# Four independent pairs of covariates, correlated pair_correlation within a
# pair: the coefficients of a pair are then almost exchangeable, and their
# posterior correlation is close to -pair_correlation.
set.seed(seed)
X <- do.call(cbind, lapply(1:(p / 2), function(pair) {
  u <- rnorm(n)
  cbind(u, pair_correlation * u + sqrt(1 - pair_correlation^2) * rnorm(n))
}))
mu <- exp(X[, 1:4] %*% truth[1:4]) + X[, 5:8] %*% truth[5:8]
y <- as.vector(mu + error_scale * rt(n, df = 4))

# The error scale is known, so that the block holds every unknown.
model_text <- function(block, counted) {
  paste0("
  model {
    for (j in 1:p) { theta[j] ~ dnorm(0, 0.01) }",
    if (block) "\n    for (j in 1:p) { marker[j] ~ dqm_block(theta[j], 1) }" else "",
    if (counted) "\n    count <- bench_count(theta[1:p])" else "", "
    for (i in 1:n) {
      mu[i] <- exp(inprod(X[i, 1:4], theta[1:4])) + inprod(X[i, 5:8], theta[5:8])",
    if (counted) " + count" else "", "
      y[i] ~ dt(mu[i], tau, 4)
    }
  }")
}

# Compiles, adapts and burns in; then samples n.iter iterations, timed.
sample_once <- function(version, counted, n.iter) {
  block <- version == "block"
  data <- list(n = n, p = p, X = X, y = y, tau = 1 / error_scale^2)
  if (block) data$marker <- rep(0, p)
  inits <- list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = seed)
  model <- jags.model(textConnection(model_text(block, counted)), data = data, inits = inits,
                      n.chains = 1, n.adapt = adaptation, quiet = TRUE)
  update(model, burn_in, progress.bar = "none")
  .Call(take_evaluations)
  seconds <- system.time(
    draws <- coda.samples(model, "theta", n.iter = n.iter, progress.bar = "none")
  )[["elapsed"]]
  list(samplers = table(names(list.samplers(model))), draws = as.matrix(draws),
       seconds = seconds, evaluations = .Call(take_evaluations))
}

# --- Runs --------------------------------------------------------------------
versions <- c("default", "block")
timed <- list()
seconds <- c(default = Inf, block = Inf)
for (r in seq_len(repetitions)) {
  for (version in versions) {
    run <- sample_once(version, counted = FALSE, iterations[[version]])
    if (is.null(timed[[version]])) timed[[version]] <- run
    stopifnot(identical(run$draws, timed[[version]]$draws))
    seconds[[version]] <- min(seconds[[version]], run$seconds)
  }
}

counted <- list()
for (version in versions) {
  run <- sample_once(version, counted = TRUE, counted_iterations)
  # Adding the counter's 0 to every mean changes neither the samplers JAGS
  # picks nor a single draw.
  stopifnot(identical(run$samplers, timed[[version]]$samplers),
            identical(run$draws, timed[[version]]$draws[seq_len(counted_iterations), ]))
  counted[[version]] <- run
}
evaluations_per_iteration <- c(
  default = counted$default$evaluations / counted_iterations + p,
  block = counted$block$evaluations / counted_iterations + 1)
# A slice update takes at least two evaluations per coordinate (the current
# state and one proposal), so fewer means the counter missed evaluations.
stopifnot(evaluations_per_iteration[["default"]] > 2 * p)

# --- Report --------------------------------------------------------------
summarise <- function(version) {
  ess <- coda::effectiveSize(timed[[version]]$draws)
  s <- seconds[[version]]
  n_iter <- iterations[[version]]
  evaluations <- evaluations_per_iteration[[version]]
  c(`iterations sampled` = n_iter,
    `wall time per 1000 iterations (s)` = 1000 * s / n_iter,
    `min ESS / s` = min(ess) / s,
    `median ESS / s` = stats::median(ess) / s,
    `min ESS / iteration` = min(ess) / n_iter,
    `median ESS / iteration` = stats::median(ess) / n_iter,
    `density evaluations / iteration` = evaluations,
    `  of them counted (values set)` = counted[[version]]$evaluations / counted_iterations,
    `time per evaluation (us)` = 1e6 * s / (n_iter * evaluations),
    `wall time per 1000 iterations, counted run (s)` =
      1000 * counted[[version]]$seconds / counted_iterations)
}

cat(sprintf("n = %d, %d coefficients in %d pairs, covariate correlation %.2f within a pair\n",
            n, p, p / 2, pair_correlation))
cat(sprintf("adaptation %d, burn-in %d iterations; fastest of %d timed runs\n",
            adaptation, burn_in, repetitions))
for (version in versions) {
  samplers <- timed[[version]]$samplers
  cat(sprintf("samplers, %-7s: %s (with the counter: the same)\n", version,
              paste(sprintf("%s x%d", names(samplers), samplers), collapse = ", ")))
}

# The block's draws mix well enough to show the shape of the posterior.
correlation <- stats::cor(timed$block$draws)
pairs <- cbind(seq(1, p, 2), seq(2, p, 2))
within <- correlation[pairs]
between <- abs(correlation[outer(rep(1:(p / 2), each = 2), rep(1:(p / 2), each = 2), "!=")])
cat(sprintf("posterior correlation within pairs: %s; largest |correlation| between pairs: %.2f\n",
            paste(sprintf("%.3f", within), collapse = ", "), max(between)))

results <- cbind(default = summarise("default"), block = summarise("block"))
cat("\n== default samplers vs one declared block (Quenmark::FactorSlice)\n")
print(noquote(structure(formatC(signif(results, 4), digits = 4, format = "fg"),
                        dim = dim(results), dimnames = dimnames(results))))
ratio <- results["min ESS / s", "block"] / results["min ESS / s", "default"]
cat(sprintf("\nmin ESS/s, block / default: %.1f (target: at least 50)\n", ratio))
cat(sprintf("median ESS/s, block / default: %.1f\n",
            results["median ESS / s", "block"] / results["median ESS / s", "default"]))
cat(sprintf("time per evaluation, block / default: %.2f\n",
            results["time per evaluation (us)", "block"] /
              results["time per evaluation (us)", "default"]))
