# One model for the front ends (runjags, jagsUI), with an exact answer for
# each of its three parts: a module prior with a conjugate-like posterior,
# a gate whose inclusion probability has a closed form, and a finite readout
# whose conditional does not move.

frontend_model <- "model {
  s2 ~ dqm_invgamma(3, 2)
  for (i in 1:10) { y[i] ~ dnorm(0, 1 / s2) }
  g ~ dbern(0.5)
  beta ~ dnorm(0, 1)
  zero ~ dqm_gate(beta, g)
  for (i in 1:6) { v[i] ~ dnorm(g * beta * x[i], 1) }
  k ~ dcat(p)
  for (i in 1:3) { w[i] ~ dnorm(mu[k], 1) }
  Quenmark_finite_1 <- qm_finite_tag(k)
}"
frontend_data <- list(y = c(0.3, -1.2, 2.1, 0.8, -0.5, 1.6, -2.2, 0.1, 1.1, -0.9),
                      x = c(-1.2, 0.3, 0.8, -0.5, 1.9, 0.1),
                      v = c(-0.6, 0.5, 0.4, -0.1, 1.2, 0.3), zero = 0,
                      p = c(0.2, 0.5, 0.3), mu = c(-1, 0, 1.5), w = c(0.4, 1.1, 0.7))
frontend_monitor <- c("s2", "g", "Quenmark_finite_readout_1")
frontend_inits <- lapply(1:2, function(chain) {
  list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 20 + chain)
})
frontend_readout_columns <- paste0("Quenmark_finite_readout_1[", 1:8, "]")

# s2 given y is inverse gamma with shape 3 + n/2 and scale 2 + sum(y^2)/2.
frontend_exact_s2 <- with(frontend_data, (2 + sum(y^2) / 2) / (3 + length(y) / 2 - 1))

# With beta integrated out, v is N(0, I) when the gate is closed and
# N(0, I + x x') when it is open; the Bayes factor follows from the
# determinant and inverse of a rank-one update.
frontend_exact_g <- with(frontend_data, {
  xx <- sum(x^2)
  log_factor <- -log1p(xx) / 2 + sum(x * v)^2 / (2 * (1 + xx))
  stats::plogis(log_factor)
})

# k given everything else: p[j] * prod(dnorm(w, mu[j], 1)), normalised.
frontend_exact_k <- with(frontend_data, {
  log_weight <- log(p) + vapply(mu, function(m) sum(stats::dnorm(w, m, 1, log = TRUE)), 0)
  exp(log_weight - max(log_weight)) / sum(exp(log_weight - max(log_weight)))
})

# Checks the draws of the model's three parts, as an mcmc.list or a list
# of per-chain matrices whose columns carry JAGS's element names. Terminal
# output has 6 significant digits, which bounds how exact the readout is.
expect_frontend_draws <- function(chains, n_chains = 2L) {
  chains <- lapply(chains, as.matrix)
  expect_length(chains, n_chains)
  columns <- colnames(chains[[1]])
  expect_true(all(c("s2", "g", frontend_readout_columns) %in% columns),
              info = paste(columns, collapse = ", "))
  draws <- coda::as.mcmc.list(lapply(chains, function(chain) coda::mcmc(chain[, c("s2", "g")])))
  pooled <- as.matrix(draws)
  mcse <- apply(pooled, 2, stats::sd) / sqrt(coda::effectiveSize(draws))
  expect_lt(abs(mean(pooled[, "s2"]) - frontend_exact_s2), 4 * mcse[["s2"]])
  expect_lt(abs(mean(pooled[, "g"]) - frontend_exact_g), 4 * mcse[["g"]])
  readout <- do.call(rbind, lapply(chains, function(chain) chain[, frontend_readout_columns]))
  expect_lt(max(abs(sweep(readout[, 1:3], 2, frontend_exact_k, "/") - 1)), 1e-4)
  expect_lt(max(abs(sweep(readout[, 4:6], 2, log(frontend_exact_k)))), 1e-4)
  expect_true(all(readout[, 7] %in% 1:3))
  expect_true(all(readout[, 8] == 1))
}

# Runs `code` in a fresh R process that sees the libraries of this one, with
# `libs` in front, and `env` (name=value strings) in its environment. The
# code finds `input` and leaves its result in `output`, which is returned.
run_in_fresh_r <- function(code, input = NULL, libs = character(), env = character()) {
  folder <- withr::local_tempdir("fresh-r-")
  withr::local_dir(folder)
  saveRDS(input, "input.rds")
  writeLines(c('input <- readRDS("input.rds")', code, 'saveRDS(output, "output.rds")'),
             "script.R")
  paths <- paste(c(libs, .libPaths()), collapse = .Platform$path.sep)
  log <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), "script.R",
                                  stdout = TRUE, stderr = TRUE,
                                  env = c(paste0("R_LIBS=", shQuote(paths)), env)))
  if (!file.exists("output.rds")) {
    stop("the R process gave no result:\n", paste(log, collapse = "\n"), call. = FALSE)
  }
  readRDS("output.rds")
}
