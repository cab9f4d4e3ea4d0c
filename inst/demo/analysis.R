# Demonstration analysis: a small regression whose coefficients are declared
# to JAGS through Quenmark's marker distributions.
#
#   gate:  zero[j] ~ dqm_gate(beta[j], included[j])   beta[j] is switched on
#                                                       and off by included[j]
#   block: b[j]    ~ dqm_block(beta[j], 1)             (declares a joint block)

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})
load_quenmark_module()
cat("JAGS modules loaded:", paste(rjags::list.modules(), collapse = ", "), "\n\n")

set.seed(20261215)
n <- 60
p <- 4
x <- matrix(rnorm(n * p), n, p)
true_beta <- c(1.5, 0, -1, 0)
y <- drop(x %*% true_beta + rnorm(n, sd = 0.7))

model_text <- "
model {
  for (j in 1:p) {
    included[j] ~ dbern(0.5)
    beta[j] ~ dnorm(0, 0.25)
    zero[j] ~ dqm_gate(beta[j], included[j])
  }
  intercept ~ dnorm(0, 0.01)
  z ~ dqm_block(intercept, 1)
  tau ~ dgamma(1, 1)
  for (i in 1:n) {
    mu[i] <- intercept + inprod(x[i, ], beta * included)
    y[i] ~ dnorm(mu[i], tau)
  }
}"

model <- jags.model(textConnection(model_text),
                    data = list(x = x, y = y, n = n, p = p, zero = rep(0, p), z = 0),
                    inits = list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
                    n.chains = 1, quiet = TRUE)

cat("Samplers chosen by JAGS:\n")
samplers <- rjags::list.samplers(model)
for (i in seq_along(samplers)) {
  cat(sprintf("  %-24s %s\n", names(samplers)[i], paste(samplers[[i]], collapse = ", ")))
}

update(model, 500, progress.bar = "none")
draws <- coda.samples(model, c("beta", "included"), n.iter = 2000, progress.bar = "none")
summary_table <- summary(draws)$statistics[, c("Mean", "SD")]
cat("\nPosterior means (true coefficients:", paste(true_beta, collapse = ", "), "):\n")
print(round(summary_table, 3))
