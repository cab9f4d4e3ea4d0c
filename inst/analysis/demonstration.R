# Demonstration analysis: Bayesian variable selection with a nonlocal prior.
#
# A linear regression with six candidate predictors, three of which matter.
# Each coefficient has a moment prior (zero density at 0, so "included but
# negligible" is not a state the model can settle in) and is switched on and
# off by an indicator through a declared gate:
#
#   beta[j]  ~ dqm_moment(0, tau, 1)
#   zero[j]  ~ dqm_gate(beta[j], included[j])
#
# While included[j] is 0 the gated slice sampler redraws beta[j] exactly from
# its prior; while it is 1 it takes a slice update. The error variance has an
# inverse-gamma prior. The script ends by showing why the priors' functions
# carry probabilities as logarithms.

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})
load_quenmark_module()
cat("JAGS modules loaded:", paste(rjags::list.modules(), collapse = ", "), "\n\n")

set.seed(20261215)
n <- 120
p <- 6
x <- scale(matrix(rnorm(n * p), n, p))
true_beta <- c(1.0, 0, -0.7, 0, 0, 0.45)
y <- drop(x %*% true_beta + rnorm(n, sd = 0.8))

model_text <- "
model {
  for (j in 1:p) {
    included[j] ~ dbern(0.5)
    beta[j] ~ dqm_moment(0, 0.25, 1)
    zero[j] ~ dqm_gate(beta[j], included[j])
    effect[j] <- beta[j] * included[j]
  }
  intercept ~ dnorm(0, 0.01)
  sigma2 ~ dqm_invgamma(2, 1)
  for (i in 1:n) {
    y[i] ~ dnorm(intercept + inprod(x[i, ], effect), 1 / sigma2)
  }
}"

inits <- lapply(1:2, function(chain) list(
  included = rep(1, p), .RNG.name = "base::Mersenne-Twister", .RNG.seed = chain))
model <- jags.model(textConnection(model_text),
                    data = list(x = x, y = y, n = n, p = p, zero = rep(0, p)),
                    inits = inits, n.chains = 2, n.adapt = 500, quiet = TRUE)

cat("Samplers chosen by JAGS:\n")
samplers <- rjags::list.samplers(model)
for (i in seq_along(samplers)) {
  cat(sprintf("  %-24s %s\n", names(samplers)[i], paste(samplers[[i]], collapse = ", ")))
}

update(model, 1000, progress.bar = "none")
draws <- jags.samples(model, c("beta", "included", "sigma2"), n.iter = 4000,
                      progress.bar = "none")

inclusion <- apply(draws$included, 1, mean)
beta_given_in <- vapply(seq_len(p), function(j) {
  on <- draws$included[j, , ] == 1
  if (any(on)) mean(draws$beta[j, , ][on]) else NA_real_
}, 0)
cat("\nPosterior summary (4000 iterations x 2 chains):\n")
print(data.frame(true = true_beta,
                 inclusion_probability = round(inclusion, 3),
                 mean_if_included = round(beta_given_in, 3)), row.names = FALSE)
cat(sprintf("error variance: posterior mean %.3f (true %.3f)\n",
            mean(draws$sigma2), 0.8^2))

cat("\nTail probabilities that the usual formulas lose:\n")
cat(sprintf("  inverse gamma(2, 1e-300): log P(X > 1e300)  Quenmark %.4f   via pgamma %s\n",
            pqm_invgamma(1e300, 2, 1e-300, lower.tail = FALSE, log.p = TRUE),
            format(pgamma(1e-300 / 1e300, 2, lower.tail = TRUE, log.p = TRUE))))
cat(sprintf("  moment(0, 1, 1):          log P(X > 40)     Quenmark %.4f   via pnorm  %s\n",
            pqm_moment(40, 0, 1, 1, lower.tail = FALSE, log.p = TRUE),
            format(log(pnorm(40, lower.tail = FALSE) + 40 * dnorm(40)))))
