# The compiled copy of a declared block's graph inside the sampler factory:
# a block gets the gradient move only when the copy's log density agrees with
# JAGS's own and its gradient with differences, checked at construction. Each
# model below spans functions and distributions the copy covers; the chains
# start at different points, so the check runs at several states.

block_tape_models <- list(
  poisson_log_link = list(
    text = "
    model {
      b0 ~ dnorm(0, 0.1)  b1 ~ dnorm(0, 0.1)  s ~ dgamma(2, 2)
      z0 ~ dqm_block(b0, 1)  z1 ~ dqm_block(b1, 1)  zs ~ dqm_block(s, 1)
      for (i in 1:n) {
        log(lambda[i]) <- b0 + b1 * x[i]
        y[i] ~ dpois(lambda[i])
        w[i] ~ dnorm(exp(-b0) * sqrt(s), s) T(-2, 3)
      }
    }",
    data = list(n = 8, x = seq(-1, 1, length.out = 8), y = c(0, 1, 1, 2, 1, 3, 4, 6),
                w = c(0.2, -0.4, 1.1, 0.5, 0.9, -1.2, 0.3, 0.1), z0 = 0, z1 = 0, zs = 0)),
  hierarchical_logistic = list(
    text = "
    model {
      for (j in 1:J) {
        eta[j] ~ dnorm(0, 1)
        ze[j] ~ dqm_block(eta[j], 1)
        a[j] <- mu + sigma * eta[j]
      }
      for (i in 1:N) { y[i] ~ dbern(ilogit(a[g[i]] + inprod(X[i, ], beta))) }
      for (k in 1:2) { beta[k] ~ dnorm(0, 0.5)  zb[k] ~ dqm_block(beta[k], 1) }
      mu ~ dnorm(0, 0.1)  sigma ~ dqm_invgamma(3, 2)
      zm ~ dqm_block(mu, 1)  zs ~ dqm_block(sigma, 1)
    }",
    data = list(J = 3, N = 9, g = rep(1:3, 3), y = c(1, 0, 0, 1, 1, 0, 0, 1, 1),
                X = matrix(seq(-1, 1, length.out = 18), 9, 2),
                ze = rep(0, 3), zb = rep(0, 2), zm = 0, zs = 0)),
  module_priors_and_t = list(
    text = "
    model {
      m ~ dqm_moment(0, 1, 1)  v ~ dqm_invmoment(0, 1, 2, 1)  d ~ dgamma(4, 1)
      zm ~ dqm_block(m, 1)  zv ~ dqm_block(v, 1)  zd ~ dqm_block(d, 1)
      for (i in 1:n) { y[i] ~ dt(m + v * x[i], 2, d + 1) }
      r ~ dbin(ilogit(m), 12)
      q ~ dbeta(exp(v / 4), 2)
    }",
    data = list(n = 5, x = c(-1, -0.5, 0, 0.5, 1), y = c(-1.2, 0.1, 0.9, 1.4, 2.2), r = 8,
                q = 0.3, zm = 0, zv = 0, zd = 0))
)

test_that("blocks the copy covers get the gradient move after the check against JAGS", {
  skip_on_cran()
  for (name in names(block_tape_models)) {
    case <- block_tape_models[[name]]
    model <- compile_model(case$text, case$data, n.chains = 3)
    expect_setequal(unname(sampler_names(model)), "Quenmark::GradientBlock")
    moves <- Quenmark:::block_declarations(model)
    expect_identical(unique(moves$move), "gradient", label = name)
  }
})
