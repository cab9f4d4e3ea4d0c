# The factor slice sampler "Quenmark::FactorSlice", end to end through rjags.

factor_slice <- "Quenmark::FactorSlice"

# Most blocks here are normal, which the exact draw of a block's normal part
# would take ahead of the factor slice, and the gradient move takes most
# others: this file is about the factor slice.
rjags::set.factory("Quenmark::GaussianBlock", "sampler", FALSE)
withr::defer(rjags::set.factory("Quenmark::GaussianBlock", "sampler", TRUE))
rjags::set.factory("Quenmark::GradientBlock", "sampler", FALSE)
withr::defer(rjags::set.factory("Quenmark::GradientBlock", "sampler", TRUE))

# The node sets of the model's factor slice samplers, each sorted, so that
# the order in which JAGS lists a sampler's nodes does not matter.
factor_blocks <- function(model) {
  samplers <- rjags::list.samplers(model)
  lapply(unname(samplers[names(samplers) == factor_slice]), sort)
}

# The name of the sampler that updates node.
sampler_of <- function(model, node) {
  samplers <- rjags::list.samplers(model)
  holder <- vapply(samplers, function(nodes) node %in% nodes, TRUE)
  if (sum(holder) != 1) stop("node ", node, " is held by ", sum(holder), " samplers")
  names(samplers)[holder]
}

with_seed <- function(inits, seed = 1) {
  c(inits, list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = seed))
}

test_that("each block number gets one sampler holding exactly its members", {
  # Block 12 comes first in the model text; the largest valid number, 1e9,
  # must not be narrowed on its way to an unsigned block id.
  model <- compile_model("
    model {
      for (i in 1:3) {
        b12[i] ~ dnorm(0, 1)
        z12[i] ~ dqm_block(b12[i], 12)
      }
      a7 ~ dnorm(0, 1)
      z7[1] ~ dqm_block(a7, 7)
      c7 ~ dgamma(2, 1)
      z7[2] ~ dqm_block(c7, 7)
      for (i in 1:2) {
        big[i] ~ dnorm(0, 1)
        zbig[i] ~ dqm_block(big[i], 1e9)
      }
      alone ~ dnorm(0, 1)          # the only member of block 3
      z3 ~ dqm_block(alone, 3)
    }", list(z12 = rep(0, 3), z7 = c(0, 0), zbig = c(0, 0), z3 = 0))
  expect_setequal(factor_blocks(model),
                  list(c("a7", "c7"), paste0("b12[", 1:3, "]"), c("big[1]", "big[2]")))
  expect_false(sampler_of(model, "alone") == factor_slice)
})

test_that("nodes that cannot join a block are left to other samplers", {
  # Each case declares block 1 for its node next to two plain members, so
  # that a wrongly admitted node shows up inside their sampler. The nodes
  # not admitted still get a sampler of their own, as their markers make
  # them informative.
  cases <- list(
    gated = list("x ~ dnorm(0, 1)
                  zg ~ dqm_gate(x, 1)
                  zx ~ dqm_block(x, 1)", list(zg = 0)),
    # Two gates make no valid gate, yet the node still declares one.
    invalid_gate = list("x ~ dnorm(0, 1)
                         zg[1] ~ dqm_gate(x, 1)
                         zg[2] ~ dqm_gate(x, 1)
                         zx ~ dqm_block(x, 1)", list(zg = c(0, 0))),
    discrete = list("x ~ dpois(2)
                     zx ~ dqm_block(x, 1)", list()),
    # JAGS admits only an element as a marker parameter, and the element
    # v[1] is not the vector node v.
    vector = list("x[1:2] ~ dmnorm(mu, P)
                   zx ~ dqm_block(x[1], 1)", list(mu = c(0, 0), P = diag(2))),
    moving_support = list("s ~ dgamma(2, 1)
                           x ~ dunif(0, s)
                           zx ~ dqm_block(x, 1)", list()),
    degenerate_support = list("x ~ dnorm(0, 1) T(1, 1)
                               zx ~ dqm_block(x, 1)", list()),
    two_block_markers = list("x ~ dnorm(0, 1)
                              zx[1] ~ dqm_block(x, 1)
                              zx[2] ~ dqm_block(x, 1)", list(zx = c(0, 0))),
    # A fraction must not be truncated into block 1.
    fractional_block = list("x ~ dnorm(0, 1)
                             zx ~ dqm_block(x, 1.5)", list())
  )
  for (name in names(cases)) {
    model <- compile_model(paste0("
      model {
        ", cases[[name]][[1]], "
        a ~ dnorm(0, 1)
        za ~ dqm_block(a, 1)
        b ~ dnorm(0, 1)
        zb ~ dqm_block(b, 1)
      }"), utils::modifyList(list(za = 0, zb = 0, zx = 0), cases[[name]][[2]]))
    expect_identical(factor_blocks(model), list(c("a", "b")), label = name)
    expect_false(sampler_of(model, "x") == factor_slice, label = name)
  }
})

test_that("an interval support wider than the largest double is refused", {
  too_wide <- paste0(
    "Error in node x\nFactor slice sampler: the support bounds of this node are too wide ",
    "for the sampler's scale (their difference exceeds the largest double); declare the ",
    "block without this node")
  expect_error(compile_model("
    model {
      x ~ dunif(-1e308, 1e308)
      y ~ dnorm(0, 1)
      z[1] ~ dqm_block(x, 2)
      z[2] ~ dqm_block(y, 2)
    }", list(z = c(0, 0))), too_wide, fixed = TRUE)
})

test_that("a lower bound of -1e308 with no upper bound is accepted and sampled", {
  # Only one bound is finite, so the member moves as log(x - lower) and no
  # width is ever formed.
  model <- compile_model("
    model {
      x ~ dnorm(0, 1) T(-1e308, )
      y ~ dnorm(0, 1)
      z[1] ~ dqm_block(x, 2)
      z[2] ~ dqm_block(y, 2)
    }", list(z = c(0, 0)), inits = list(with_seed(list(x = 0.3, y = 0.5))), n.adapt = 200)
  expect_identical(factor_blocks(model), list(c("x", "y")))
  draws <- rjags::jags.samples(model, c("x", "y"), n.iter = 500, progress.bar = "none")
  # Near 0, x - lower is only known to about 1e292, so x itself cannot be
  # resolved on this scale; it must stay a finite value of its support.
  expect_true(all(is.finite(draws$x) & draws$x > -1e308))
  # The unbounded member must not be held back by its neighbour: a slice
  # update along its own axis moves it at every iteration.
  expect_identical(length(unique(as.vector(draws$y))), 500L)
})

test_that("n chains share one sampler, each chain moved on its own", {
  model <- compile_model("
    model {
      for (i in 1:3) {
        b[i] ~ dnorm(i, 1)
        z[i] ~ dqm_block(b[i], 4)
      }
    }", list(z = rep(0, 3)), n.chains = 3)
  expect_identical(names(rjags::list.samplers(model)), factor_slice)
  expect_identical(factor_blocks(model), list(paste0("b[", 1:3, "]")))
  # Adaptation is reported complete once every chain has made one update.
  expect_false(rjags::adapt(model, 0, end.adaptation = FALSE))
  expect_true(rjags::adapt(model, 1, end.adaptation = TRUE))
  draws <- rjags::jags.samples(model, "b", n.iter = 20, progress.bar = "none")$b
  expect_identical(unname(dim(draws)), c(3L, 20L, 3L))
  # Every chain moves every member at every iteration, and no two chains
  # share a state.
  for (chain in 1:3) {
    moves <- apply(draws[, , chain], 1, function(member) length(unique(member)))
    expect_identical(moves, rep(20L, 3), label = paste("chain", chain))
  }
  expect_identical(length(unique(as.vector(draws[1, , ]))), 60L)
})

test_that("a strongly correlated normal block has its exact posterior moments", {
  # y ~ N(b, Sigma) with known Sigma, and vague independent normal priors of
  # precision 1e-6 on the members: the posterior of b is normal with
  # precision P + 1e-6 I and mean (P + 1e-6 I)^-1 P y.
  sds <- c(1, 2, 0.5, 3)
  correlation <- matrix(0.95, 4, 4)
  diag(correlation) <- 1
  P <- solve(correlation * outer(sds, sds))
  y <- c(1, -2, 0.5, 4)
  covariance <- solve(P + diag(1e-6, 4))
  mean <- drop(covariance %*% P %*% y)
  model <- compile_model("
    model {
      for (i in 1:4) {
        b[i] ~ dnorm(0, 1e-6)
        z[i] ~ dqm_block(b[i], 3)
      }
      y[1:4] ~ dmnorm(b[1:4], P[1:4, 1:4])
    }", list(z = rep(0, 4), y = y, P = P), n.adapt = 500, seed = 5)
  expect_identical(factor_blocks(model), list(paste0("b[", 1:4, "]")))
  draws <- rjags::coda.samples(model, "b", n.iter = 4000, progress.bar = "none")[[1]]
  draws <- unclass(draws)[, paste0("b[", 1:4, "]")]

  # Each mean within 4 Monte Carlo standard errors, the effective sample
  # size standing in for the autocorrelation.
  ess <- coda::effectiveSize(draws)
  expect_true(all(abs(colMeans(draws) - mean) < 4 * sqrt(diag(covariance) / ess)),
              label = toString(colMeans(draws) - mean))
  # Each covariance entry is the mean of the products of the centred draws
  # (centred at the exact mean, so the estimate is unbiased); its Monte
  # Carlo standard error is that of this product series, from its own
  # effective size. 4 such errors on each of the 10 entries, with the 4
  # means above, gives a false-alarm rate of about 1e-3 for a sampler of
  # the right law.
  centred <- sweep(draws, 2, mean)
  for (i in 1:4) {
    for (j in 1:i) {
      product <- centred[, i] * centred[, j]
      error <- stats::sd(product) / sqrt(coda::effectiveSize(product))
      expect_lt(abs(base::mean(product) - covariance[i, j]), 4 * error,
                label = sprintf("covariance [%d, %d]", i, j))
    }
  }
  # Along the learned principal axes the draws are close to independent;
  # one member at a time along the original axes, a correlation of 0.95
  # keeps the lag-1 autocorrelation near 0.95.
  lag_one <- apply(draws, 2, function(member) stats::acf(member, lag.max = 1, plot = FALSE)$acf[2])
  expect_true(all(lag_one < 0.5), label = toString(lag_one))
})

test_that("members bounded on an interval, below and above keep their laws", {
  # With no data the markers still make the members informative, and the
  # block's law is the product of the priors.
  model <- compile_model("
    model {
      p ~ dbeta(2, 3)
      g ~ dgamma(3, 2)
      u ~ dnorm(0, 1) T(, 1)
      z[1] ~ dqm_block(p, 5)
      z[2] ~ dqm_block(g, 5)
      z[3] ~ dqm_block(u, 5)
    }", list(z = rep(0, 3)), n.adapt = 300, seed = 9)
  expect_identical(factor_blocks(model), list(c("g", "p", "u")))
  # The lag-1 autocorrelation is about 0.1 and lag 2 is below 0.05, so
  # every third draw is close to independent.
  draws <- rjags::jags.samples(model, c("p", "g", "u"), n.iter = 6000, thin = 3,
                               progress.bar = "none")
  draws <- lapply(draws, as.vector)
  expect_true(all(draws$p > 0 & draws$p < 1 & draws$g > 0 & draws$u < 1))
  laws <- list(
    p = function(x) stats::pbeta(x, 2, 3),
    g = function(x) stats::pgamma(x, 3, 2),
    u = function(x) stats::pnorm(x) / stats::pnorm(1))
  # A sampler that dropped the Jacobian of the map would draw p from
  # beta(1, 2) and g from gamma(2, 2); one that ignored the truncation
  # would see u as standard normal.
  wrong_laws <- list(
    p = function(x) stats::pbeta(x, 1, 2),
    g = function(x) stats::pgamma(x, 2, 2),
    u = stats::pnorm)
  # Fixed seed: at a false-alarm rate of 0.001 per member (about 0.003 for
  # the three), each KS test fails only for a sampler of the wrong law; the
  # same 2000 draws must reject each plausible wrong law at that level.
  for (member in names(laws)) {
    expect_gt(ks.test(draws[[member]], laws[[member]])$p.value, 0.001, label = member)
    expect_lt(ks.test(draws[[member]], wrong_laws[[member]])$p.value, 0.001, label = member)
  }
})

test_that("a member starting on a bound of its support stops the update", {
  on_bound <- "Factor slice sampler: current value lies on a bound of its support"
  # JAGS accepts each of these starts, as the density is finite there.
  cases <- list(
    list("x ~ dunif(0, 1)", 0),
    list("x ~ dunif(0, 1)", 1),
    list("x ~ dexp(1)", 0),
    list("x ~ dnorm(0, 1) T(, 1)", 1)
  )
  for (case in cases) {
    text <- paste0("
      model {
        ", case[[1]], "
        y ~ dnorm(0, 1)
        z[1] ~ dqm_block(y, 6)
        z[2] ~ dqm_block(x, 6)
      }")
    label <- paste(case[[1]], "from", case[[2]])
    model <- compile_model(text, list(z = c(0, 0)), inits = list(with_seed(list(x = case[[2]]))))
    expect_identical(factor_blocks(model), list(c("x", "y")), label = label)
    expect_error(update(model, 1, progress.bar = "none"),
                 paste0("Error in node x\n", on_bound), fixed = TRUE, label = label)
  }
})
