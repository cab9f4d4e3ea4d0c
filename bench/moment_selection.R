# Time per iteration of the demonstration's selection model (Boston housing,
# 13 standardised predictors, moment slabs behind declared gates), with
# "Quenmark::CollapsedSelection" on (the moment pairs drawn from the group's
# statistics) and off (each pair drawn by "Quenmark::CollapsedGate"), with
# the inclusion probabilities of both for a check that they agree.
#
#   Rscript bench/moment_selection.R [iterations]

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})
load_quenmark_module()
arguments <- commandArgs(trailingOnly = TRUE)
n_iter <- if (length(arguments) >= 1L) as.integer(arguments[1]) else 5000L

boston <- MASS::Boston
x <- scale(as.matrix(boston[setdiff(names(boston), "medv")]))
y <- drop(scale(log(boston$medv)))
p <- ncol(x)
model_text <- "
model {
  for (j in 1:p) {
    g[j] ~ dbern(w)
    beta[j] ~ dqm_moment(0, tau, 1)
    zero[j] ~ dqm_gate(beta[j], g[j])
    effect[j] <- beta[j] * g[j]
  }
  w ~ dbeta(1, 1)
  intercept ~ dnorm(0, 1)
  sigma2 ~ dqm_invgamma(0.5, 0.5)
  mu[1:n] <- intercept + x %*% effect
  for (i in 1:n) {
    y[i] ~ dnorm(mu[i], 1 / sigma2)
  }
}"
data <- list(x = x, y = y, n = nrow(x), p = p, tau = 0.1, zero = rep(0, p))
selection <- "Quenmark::CollapsedSelection"

run <- function(on) {
  rjags::set.factory(selection, "sampler", on)
  on.exit(rjags::set.factory(selection, "sampler", TRUE))
  model <- rjags::jags.model(textConnection(model_text), data = data, n.chains = 1,
                             inits = list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
                             n.adapt = 0, quiet = TRUE)
  update(model, 500, progress.bar = "none")
  samplers <- rjags::list.samplers(model)
  taking_g1 <- names(samplers)[vapply(samplers, function(s) "g[1]" %in% s, TRUE)]
  seconds <- system.time(
    g <- rjags::jags.samples(model, "g", n.iter = n_iter, progress.bar = "none")$g
  )[["elapsed"]]
  list(sampler = taking_g1, us_per_iteration = 1e6 * seconds / n_iter,
       inclusion = rowMeans(g[, , 1]))
}

on <- run(TRUE)
off <- run(FALSE)
cat(sprintf("%-30s %10s\n", "sampler of g[1]", "us/iter"))
cat(sprintf("%-30s %10.1f\n", on$sampler, on$us_per_iteration))
cat(sprintf("%-30s %10.1f\n", off$sampler, off$us_per_iteration))
cat(sprintf("ratio off / on: %.1f\n", off$us_per_iteration / on$us_per_iteration))
print(round(rbind(on = on$inclusion, off = off$inclusion), 3))
