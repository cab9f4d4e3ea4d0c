# Declared blocks on regression posteriors side by side, in one run, against
# the samplers a user with such a model would otherwise pick:
#
#   glm       plain JAGS with its glm module: the model without markers (only
#             rjags::load.module("glm"); the Quenmark module is not loaded in
#             that process)
#   quenmark  the same model with every continuous parameter in one declared
#             block (dqm_block markers, block 1), through rjags with the
#             Quenmark module loaded and a factory named by --factory
#             switched off: the samplers the module chooses today
#   factory   as quenmark, with the sampler factory named by --factory
#             switched on (a row only when that factory exists)
#   stan      Stan's NUTS through rstan on the same posterior (same priors,
#             same data), rstan's default settings (diagonal metric adapted
#             in the warmup, iter = 2000 with half of it warmup)
#
# Every peer runs in its own fork, so modules and factory switches never
# leak from one to another. Each Stan model is compiled once per run, all of
# them before any peer samples, and the compile time (printed) is not
# counted.
#
# Models (all with 2 chains by default):
#   lm10, lm26  linear regression, n = 200, p = 10 or 26, predictors with
#               AR(1) 0.9 correlation, unscaled and uncentred (column j has
#               standard deviation 10^(-2 + 4 (j - 1) / (p - 1)) and mean 3
#               times that), intercept alpha and coefficients beta[j] ~
#               N(0, sd 1000), noise precision tau ~ Gamma(0.01, 0.01)
#   mtcars      the same regression of datasets::mtcars mpg on its other 10
#               columns, as they come (n = 32)
#   ar5         autoregression of order 5 on 500 simulated values, given the
#               first 5: mu ~ N(0, sd 100), phi[k] ~ N(0, sd 10), tau as above
#   schools     the non-centred eight schools model: mu ~ N(0, 5), tau ~
#               half-Cauchy(0, 5), eta[j] ~ N(0, 1), y[j] ~ N(mu + tau
#               eta[j], sigma[j])
#   garch       GARCH(1,1) on 500 simulated returns (omega 0.1, alpha1 0.15,
#               beta1 0.8), h[1] the sample variance: mu ~ N(0, sd 10), omega
#               ~ U(0, 5), alpha1, beta1 ~ U(0, 1); non-conjugate throughout
#   hlogit10, hlogit50, hlogit100, hlogit200
#               non-centred hierarchical logistic regression, J = 10 ... 200
#               groups of 10 observations, 3 standard normal covariates:
#               alpha, beta[k] ~ N(0, sd sqrt(10)), sigma ~ N+(0, 1), eta[j]
#               ~ N(0, 1), y[i] ~ Bernoulli(ilogit(alpha + X[i, ] beta +
#               sigma eta[g[i]])); J + 5 parameters
#   correlated  the 8 coefficients of bench/factor_slice.R (exponential mean,
#               t(4) errors of known scale, posterior correlations near
#               -0.99 within pairs), theta[j] ~ N(0, sd 10)
#
# Measures, per model and peer, over the model's parameters (the stochastic
# nodes; for ar5 and the regressions also tau):
#   us/iter    sampling time per iteration of one chain: JAGS, CPU time of
#              coda.samples (monitors included) over chains x iterations;
#              Stan, the sampling time rstan reports (rstan::get_elapsed_time,
#              warmup excluded) over chains x post-warmup iterations
#   min ESS    min over the parameters of the bulk effective size
#              (posterior::ess_bulk of all chains' draws), and the parameter
#   ESS/draw   min ESS over the number of draws kept (chains x iterations)
#   ESS/s      min ESS per second of sampling time
#   /glm /stan the ratio of ESS/s against the glm and stan rows of the model
#   |z| glm, |z| stan  max over the parameters of |difference of the
#              posterior means| / sqrt(MCSE^2 + MCSE^2) (posterior::mcse_mean)
#              against the glm and stan rows: a few at most when they agree
#   sd/glm     range over the parameters of the posterior sd over glm's
# The effective sizes rest on a few thousand draws (Stan's on 2 x 1000), so
# a ratio moves by up to a third from one seed to another (most on
# schools, whose tau mixes slowest): compare runs with
# --seed 1, 2, ... before reading much into a ratio near 1.
#
# Run: Rscript bench/blocks.R [options]   (with the package and rstan installed)
#   --models lm10,lm26,mtcars,ar5,schools,garch (or hlogit*, correlated)
#   --iterations 10000    per chain, JAGS peers (after adaptation and burn-in)
#   --quenmark-iterations N  the quenmark peer's (default: --iterations), for
#                         a peer whose iterations cost much more
#   --burn-in 1000        adaptation the same
#   --stan-iterations 2000  rstan's iter, half of it warmup (its default)
#   --chains 2  --seed 1  (the seed of the chains and of the simulated data)
#   --factory NAME        e.g. Quenmark::CollapsedBlock (the quenmark row is then the
#                         split without the collapsed move: JAGS's slice on the scale)
#   --peers glm,quenmark,factory,stan  --cores 3 (jobs at a time)
# A quick run: --iterations 2000 --burn-in 500 --models lm10,schools

suppressPackageStartupMessages(library(rjags))
bench_file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_file) == 1L) dirname(bench_file) else "bench", "helpers", "mcmc.R"))
started <- proc.time()
options(width = 200)

# --- Options --------------------------------------------------------------------
default_models <- c("lm10", "lm26", "mtcars", "ar5", "schools", "garch")
all_models <- c(default_models, "hlogit10", "hlogit50", "hlogit100", "hlogit200", "correlated")
all_peers <- c("glm", "quenmark", "factory", "stan")
# A script that sources this one may set bench_args in place of the command
# line (bench/hierarchical_logistic.R does).
opts <- read_options(
  if (exists("bench_args")) bench_args else commandArgs(trailingOnly = TRUE),
  list(models = default_models, iterations = 10000, `quenmark-iterations` = NA,
       `burn-in` = 1000, `stan-iterations` = 2000,
       chains = 2, seed = 1, factory = NA_character_, peers = all_peers, cores = 3),
  function(name, value) {
    switch(name, factory = value,
           models = , peers = strsplit(value, ",", fixed = TRUE)[[1]],
           {
             v <- whole_numbers(name, value)
             if (length(v) != 1L) stop("--", name, " takes one number")
             v
           })
  })
for (what in c("models", "peers")) {
  unknown <- setdiff(opts[[what]], get(paste0("all_", what)))
  if (length(unknown)) stop("unknown ", sub("s$", "", what), ": ", unknown[1])
}
if (is.na(opts[["quenmark-iterations"]])) opts[["quenmark-iterations"]] <- opts$iterations
if (opts[["stan-iterations"]] < 2) stop("--stan-iterations: at least 2 (half of them warmup)")

factory <- opts$factory
factory_exists <- !is.na(factory) && sampler_factory_exists(factory)
peers <- opts$peers
if (!factory_exists) peers <- setdiff(peers, "factory")
if ("stan" %in% peers && !requireNamespace("rstan", quietly = TRUE)) {
  cat("rstan is not installed (Debian: r-cran-rstan): the Stan rows are skipped.\n")
  peers <- setdiff(peers, "stan")
}

# --- Models ---------------------------------------------------------------------
# Each model: its JAGS text (without markers), data, the members of the
# declared block, the monitored parameters, and the Stan program and data.

regression <- function(name, X, y) {
  list(
    name = name,
    jags = "model {
  alpha ~ dnorm(0, 1.0E-6)
  for (j in 1:p) { beta[j] ~ dnorm(0, 1.0E-6) }
  tau ~ dgamma(0.01, 0.01)
  for (i in 1:n) { y[i] ~ dnorm(alpha + inprod(X[i, ], beta), tau) }
}",
    data = list(n = nrow(X), p = ncol(X), X = X, y = y),
    members = c("alpha", sprintf("beta[%d]", seq_len(ncol(X))), "tau"),
    params = c("alpha", "beta", "tau"),
    stan = "data { int<lower=1> n; int<lower=1> p; matrix[n, p] X; vector[n] y; }
parameters { real alpha; vector[p] beta; real<lower=0> tau; }
model {
  alpha ~ normal(0, 1000);
  beta ~ normal(0, 1000);
  tau ~ gamma(0.01, 0.01);
  y ~ normal(alpha + X * beta, 1 / sqrt(tau));
}")
}

simulated_regression <- function(p, seed) {
  set.seed(seed)
  n <- 200
  scales <- 10^(-2 + 4 * (seq_len(p) - 1) / (p - 1))
  X <- sweep(sweep(ar1_covariates(n, p, 0.9), 2, scales, "*"), 2, 3 * scales, "+")
  effects <- round(stats::rnorm(p), 1)
  y <- as.vector(2 + X %*% (effects / scales) + stats::rnorm(n))
  regression(sprintf("lm%d", p), X, y)
}

mtcars_regression <- function() {
  X <- as.matrix(datasets::mtcars[, -1])
  dimnames(X) <- NULL
  regression("mtcars", X, datasets::mtcars$mpg)
}

autoregression <- function(seed, order = 5, length = 500) {
  set.seed(seed)
  phi <- c(0.5, -0.2, 0.15, 0.1, -0.1)
  stopifnot(all(Mod(polyroot(c(1, -phi))) > 1))
  y <- 1 + stats::arima.sim(list(ar = phi), n = length, sd = 0.5)
  lags <- paste(sprintf("phi[%d] * y[t - %d]", seq_len(order), seq_len(order)), collapse = " + ")
  list(
    name = sprintf("ar%d", order),
    jags = sprintf("model {
  mu ~ dnorm(0, 1.0E-4)
  for (k in 1:K) { phi[k] ~ dnorm(0, 0.01) }
  tau ~ dgamma(0.01, 0.01)
  for (t in (K + 1):T) { y[t] ~ dnorm(mu + %s, tau) }
}", lags),
    data = list(K = order, T = length, y = as.vector(y)),
    members = c("mu", sprintf("phi[%d]", seq_len(order)), "tau"),
    params = c("mu", "phi", "tau"),
    stan = "data { int<lower=1> K; int<lower=K+1> T; vector[T] y; }
parameters { real mu; vector[K] phi; real<lower=0> tau; }
model {
  vector[T - K] m = rep_vector(mu, T - K);
  for (k in 1:K) m += phi[k] * y[(K + 1 - k):(T - k)];
  mu ~ normal(0, 100);
  phi ~ normal(0, 10);
  tau ~ gamma(0.01, 0.01);
  y[(K + 1):T] ~ normal(m, 1 / sqrt(tau));
}")
}

eight_schools <- function() {
  list(
    name = "schools",
    jags = "model {
  mu ~ dnorm(0, 0.04)
  tau ~ dt(0, 0.04, 1) T(0, )
  for (j in 1:J) {
    eta[j] ~ dnorm(0, 1)
    y[j] ~ dnorm(mu + tau * eta[j], 1 / (sigma[j] * sigma[j]))
  }
}",
    data = list(J = 8, y = c(28, 8, -3, 7, -1, 1, 18, 12),
                sigma = c(15, 10, 16, 11, 9, 11, 10, 18)),
    members = c("mu", "tau", sprintf("eta[%d]", 1:8)),
    params = c("mu", "tau", "eta"),
    stan = "data { int<lower=1> J; vector[J] y; vector<lower=0>[J] sigma; }
parameters { real mu; real<lower=0> tau; vector[J] eta; }
model {
  mu ~ normal(0, 5);
  tau ~ cauchy(0, 5);
  eta ~ normal(0, 1);
  y ~ normal(mu + tau * eta, sigma);
}")
}

garch <- function(seed, length = 500) {
  set.seed(seed)
  r <- numeric(length)
  h <- 0.1 / (1 - 0.15 - 0.8)
  for (t in seq_len(length)) {
    r[t] <- 0.05 + sqrt(h) * stats::rnorm(1)
    h <- 0.1 + 0.15 * (r[t] - 0.05)^2 + 0.8 * h
  }
  list(
    name = "garch",
    jags = "model {
  mu ~ dnorm(0, 0.01)
  omega ~ dunif(0, 5)
  alpha1 ~ dunif(0, 1)
  beta1 ~ dunif(0, 1)
  h[1] <- h1
  r[1] ~ dnorm(mu, 1 / h[1])
  for (t in 2:T) {
    h[t] <- omega + alpha1 * pow(r[t - 1] - mu, 2) + beta1 * h[t - 1]
    r[t] ~ dnorm(mu, 1 / h[t])
  }
}",
    data = list(T = length, r = r, h1 = stats::var(r)),
    members = c("mu", "omega", "alpha1", "beta1"),
    params = c("mu", "omega", "alpha1", "beta1"),
    stan = "data { int<lower=2> T; vector[T] r; real<lower=0> h1; }
parameters {
  real mu;
  real<lower=0, upper=5> omega;
  real<lower=0, upper=1> alpha1;
  real<lower=0, upper=1> beta1;
}
model {
  vector[T] h;
  h[1] = h1;
  for (t in 2:T) h[t] = omega + alpha1 * square(r[t - 1] - mu) + beta1 * h[t - 1];
  mu ~ normal(0, 10);
  r ~ normal(mu, sqrt(h));
}")
}

hierarchical_logistic <- function(J, seed) {
  set.seed(seed)
  N <- 10 * J
  g <- rep(seq_len(J), each = 10)
  X <- matrix(stats::rnorm(N * 3), N, 3)
  eta <- stats::rnorm(J)
  y <- stats::rbinom(N, 1, stats::plogis(-0.5 + X %*% c(0.8, -0.5, 0.3) + eta[g]))
  list(
    name = sprintf("hlogit%d", J),
    jags = "model {
  alpha ~ dnorm(0, 0.1)
  for (k in 1:3) { beta[k] ~ dnorm(0, 0.1) }
  sigma ~ dnorm(0, 1) T(0, )
  for (j in 1:J) { eta[j] ~ dnorm(0, 1) }
  for (i in 1:N) {
    logit(p[i]) <- alpha + inprod(X[i, ], beta) + sigma * eta[g[i]]
    y[i] ~ dbern(p[i])
  }
}",
    data = list(N = N, J = J, g = g, X = X, y = y),
    members = c("alpha", sprintf("beta[%d]", 1:3), "sigma", sprintf("eta[%d]", seq_len(J))),
    params = c("alpha", "beta", "sigma", "eta"),
    stan = "data { int<lower=1> N; int<lower=1> J; int<lower=1, upper=J> g[N]; matrix[N, 3] X;
  int<lower=0, upper=1> y[N]; }
parameters { real alpha; vector[3] beta; real<lower=0> sigma; vector[J] eta; }
model {
  alpha ~ normal(0, sqrt(10));
  beta ~ normal(0, sqrt(10));
  sigma ~ normal(0, 1);
  eta ~ normal(0, 1);
  y ~ bernoulli_logit(alpha + X * beta + sigma * eta[g]);
}")
}

correlated_regression <- function() {
  # The data of bench/factor_slice.R.
  set.seed(20240611)
  n <- 100
  X <- do.call(cbind, lapply(1:4, function(pair) {
    u <- stats::rnorm(n)
    cbind(u, 0.99 * u + sqrt(1 - 0.99^2) * stats::rnorm(n))
  }))
  truth <- c(0.3, 0.2, -0.25, -0.15, 1, -0.5, 0.5, 0.5)
  mu <- exp(X[, 1:4] %*% truth[1:4]) + X[, 5:8] %*% truth[5:8]
  y <- as.vector(mu + 0.5 * stats::rt(n, df = 4))
  list(
    name = "correlated",
    jags = "model {
  for (j in 1:8) { theta[j] ~ dnorm(0, 0.01) }
  for (i in 1:n) {
    mu[i] <- exp(inprod(X[i, 1:4], theta[1:4])) + inprod(X[i, 5:8], theta[5:8])
    y[i] ~ dt(mu[i], tau, 4)
  }
}",
    data = list(n = n, X = X, y = y, tau = 4),
    members = sprintf("theta[%d]", 1:8),
    params = "theta",
    stan = "data { int<lower=1> n; matrix[n, 8] X; vector[n] y; real<lower=0> tau; }
parameters { vector[8] theta; }
model {
  theta ~ normal(0, 10);
  y ~ student_t(4, exp(X[, 1:4] * theta[1:4]) + X[, 5:8] * theta[5:8], 1 / sqrt(tau));
}")
}

model_maker <- list(lm10 = function() simulated_regression(10, opts$seed),
                    lm26 = function() simulated_regression(26, opts$seed),
                    mtcars = mtcars_regression,
                    ar5 = function() autoregression(opts$seed),
                    schools = eight_schools,
                    garch = function() garch(opts$seed),
                    hlogit10 = function() hierarchical_logistic(10, opts$seed),
                    hlogit50 = function() hierarchical_logistic(50, opts$seed),
                    hlogit100 = function() hierarchical_logistic(100, opts$seed),
                    hlogit200 = function() hierarchical_logistic(200, opts$seed),
                    correlated = correlated_regression)
models <- lapply(opts$models, function(name) model_maker[[name]]())
names(models) <- opts$models

# The model with all its members in declared block 1.
with_block <- function(m) {
  markers <- sprintf("  block_zero[%d] ~ dqm_block(%s, 1)", seq_along(m$members), m$members)
  text <- sub("\\}\\s*$", paste0(paste(markers, collapse = "\n"), "\n}"), m$jags)
  list(text = text, data = c(m$data, list(block_zero = rep(0, length(m$members)))))
}

# --- Peers ------------------------------------------------------------------------
jags_run <- function(m, peer) {
  if (peer == "glm") {
    rjags::load.module("glm", quiet = TRUE)
    model <- list(text = m$jags, data = m$data)
  } else {
    Quenmark::load_quenmark_module()
    model <- with_block(m)
  }
  iterations <- if (peer == "quenmark") opts[["quenmark-iterations"]] else opts$iterations
  sample <- function() {
    inits <- lapply(seq_len(opts$chains), function(chain) list(
      .RNG.name = "base::Mersenne-Twister", .RNG.seed = opts$seed + chain))
    compiled <- rjags::jags.model(textConnection(model$text), data = model$data, inits = inits,
                                  n.chains = opts$chains, n.adapt = opts[["burn-in"]], quiet = TRUE)
    update(compiled, opts[["burn-in"]], progress.bar = "none")
    seconds <- cpu(system.time(
      samples <- rjags::coda.samples(compiled, m$params, n.iter = iterations,
                                     progress.bar = "none")))
    list(draws = posterior::as_draws_array(samples), seconds = seconds,
         iterations = iterations,
         notes = samplers_line(table(names(rjags::list.samplers(compiled)))))
  }
  if (peer == "glm" || !factory_exists) return(sample())
  with_sampler_factory(factory, peer == "factory", sample())
}

# Each Stan program compiled in a fork of its own, all before any peer
# samples, so that no compilation competes with a timed run.
stan_compile <- function(m) {
  # Debian's BH is empty and leaves Boost to the system's headers, where rstan
  # does not look by itself.
  boost <- if (nzchar(system.file("include", package = "BH"))) NULL else "/usr/include"
  seconds <- system.time(program <- rstan::stan_model(model_code = m$stan, model_name = m$name,
                                                      boost_lib = boost))[["elapsed"]]
  list(program = program, seconds = seconds)
}

stan_run <- function(m, compiled) {
  if (inherits(compiled, "failure")) stop("compilation failed: ", compiled)
  fit <- rstan::sampling(compiled$program, data = m$data, chains = opts$chains, cores = 1,
                         iter = opts[["stan-iterations"]], seed = opts$seed, refresh = 0)
  kept <- opts[["stan-iterations"]] - floor(opts[["stan-iterations"]] / 2)
  leapfrogs <- unlist(lapply(rstan::get_sampler_params(fit, inc_warmup = FALSE),
                             function(chain) chain[, "n_leapfrog__"]))
  list(draws = posterior::as_draws_array(as.array(fit, pars = m$params)),
       seconds = sum(rstan::get_elapsed_time(fit)[, "sample"]), iterations = kept,
       notes = sprintf(paste("compiled in %.0f s (not counted); %.0f leapfrog steps a draw;",
                             "%d divergent transitions, %d at the maximum tree depth, of %d"),
                       compiled$seconds, mean(leapfrogs), rstan::get_num_divergent(fit),
                       rstan::get_num_max_treedepth(fit), opts$chains * kept))
}

programs <- list()
if ("stan" %in% peers) {
  # Models that share a Stan program (the hlogit ones) compile it once: two
  # compilations of one program at a time clash in rstan's cache.
  codes <- vapply(models, function(m) m$stan, "")
  first <- !duplicated(codes)
  compiled <- run_jobs(lapply(models[first], function(m) function() stan_compile(m)), opts$cores)
  programs <- stats::setNames(compiled[match(codes, codes[first])], names(models))
}
jobs <- list()
for (peer in peers) {
  for (m in models) {
    jobs[[paste(m$name, peer, sep = "|")]] <- local({
      m <- m
      peer <- peer
      if (peer == "stan") function() stan_run(m, programs[[m$name]]) else function() jags_run(m, peer)
    })
  }
}
load_start <- load_average()
runs <- run_jobs(jobs, opts$cores)
load_end <- load_average()

# --- Summaries ----------------------------------------------------------------------
summarise <- function(run) {
  s <- posterior::summarise_draws(run$draws, mean = mean, sd = stats::sd,
                                  mcse = posterior::mcse_mean, ess = posterior::ess_bulk)
  worst <- which.min(s$ess)
  c(run, list(table = s, min_ess = s$ess[worst], worst = s$variable[worst],
              draws_kept = opts$chains * run$iterations,
              rate = s$ess[worst] / run$seconds,
              us = 1e6 * run$seconds / (opts$chains * run$iterations)))
}

# max |z| of the means of r against those of the reference (matched by name).
max_z <- function(r, reference) {
  if (is.null(reference)) return(NA_real_)
  a <- r$table
  b <- reference$table[match(a$variable, reference$table$variable), ]
  max(abs(a$mean - b$mean) / sqrt(a$mcse^2 + b$mcse^2))
}
sd_range <- function(r, reference) {
  if (is.null(reference)) return(NA_character_)
  b <- reference$table[match(r$table$variable, reference$table$variable), ]
  sprintf("%.2f-%.2f", min(r$table$sd / b$sd), max(r$table$sd / b$sd))
}

print_run_conditions(opts$cores, c(load_start, load_end), factory, factory_exists)
rows <- list()
details <- character(0)
for (m in models) {
  done <- setting_results(runs, m$name, peers, function(run, peer) summarise(run))
  details <- c(details, done$failures)
  results <- done$results
  for (peer in names(results)) {
    r <- results[[peer]]
    label <- if (peer == "factory") factory else peer
    ratio <- function(other) if (is.null(results[[other]])) NA else r$rate / results[[other]]$rate
    rows[[length(rows) + 1L]] <- data.frame(
      model = m$name, peer = label,
      iters = sprintf("%dx%d", opts$chains, r$iterations),
      `us/iter` = sprintf("%.1f", r$us), `min ESS` = sprintf("%.0f", r$min_ess), worst = r$worst,
      `ESS/draw` = sprintf("%.3f", r$min_ess / r$draws_kept), `ESS/s` = sprintf("%.0f", r$rate),
      `/glm` = sprintf("%.2f", ratio("glm")), `/stan` = sprintf("%.2f", ratio("stan")),
      `|z| glm` = sprintf("%.1f", max_z(r, if (peer != "glm") results$glm)),
      `|z| stan` = sprintf("%.1f", max_z(r, if (peer != "stan") results$stan)),
      `sd/glm` = sd_range(r, if (peer != "glm") results$glm),
      check.names = FALSE)
    details <- c(details, sprintf("%s, %s: %s", m$name, label, r$notes))
  }
}

cat("\ndeclared blocks, side by side (see the header of bench/blocks.R for the measures)\n")
if (length(rows)) print(do.call(rbind, rows), row.names = FALSE, right = TRUE)
cat("\nsamplers of each row (Stan: its diagnostics):\n")
cat(paste0("  ", details, "\n"), sep = "")
cat(paste("\ntargets for a declared block: ESS/s >= 1x glm and >= 1x stan on every model;",
          "on garch at least 4.8x glm\n"))
cat(sprintf("total wall time: %.0f s\n", (proc.time() - started)[["elapsed"]]))
