# An LKJ covariance model written through the Cholesky factor, side by side
# with Stan, in one run:
#
#   u ~ dqm_lkj_cpc(lkj_alpha(K, 2))           LKJ(2) on the correlations
#   mu[k] ~ N(0, sd 10), sigma[k] ~ N(0, sd 5) T(0, )
#   L <- qm_lkj_cov_cholesky(u, sigma)
#   y[i, ] ~ dqm_mnorm_chol(mu, L)             one node per row
#
# Peers (each in its own fork):
#   plain     no declarations: u gets the module's factor slice sampler, mu
#             and sigma JAGS's own samplers
#   block     mu and sigma in one declared block (dqm_block markers), u as
#             in plain
#   joint     mu, sigma and u in one declared block (a marker on u[1] puts
#             all of u in it): one gradient (No-U-Turn) move for everything,
#             whose compiled graph reads the data rows through their mean and
#             scatter only
#   matrix    as joint, with the rows in one N x K node whose mean is the
#             shared mu repeated in an N x K matrix
#   slice     as joint with the gradient factory switched off: one factor
#             slice sampler for everything
#   stan      Stan's NUTS through rstan on the same posterior
#             (lkj_corr_cholesky + multi_normal_cholesky), rstan's default
#             settings; compile time and warm-up not counted
#
# Data: iris (N = 150, K = 4, its four measurements) and k10 (N = 500,
# K = 10, drawn from an LKJ(2) correlation with scales from 0.5 to 5 and
# means from -2 to 2).
#
# Measures, per data set and peer, over the K (K - 1) / 2 correlations
# R[i, j] (i > j), computed from each draw:
#   ms/iter   sampling time per iteration of one chain (JAGS: CPU time of
#             coda.samples over chains x iterations; Stan: rstan's sampling
#             time over chains x kept draws)
#   min ESS   the least bulk effective size (posterior::ess_bulk)
#   ESS/s     min ESS per second of sampling time; /stan its ratio to Stan's
#   |z| stan  max over the correlations (and over mu and sigma) of the
#             difference of posterior means over their combined MCSE
# Target: ESS/s of the correlations >= 1x Stan with |z| <= 4.
# The k10 data are drawn from --seed, and Stan's work per draw moves with
# them: 17 leapfrog steps a draw with seed 1, 62 with seed 2, which took
# the ratio of the matrix row from 0.27 to 0.80. Compare seeds before
# reading much into a ratio.
#
# Run: Rscript bench/lkj_cholesky.R [options]   (package and rstan installed)
#   --data iris,k10  --peers plain,block,joint,matrix,slice,stan
#   --iterations 5000  --burn-in 1000  (per chain, JAGS peers)
#   --stan-iterations 2000 (half warm-up)  --chains 2  --seed 1  --cores 3

suppressPackageStartupMessages(library(rjags))
bench_file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(bench_file) == 1L) dirname(bench_file) else "bench", "helpers", "mcmc.R"))
started <- proc.time()
options(width = 200)

all_data <- c("iris", "k10")
all_peers <- c("plain", "block", "joint", "matrix", "slice", "stan")
opts <- read_options(
  commandArgs(trailingOnly = TRUE),
  list(data = all_data, peers = all_peers, iterations = 5000, `burn-in` = 1000,
       `stan-iterations` = 2000, chains = 2, seed = 1, cores = 3),
  function(name, value) {
    switch(name, data = , peers = strsplit(value, ",", fixed = TRUE)[[1]], {
      v <- whole_numbers(name, value)
      if (length(v) != 1L) stop("--", name, " takes one number")
      v
    })
  })
peers <- opts$peers
if ("stan" %in% peers && !requireNamespace("rstan", quietly = TRUE)) {
  cat("rstan is not installed (Debian: r-cran-rstan): the Stan rows are skipped.\n")
  peers <- setdiff(peers, "stan")
}
eta <- 2

data_sets <- list(
  iris = function() {
    y <- as.matrix(datasets::iris[, 1:4])
    dimnames(y) <- NULL
    y
  },
  k10 = function() {
    set.seed(opts$seed)
    K <- 10
    alpha <- Quenmark::lkj_alpha(K, eta)
    C <- Quenmark::lkj_cholesky(stats::rbeta(length(alpha), alpha, alpha), K)
    L <- seq(0.5, 5, length.out = K) * C
    Quenmark::rqm_mnorm_chol(500, seq(-2, 2, length.out = K), L)
  })

jags_text <- function(block, joint = FALSE, matrix = FALSE) {
  likelihood <- if (matrix) {
    # One node for all rows, with the shared mean repeated in an N x K
    # matrix: ones is a column of N ones.
    "Mu[1:N, 1:K] <- t(t(ones[1:N])) %*% t(mu[1:K])
  y[1:N, 1:K] ~ dqm_mnorm_chol(Mu[1:N, 1:K], L[1:K, 1:K])"
  } else {
    "for (i in 1:N) { y[i, 1:K] ~ dqm_mnorm_chol(mu[1:K], L[1:K, 1:K]) }"
  }
  paste0("model {
  u ~ dqm_lkj_cpc(alpha[1:M])
  for (k in 1:K) {
    mu[k] ~ dnorm(0, 0.01)
    sigma[k] ~ dnorm(0, 0.04) T(0, )
  }
  L[1:K, 1:K] <- qm_lkj_cov_cholesky(u, sigma[1:K])
  ", likelihood, "
  R[1:K, 1:K] <- qm_lkj_corr(u, K)
", if (block) "  for (k in 1:K) {
    zero_mu[k] ~ dqm_block(mu[k], 1)
    zero_sigma[k] ~ dqm_block(sigma[k], 1)
  }
", if (joint) "  zero_u ~ dqm_block(u[1], 1)\n", "}")
}

stan_code <- "data { int<lower=1> N; int<lower=2> K; vector[K] y[N]; real<lower=0> eta; }
parameters { cholesky_factor_corr[K] C; vector[K] mu; vector<lower=0>[K] sigma; }
model {
  C ~ lkj_corr_cholesky(eta);
  mu ~ normal(0, 10);
  sigma ~ normal(0, 5);
  y ~ multi_normal_cholesky(mu, diag_pre_multiply(sigma, C));
}
generated quantities { matrix[K, K] R = multiply_lower_tri_self_transpose(C); }"

# Draws of the correlations below the diagonal, of mu and of sigma, as
# posterior draws with the same names in every peer.
keep <- function(draws, K) {
  below <- which(lower.tri(diag(K)), arr.ind = TRUE)
  names <- c(sprintf("R[%d,%d]", below[, 1], below[, 2]), sprintf("mu[%d]", 1:K),
             sprintf("sigma[%d]", 1:K))
  posterior::subset_draws(posterior::as_draws_array(draws), variable = names)
}

jags_run <- function(y, peer) {
  Quenmark::load_quenmark_module()
  K <- ncol(y)
  block <- peer %in% c("block", "joint", "matrix", "slice")
  data <- list(y = y, N = nrow(y), K = K, M = K * (K - 1) / 2, alpha = Quenmark::lkj_alpha(K, eta))
  if (block) data <- c(data, list(zero_mu = rep(0, K), zero_sigma = rep(0, K)))
  joint <- peer %in% c("joint", "matrix", "slice")
  if (joint) data$zero_u <- 0
  if (peer == "matrix") data$ones <- rep(1, nrow(y))
  inits <- lapply(seq_len(opts$chains), function(chain) list(
    .RNG.name = "base::Mersenne-Twister", .RNG.seed = opts$seed + chain,
    mu = colMeans(y), sigma = apply(y, 2, stats::sd)))
  gradient <- "Quenmark::GradientBlock"
  if (peer == "slice") rjags::set.factory(gradient, "sampler", FALSE)
  compiled <- rjags::jags.model(textConnection(jags_text(block, joint, peer == "matrix")), data = data,
                                inits = inits, n.chains = opts$chains, n.adapt = opts[["burn-in"]], quiet = TRUE)
  rjags::set.factory(gradient, "sampler", TRUE)
  update(compiled, opts[["burn-in"]], progress.bar = "none")
  seconds <- cpu(system.time(
    samples <- rjags::coda.samples(compiled, c("R", "mu", "sigma"), n.iter = opts$iterations,
                                   progress.bar = "none")))
  list(draws = keep(samples, K), seconds = seconds, iterations = opts$iterations,
       notes = samplers_line(table(names(rjags::list.samplers(compiled)))))
}

stan_compile <- function() {
  boost <- if (nzchar(system.file("include", package = "BH"))) NULL else "/usr/include"
  seconds <- system.time(program <- rstan::stan_model(model_code = stan_code, model_name = "lkj",
                                                      boost_lib = boost))[["elapsed"]]
  list(program = program, seconds = seconds)
}

stan_run <- function(y, compiled) {
  if (inherits(compiled, "failure")) stop("compilation failed: ", compiled)
  K <- ncol(y)
  fit <- rstan::sampling(compiled$program, data = list(N = nrow(y), K = K, y = y, eta = eta),
                         chains = opts$chains, cores = 1, iter = opts[["stan-iterations"]],
                         seed = opts$seed, refresh = 0)
  kept <- opts[["stan-iterations"]] - floor(opts[["stan-iterations"]] / 2)
  leapfrogs <- unlist(lapply(rstan::get_sampler_params(fit, inc_warmup = FALSE),
                             function(chain) chain[, "n_leapfrog__"]))
  list(draws = keep(as.array(fit, pars = c("R", "mu", "sigma")), K),
       seconds = sum(rstan::get_elapsed_time(fit)[, "sample"]), iterations = kept,
       notes = sprintf("compiled in %.0f s (not counted); %.0f leapfrog steps a draw; %d divergent",
                       compiled$seconds, mean(leapfrogs), rstan::get_num_divergent(fit)))
}

program <- if ("stan" %in% peers) run_jobs(list(stan_compile), 1)[[1]] else NULL
ys <- lapply(stats::setNames(opts$data, opts$data), function(name) data_sets[[name]]())
jobs <- list()
for (name in opts$data) {
  for (peer in peers) {
    jobs[[paste(name, peer, sep = "|")]] <- local({
      y <- ys[[name]]
      peer <- peer
      if (peer == "stan") function() stan_run(y, program) else function() jags_run(y, peer)
    })
  }
}
load_start <- load_average()
runs <- run_jobs(jobs, opts$cores)
load_end <- load_average()

summarise <- function(run) {
  s <- posterior::summarise_draws(run$draws, mean = mean, sd = stats::sd,
                                  mcse = posterior::mcse_mean, ess = posterior::ess_bulk)
  corr <- startsWith(s$variable, "R[")
  worst <- which(corr)[which.min(s$ess[corr])]
  c(run, list(table = s, min_ess = s$ess[worst], worst = s$variable[worst],
              rate = s$ess[worst] / run$seconds,
              ms = 1e3 * run$seconds / (opts$chains * run$iterations)))
}
max_z <- function(r, reference) {
  if (is.null(reference)) return(NA_real_)
  a <- r$table
  b <- reference$table[match(a$variable, reference$table$variable), ]
  max(abs(a$mean - b$mean) / sqrt(a$mcse^2 + b$mcse^2))
}

print_run_conditions(opts$cores, c(load_start, load_end), NA, FALSE)
rows <- list()
details <- character(0)
for (name in opts$data) {
  done <- setting_results(runs, name, peers, function(run, peer) summarise(run))
  details <- c(details, done$failures)
  results <- done$results
  for (peer in names(results)) {
    r <- results[[peer]]
    stan <- results$stan
    rows[[length(rows) + 1L]] <- data.frame(
      data = name, peer = peer, iters = sprintf("%dx%d", opts$chains, r$iterations),
      `ms/iter` = sprintf("%.2f", r$ms), `min ESS` = sprintf("%.0f", r$min_ess), worst = r$worst,
      `ESS/s` = sprintf("%.1f", r$rate),
      `/stan` = if (is.null(stan)) "NA" else sprintf("%.2f", r$rate / stan$rate),
      `|z| stan` = sprintf("%.1f", max_z(r, if (peer != "stan") stan)),
      check.names = FALSE)
    details <- c(details, sprintf("%s, %s: %s", name, peer, r$notes))
  }
}
cat("\nLKJ covariance through the Cholesky factor, side by side (measures: see the header)\n")
if (length(rows)) print(do.call(rbind, rows), row.names = FALSE, right = TRUE)
cat("\nsamplers of each row (Stan: its diagnostics):\n")
cat(paste0("  ", details, "\n"), sep = "")
cat("\ntarget: correlation ESS/s >= 1x stan with |z| <= 4 on both data sets\n")
cat(sprintf("total wall time: %.0f s\n", (proc.time() - started)[["elapsed"]]))
