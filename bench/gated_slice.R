# Spike-and-slab regression (Kuo-Mallick, n = 100, p = 10), sampled once with
# gated coefficients ("Quenmark::GatedSlice") and once as the same model
# without markers under JAGS's default samplers.
#
# Reports per version: wall time per 1000 iterations, and effective samples
# per second of the coefficients conditional on inclusion and of the
# indicators; then the ratios gated / default.
#
# Two slabs: the normal slab of the usual formulation, for which JAGS's
# default is the conjugate normal sampler (an exact draw from the full
# conditional, which for a switched-off coefficient is already its prior),
# and a t slab, for which the default is a generic slice sampler that keeps
# slicing a switched-off coefficient against a flat likelihood.
#
# Run: Rscript bench/gated_slice.R   (with the package installed)

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})
load_quenmark_module()

n <- 100
p <- 10
truth <- c(2, -1.5, 1, rep(0, p - 3))
burn_in <- 1000
iterations <- 5000
# The machine is shared, so each version is timed several times, alternating
# with the other, and the fastest run counts; the draws (and so the effective
# sizes) are identical in every run, as the seed is fixed.
repetitions <- 3
seed <- 20240611

set.seed(seed)
X <- matrix(rnorm(n * p), n, p)
y <- as.vector(X %*% truth + rnorm(n))

model_text <- function(gated, slab) {
  paste0("
  model {
    for (j in 1:p) {
      g[j] ~ dbern(0.5)
      beta[j] ~ ", slab, "
      b[j] <- beta[j] * g[j]",
    if (gated) "\n      gate[j] ~ dqm_gate(beta[j], g[j])" else "", "
    }
    for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], b), tau) }
    tau ~ dgamma(0.1, 0.1)
  }")
}

# Effective size of beta[j] over the iterations in which g[j] is 1, taken as
# one series; coefficients included in fewer than 100 draws are left out.
conditional_ess <- function(beta, g) {
  keep <- g == 1
  if (sum(keep) < 100) return(NA_real_)
  unname(coda::effectiveSize(beta[keep]))
}

sample_once <- function(gated, slab) {
  data <- list(n = n, p = p, X = X, y = y)
  if (gated) data$gate <- rep(0, p)
  inits <- list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = seed)
  model <- jags.model(textConnection(model_text(gated, slab)), data = data, inits = inits,
                      n.chains = 1, n.adapt = burn_in, quiet = TRUE)
  seconds <- system.time(
    draws <- coda.samples(model, c("beta", "g"), n.iter = iterations, progress.bar = "none")
  )[["elapsed"]]
  list(samplers = table(names(list.samplers(model))), draws = as.matrix(draws),
       seconds = seconds)
}

summarise <- function(run, seconds) {
  m <- run$draws
  beta <- m[, paste0("beta[", 1:p, "]")]
  g <- m[, paste0("g[", 1:p, "]")]
  coefficient_ess <- vapply(1:p, function(j) conditional_ess(beta[, j], g[, j]), 0)
  # An indicator that never changes has no effective size to speak of.
  varying <- apply(g, 2, function(column) length(unique(column)) > 1)
  indicator_ess <- rep(NA_real_, p)
  indicator_ess[varying] <- coda::effectiveSize(g[, varying, drop = FALSE])
  list(
    samplers = run$samplers,
    seconds_per_1000 = 1000 * seconds / iterations,
    inclusion = colMeans(g),
    coefficient_ess_per_second = coefficient_ess / seconds,
    indicator_ess_per_second = indicator_ess / seconds
  )
}

report <- function(label, r) {
  cat(sprintf("\n== %s\n", label))
  cat("samplers:", paste(sprintf("%s x%d", names(r$samplers), r$samplers), collapse = ", "), "\n")
  cat(sprintf("wall time per 1000 iterations: %.3f s\n", r$seconds_per_1000))
  print(round(rbind(
    inclusion = r$inclusion,
    `coefficient ESS/s (included)` = r$coefficient_ess_per_second,
    `indicator ESS/s` = r$indicator_ess_per_second), 3))
}

ratio <- function(a, b) stats::median(a / b, na.rm = TRUE)

for (slab in c("dnorm(0, 0.1)", "dt(0, 0.1, 4)")) {
  cat(sprintf("\n######## slab beta[j] ~ %s\n", slab))
  runs <- list(gated = NULL, plain = NULL)
  seconds <- c(gated = Inf, plain = Inf)
  for (r in seq_len(repetitions)) {
    for (version in names(runs)) {
      run <- sample_once(version == "gated", slab)
      if (is.null(runs[[version]])) runs[[version]] <- run
      stopifnot(identical(run$draws, runs[[version]]$draws))
      seconds[[version]] <- min(seconds[[version]], run$seconds)
    }
  }
  gated <- summarise(runs$gated, seconds[["gated"]])
  plain <- summarise(runs$plain, seconds[["plain"]])
  report("gated (Quenmark::GatedSlice)", gated)
  report("no markers (JAGS default samplers)", plain)
  cat("\n== ratios gated / default (median over coordinates)\n")
  cat(sprintf("coefficient ESS/s, conditional on inclusion: %.3f\n",
              ratio(gated$coefficient_ess_per_second, plain$coefficient_ess_per_second)))
  cat(sprintf("indicator ESS/s: %.3f\n",
              ratio(gated$indicator_ess_per_second, plain$indicator_ess_per_second)))
  cat(sprintf("wall time per 1000 iterations: %.3f\n",
              gated$seconds_per_1000 / plain$seconds_per_1000))
}

# Where the time goes: the same regression with every indicator fixed as data,
# all gates open or all closed, normal slab, so that each coefficient sampler
# does only one kind of update.
cat("\n######## indicators fixed as data (normal slab): seconds per 1000 iterations\n")
fixed_text <- function(gated) {
  paste0("
  model {
    for (j in 1:p) {
      beta[j] ~ dnorm(0, 0.1)
      b[j] <- beta[j] * g[j]",
    if (gated) "\n      gate[j] ~ dqm_gate(beta[j], g[j])" else "", "
    }
    for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], b), tau) }
    tau ~ dgamma(0.1, 0.1)
  }")
}
for (open in c(1, 0)) {
  for (gated in c(TRUE, FALSE)) {
    data <- list(n = n, p = p, X = X, y = y, g = rep(open, p))
    if (gated) data$gate <- rep(0, p)
    inits <- list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = seed)
    best <- Inf
    for (r in seq_len(repetitions)) {
      model <- jags.model(textConnection(fixed_text(gated)), data = data, inits = inits,
                          n.adapt = burn_in, quiet = TRUE)
      seconds <- system.time(
        draws <- coda.samples(model, "beta", n.iter = iterations, progress.bar = "none")
      )[["elapsed"]]
      best <- min(best, seconds)
    }
    cat(sprintf("gates %-6s %-22s %.3f s, ESS per iteration of beta[1] %.2f\n",
                if (open == 1) "open" else "closed", names(list.samplers(model))[1],
                1000 * best / iterations,
                coda::effectiveSize(draws[[1]][, 1]) / iterations))
  }
}
