# Pieces shared by the selection benchmarks (bench/collapsed_gate.R,
# bench/selection.R): switching a sampler factory, sampling a tagged or plain
# selection model through rjags, and Monte Carlo errors of chain averages.
# Sourced, not run: bench/*.R are the benchmarks, this folder holds helpers.
#
# Effective sizes are coda's throughout (coda::effectiveSize, or its
# spectral density at 0, coda::spectrum0.ar, for the MCSE of a mean).

cpu <- function(times) times[["user.self"]] + times[["sys.self"]]

# Runs code with the named sampler factory switched on or off, and switches
# it back on afterwards (every factory of the module starts on).
with_sampler_factory <- function(factory, on, code) {
  rjags::set.factory(factory, "sampler", on)
  on.exit(rjags::set.factory(factory, "sampler", TRUE))
  code
}

# Asymptotic variance (N * MCSE^2) of a series; NA where it never moves.
asymptotic_variance <- function(x) {
  if (stats::var(x) == 0) return(NA_real_)
  coda::spectrum0.ar(x)[[1]]
}

# Asymptotic variances of the columns of a list of per-chain matrices
# (iteration x j), as a matrix j x chain.
chain_variances <- function(per_chain) {
  matrix(sapply(per_chain, function(m) apply(m, 2, asymptotic_variance)), ncol = length(per_chain))
}
# MCSE of the mean of every column, pooled over chains.
pooled_mcse <- function(per_chain) {
  sqrt(rowSums(chain_variances(per_chain)) / (length(per_chain)^2 * nrow(per_chain[[1]])))
}

coda_ess <- function(per_chain) {
  chains <- coda::mcmc.list(lapply(per_chain, coda::mcmc))
  moves <- apply(as.matrix(chains), 2, stats::var) > 0
  out <- rep(NA_real_, length(moves))
  out[moves] <- coda::effectiveSize(chains[, moves, drop = FALSE])
  out
}

samplers_line <- function(s) paste(sprintf("%s x%d", names(s), s), collapse = ", ")

# n x p standardised covariates with AR(1) correlation, from R's current
# random stream.
ar1_covariates <- function(n, p, correlation) {
  S <- correlation^abs(outer(1:p, 1:p, "-"))
  X <- scale(matrix(stats::rnorm(n * p), n, p) %*% chol(S))
  dimnames(X) <- NULL
  X
}

# One sampling run of a selection model with indicators gamma[1:p] and
# coefficients beta[1:p]: per chain, the indicators, the effects
# gamma * beta and, when tagged (Quenmark_finite_j <- qm_finite_tag(gamma[j])),
# the readouts. setup: chains, seed, adaptation, burn_in, iterations, p.
# seconds: CPU time of jags.samples (monitors included), all chains.
sample_run <- function(setup, text, data, tagged, monitors) {
  inits <- lapply(seq_len(setup$chains), function(chain) list(
    .RNG.name = "base::Mersenne-Twister", .RNG.seed = setup$seed + chain))
  model <- rjags::jags.model(textConnection(text), data = data, inits = inits,
                             n.chains = setup$chains, n.adapt = setup$adaptation, quiet = TRUE)
  update(model, setup$burn_in, progress.bar = "none")
  readouts <- if (tagged) paste0("Quenmark_finite_readout_", seq_len(setup$p)) else NULL
  seconds <- cpu(system.time(
    samples <- rjags::jags.samples(model, c(monitors, readouts), n.iter = setup$iterations,
                                   progress.bar = "none")))
  per_chain <- lapply(seq_len(setup$chains), function(chain) {
    gamma <- t(matrix(samples$gamma[, , chain], nrow = setup$p))
    out <- list(gamma = gamma, b = gamma * t(matrix(samples$beta[, , chain], nrow = setup$p)))
    if (tagged) {
      # A dbern record starts [P(0), P(1), log P(0), log P(1), value drawn].
      out$readout <- vapply(readouts, function(m) samples[[m]][2, , chain], numeric(setup$iterations))
      out$drawn_matches <- identical(unname(vapply(readouts, function(m) samples[[m]][5, , chain],
                                                   numeric(setup$iterations))), gamma)
    }
    out
  })
  list(samplers = table(names(rjags::list.samplers(model))), seconds = seconds, chains = per_chain)
}
