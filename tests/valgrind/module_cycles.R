# Load, compile, sample, delete and unload cycles of the module, for a run
# under valgrind (scripts/valgrind.sh): every sampler and readout of the
# module is built, used and torn down in each cycle, with the module unloaded
# from JAGS in between.

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})

cycles <- as.integer(Sys.getenv("QUENMARK_CYCLES", "10"))

model_text <- "
model {
  for (j in 1:3) {
    gamma[j] ~ dbern(0.5)
    beta[j] ~ dqm_moment(0, 1, 1)
    zg[j] ~ dqm_gate(beta[j], gamma[j])
  }
  Quenmark_finite_7 <- qm_finite_witness_tag(gamma[1], sigma)
  sigma ~ dqm_invgamma(2, 1)
  for (i in 1:2) { b[i] ~ dnorm(0, 1)
                   zb[i] ~ dqm_block(b[i], 1) }
  u[1:3] ~ dqm_lkj_cpc(alpha[1:3])
  R[1:3, 1:3] <- qm_lkj_corr(u, 3)
  for (i in 1:n) {
    y[i] ~ dnorm(inprod(X[i, ], gamma * beta) + b[1] + b[2], 1 / sigma^2)
    w[i, 1:3] ~ dmnorm.vcov(c(0, 0, 0), R)
  }
}"

set.seed(1)
n <- 20
X <- matrix(rnorm(n * 3), n)
data <- list(X = X, y = rnorm(n), n = n, zg = rep(0, 3), zb = c(0, 0),
             alpha = lkj_alpha(3, 2), w = matrix(rnorm(n * 3), n))

for (cycle in seq_len(cycles)) {
  load_quenmark_module()
  model <- jags.model(textConnection(model_text), data = data, n.chains = 2,
                      n.adapt = 20, quiet = TRUE)
  samples <- coda.samples(model, c("beta", "sigma", "u"), n.iter = 20, progress.bar = "none")
  readout <- finite_readout(model, 7, n.iter = 10)
  stopifnot(length(readout) == 1L)
  rm(model, samples, readout)
  invisible(gc())
  rjags::unload.module("Quenmark", quiet = TRUE)
  cat("cycle", cycle, "done\n")
}
