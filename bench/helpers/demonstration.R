# The selection model of the demonstration (inst/analysis/demonstration.R):
# moment slabs behind declared gates on the 13 standardised predictors of
# MASS::Boston. Sourced by the benchmarks that run it.
demo_boston <- MASS::Boston
demo_predictors <- setdiff(names(demo_boston), "medv")
demo_model <- "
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

# Its data, with the predictors standardised as the demonstration does.
demo_data <- function() {
  x <- scale(as.matrix(demo_boston[demo_predictors]))
  list(x = x, y = drop(scale(log(demo_boston$medv))), n = nrow(x), p = ncol(x), tau = 0.1,
       zero = rep(0, ncol(x)))
}
