# Pieces shared by the benchmarks that set samplers side by side
# (bench/collapsed_gate.R, bench/selection.R, bench/blocks.R): reading their
# options, running each peer in its own fork, switching a sampler factory,
# sampling a tagged or plain selection model through rjags, and Monte Carlo
# errors of chain averages. Sourced, not run: bench/*.R are the benchmarks,
# this folder holds helpers.
#
# The effective sizes here are coda's (coda::effectiveSize, or its spectral
# density at 0, coda::spectrum0.ar, for the MCSE of a mean).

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

# --- Running peers side by side ------------------------------------------------

# Command-line options "--name value" or "--name=value" over the defaults in
# opts; convert(name, value) turns the text into the option's value.
read_options <- function(args, opts, convert) {
  i <- 1L
  while (i <= length(args)) {
    arg <- args[[i]]
    if (!startsWith(arg, "--")) stop("unknown argument: ", arg)
    name <- sub("^--", "", sub("=.*$", "", arg))
    if (grepl("=", arg, fixed = TRUE)) {
      value <- sub("^[^=]*=", "", arg)
    } else {
      i <- i + 1L
      if (i > length(args)) stop("--", name, " needs a value")
      value <- args[[i]]
    }
    if (!name %in% names(opts)) stop("unknown option --", name)
    opts[[name]] <- convert(name, value)
    i <- i + 1L
  }
  opts
}

# "a,b,c" as positive whole numbers; "none" as none.
whole_numbers <- function(name, text) {
  if (identical(text, "none")) return(numeric(0))
  v <- suppressWarnings(as.numeric(strsplit(text, ",", fixed = TRUE)[[1]]))
  if (anyNA(v) || any(v < 1 | v != round(v))) stop("--", name, ": whole numbers, comma-separated")
  v
}

# Each job in a fresh fork: the glm module, the Quenmark module and the
# factory switches of one peer never reach another. A job that fails gives
# its message, of class "failure".
run_jobs <- function(jobs, cores) {
  run <- function(job) tryCatch(job(), error = function(e) structure(conditionMessage(e), class = "failure"))
  if (cores > 1) {
    return(parallel::mclapply(jobs, run, mc.cores = cores, mc.preschedule = FALSE,
                              mc.set.seed = FALSE))
  }
  lapply(jobs, function(job) parallel::mccollect(parallel::mcparallel(run(job)))[[1]])
}

# Whether the module has the named sampler factory, asked in a fork (loading
# the module here would reach every later job); says so when it has not.
sampler_factory_exists <- function(factory) {
  exists <- run_jobs(list(function() {
    Quenmark::load_quenmark_module()
    factory %in% rjags::list.factories("sampler")$factory
  }), 1)[[1]]
  if (isTRUE(exists)) return(TRUE)
  cat(sprintf("The sampler factory \"%s\" does not exist in this build: its row is skipped.\n", factory))
  FALSE
}

load_average <- function() {
  if (file.exists("/proc/loadavg")) scan("/proc/loadavg", n = 1, quiet = TRUE) else NA_real_
}

# The first lines of a side-by-side report: the machine's load over the run
# (load: at the start and at the end) and the factory row.
print_run_conditions <- function(cores, load, factory, factory_exists) {
  cat(sprintf("cores: %d; jobs at a time: %d; load average (1 min) %.1f at the start, %.1f at the end\n",
              parallel::detectCores(), cores, load[1], load[2]))
  if (!is.na(factory)) {
    cat(sprintf("factory row: \"%s\" %s\n", factory, if (factory_exists) "switched on" else "absent: skipped"))
  }
}

# The runs of one setting (jobs named "label|peer"), each summarised by
# summarise(run, peer), by peer; a failed run becomes a line of failures.
setting_results <- function(runs, label, peers, summarise) {
  results <- list()
  failures <- character(0)
  for (peer in peers) {
    run <- runs[[paste(label, peer, sep = "|")]]
    if (inherits(run, "failure")) {
      failures <- c(failures, sprintf("%s, %s: FAILED: %s", label, peer, run))
      next
    }
    results[[peer]] <- summarise(run, peer)
  }
  list(results = results, failures = failures)
}
