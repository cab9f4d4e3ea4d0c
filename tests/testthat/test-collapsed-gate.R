# Joint updates of a gated coefficient and its dbern activity, end to end
# through rjags: "Quenmark::CollapsedGate" (the activity drawn with the
# coefficient integrated out, then the coefficient exactly) and
# "Quenmark::GateJointMove" (a Metropolis-Hastings flip of both). Every
# reference below is computed here, from the model's own definition.

collapsed <- "Quenmark::CollapsedGate"

# These tests are about the pair samplers. Pairs that share normal children
# would go to "Quenmark::CollapsedSelection" first, so it is off for this
# file (deferred to the end of the file, not of the whole run).
rjags::set.factory("Quenmark::CollapsedSelection", "sampler", FALSE)
withr::defer(rjags::set.factory("Quenmark::CollapsedSelection", "sampler", TRUE))
joint_move <- "Quenmark::GateJointMove"
gated <- "Quenmark::GatedSlice"

# Tag lines reading out g[1], ..., g[p].
tag_lines <- function(p) {
  paste0("  Quenmark_finite_", seq_len(p), " <- qm_finite_tag(g[", seq_len(p), "])",
         collapse = "\n")
}

# Readout P(g[j] = 1 | ...) and indicator draws, (iteration, j) matrices of a
# single chain.
inclusion_draws <- function(model, n.iter) {
  readout <- finite_readout(model, n.iter = n.iter)
  list(readout = sapply(readout, function(r) r$probability[, 1, "1"]),
       indicator = sapply(readout, function(r) r$drawn[, 1]))
}

# Every column mean within k Monte Carlo standard errors of the expected
# value, the standard error from the effective sample size.
expect_within_mcse <- function(draws, expected, label, k = 4) {
  ess <- coda::effectiveSize(coda::mcmc(draws))
  mcse <- apply(draws, 2, stats::sd) / sqrt(ess)
  z <- (colMeans(draws) - expected) / mcse
  expect_true(all(is.finite(z)), label = paste(label, "finite"))
  expect_lt(max(abs(z)), k, label = paste0(label, " (z = ", paste(round(z, 2), collapse = ", "),
                                           ")"))
}

# Nodes and weights of the Gauss-Hermite rule for E f(Z), Z ~ N(0, 1), from
# the eigen-decomposition of its Jacobi matrix (Golub-Welsch): exact for
# polynomials of degree up to 2 m - 1.
gauss_hermite <- function(m) {
  J <- matrix(0, m, m)
  J[cbind(1:(m - 1), 2:m)] <- J[cbind(2:m, 1:(m - 1))] <- sqrt(1:(m - 1))
  e <- eigen(J, symmetric = TRUE)
  list(x = e$values, w = e$vectors[1, ]^2)
}

# The tensor rule in k dimensions.
gauss_hermite_grid <- function(m, k) {
  gh <- gauss_hermite(m)
  list(x = as.matrix(expand.grid(rep(list(gh$x), k))),
       w = apply(as.matrix(expand.grid(rep(list(gh$w), k))), 1, prod))
}

# Posterior inclusion probabilities from the log marginal likelihoods of all
# 2^p models and independent Bernoulli(w) indicators.
enumerated_inclusion <- function(p, log_marginal, w) {
  models <- as.matrix(expand.grid(rep(list(0:1), p)))
  k <- rowSums(models)
  log_post <- apply(models, 1, log_marginal) + k * log(w) + (p - k) * log(1 - w)
  post <- exp(log_post - max(log_post))
  colSums(models * post) / sum(post)
}

# (2r - 1)!!
odd_factorial <- function(r) exp(lgamma(2 * r + 1) - r * log(2) - lgamma(r + 1))

test_that("normal slabs with a shared error precision match all 2^8 models enumerated", {
  # Kuo-Mallick regression of mtcars' mpg on eight standardised predictors:
  #   y ~ N(X_g beta_g, 1 / tau),  beta_j ~ N(0, 1 / (c tau)),  tau ~ Gamma(a, b).
  # Given g, y | tau ~ N(0, (I + X_g X_g' / c) / tau), and integrating tau,
  #   p(y | g) propto |I + X_g' X_g / c|^(-1/2) (b + S_g / 2)^(-(a + n / 2)),
  #   S_g = y'y - y'X_g (c I + X_g' X_g)^(-1) X_g'y.
  X <- scale(as.matrix(datasets::mtcars[, c("cyl", "disp", "hp", "drat", "wt", "qsec", "vs",
                                            "am")]))
  y <- as.vector(scale(datasets::mtcars$mpg))
  n <- nrow(X)
  p <- ncol(X)
  a <- 2
  b <- 1
  c <- 1
  w <- 0.5
  log_marginal <- function(g) {
    Xg <- X[, g == 1, drop = FALSE]
    k <- ncol(Xg)
    if (k == 0) return(-(a + n / 2) * log(b + sum(y^2) / 2))
    Xy <- crossprod(Xg, y)
    S <- sum(y^2) - sum(Xy * solve(c * diag(k) + crossprod(Xg), Xy))
    -0.5 * as.numeric(determinant(diag(k) + crossprod(Xg) / c)$modulus) -
      (a + n / 2) * log(b + S / 2)
  }
  expected <- enumerated_inclusion(p, log_marginal, w)

  model <- compile_model(paste0("
    model {
      for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], eff), tau) }
      for (j in 1:p) {
        g[j] ~ dbern(w)
        beta[j] ~ dnorm(0, c * tau)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
      tau ~ dgamma(a, b)
    ", tag_lines(p), "
    }"), list(y = y, X = X, n = n, p = p, a = a, b = b, c = c, w = w, zero = rep(0, p)),
    seed = 5)
  samplers <- sampler_names(model)
  expect_identical(unname(samplers[paste0("g[", 1:p, "],beta[", 1:p, "]")]), rep(collapsed, p))
  rjags::adapt(model, 100, end.adaptation = TRUE)
  update(model, 200, progress.bar = "none")
  # About one effective draw in ten for the strongly correlated predictors:
  # a 4-MCSE band of at most +-0.04.
  draws <- inclusion_draws(model, 20000)
  expect_within_mcse(draws$readout, expected, "readout")
  expect_within_mcse(draws$indicator, expected, "indicator")
})

test_that("moment slabs of orders 1 and 2 with a known error variance match exact integration", {
  # Given g, integrating beta_g against N(0, tau_j) beta_j^(2 r_j) /
  # (tau_j^r_j (2 r_j - 1)!!) gives
  #   N(y | 0, s2 I + X_g T X_g') E[prod beta_j^(2 r_j)] / prod tau_j^r_j (2 r_j - 1)!!,
  # the expectation under the normal posterior of beta_g given a N(0, T)
  # prior: a polynomial of degree 2 sum r_j, integrated exactly by a
  # Gauss-Hermite rule of 8 points per dimension.
  set.seed(3)
  n <- 30
  Z <- matrix(stats::rnorm(n * 3), n)
  X <- cbind(Z[, 1], 0.6 * Z[, 1] + 0.8 * Z[, 2], Z[, 3])
  s2 <- 1
  y <- as.vector(X %*% c(0.35, 0.6, 0.35) + stats::rnorm(n, sd = sqrt(s2)))
  tau <- c(0.5, 0.5, 0.8)
  order <- c(1, 2, 1)
  w <- 0.5
  log_marginal <- function(g) {
    S <- which(g == 1)
    k <- length(S)
    Xg <- X[, S, drop = FALSE]
    R <- chol(s2 * diag(n) + Xg %*% (tau[S] * t(Xg)))
    log_normal <- -0.5 * (n * log(2 * pi) + 2 * sum(log(diag(R))) +
                            sum(backsolve(R, y, transpose = TRUE)^2))
    if (k == 0) return(log_normal)
    V <- solve(crossprod(Xg) / s2 + diag(1 / tau[S], k))
    mean <- V %*% crossprod(Xg, y) / s2
    grid <- gauss_hermite_grid(8, k)
    beta <- t(as.vector(mean) + t(chol(V)) %*% t(grid$x))
    moment <- sum(grid$w * apply(beta^rep(2 * order[S], each = nrow(beta)), 1, prod))
    log_normal + log(moment) - sum(order[S] * log(tau[S]) + log(odd_factorial(order[S])))
  }
  expected <- enumerated_inclusion(3, log_marginal, w)

  model <- compile_model(paste0("
    model {
      for (i in 1:n) { y[i] ~ dnorm(inprod(X[i, ], eff), 1 / s2) }
      for (j in 1:3) {
        g[j] ~ dbern(w)
        beta[j] ~ dqm_moment(0, tau[j], order[j])
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
    ", tag_lines(3), "
    }"), list(y = y, X = X, n = n, s2 = s2, tau = tau, order = order, w = w, zero = rep(0, 3)),
    seed = 7)
  expect_identical(unname(sampler_names(model)), rep(collapsed, 3))
  rjags::adapt(model, 100, end.adaptation = TRUE)
  update(model, 200, progress.bar = "none")
  draws <- inclusion_draws(model, 15000)
  expect_within_mcse(draws$readout, expected, "readout")
  expect_within_mcse(draws$indicator, expected, "indicator")
})

test_that("the readout records the conditional that its path draws the activity from", {
  x <- c(0.5, -1.2, 2, 0.7, -0.3)
  y <- c(0.9, -0.4, 2.2, 1.1, 0.6)
  offset <- c(0.1, 0, -0.2, 0.3, 0)
  w <- 0.3
  n.iter <- 40
  # Log odds of g = 1 against g = 0 at every recorded update, from the
  # record's own log probabilities.
  recorded_log_odds <- function(model, sampler) {
    expect_identical(sampler_names(model)[["g,beta"]], sampler)
    rjags::adapt(model, 20, end.adaptation = TRUE)
    record <- finite_readout(model, n.iter = n.iter)$Quenmark_finite_1
    list(log_odds = record$log_probability[, 1, "1"] - record$log_probability[, 1, "0"],
         witness = as.vector(record$witness))
  }
  # Exact path, error precision tau witnessed: with beta integrated out,
  #   log odds = log(w / (1 - w)) + log of the integral of
  #   slab(b | tau) prod N(y | offset + x b, 1 / tau) / N(y | offset, 1 / tau),
  # here by adaptive quadrature.
  collapsed_log_odds <- function(slab, tau) {
    ratio <- function(b) {
      vapply(b, function(bb) {
        exp(sum(stats::dnorm(y, offset + x * bb, 1 / sqrt(tau), log = TRUE) -
                  stats::dnorm(y, offset, 1 / sqrt(tau), log = TRUE)))
      }, 0) * slab(b, tau)
    }
    log(w / (1 - w)) + log(stats::integrate(ratio, -30, 30, subdivisions = 1000,
                                            rel.tol = 1e-11)$value)
  }
  slabs <- list(
    normal = list(prior = "dnorm(0.2, 1.5 * tau)",
                  density = function(b, tau) stats::dnorm(b, 0.2, 1 / sqrt(1.5 * tau))),
    moment = list(prior = "dqm_moment(0.3, 1.5, 2)",
                  density = function(b, tau) {
                    stats::dnorm(b, 0.3, sqrt(1.5)) * (b - 0.3)^4 / (1.5^2 * 3)
                  }))
  for (slab in names(slabs)) {
    model <- compile_model(paste0("
      model {
        g ~ dbern(w)
        beta ~ ", slabs[[slab]]$prior, "
        zero ~ dqm_gate(beta, g)
        for (i in 1:5) { y[i] ~ dnorm(offset[i] + x[i] * beta * g, tau) }
        tau ~ dgamma(2, 1)
        Quenmark_finite_1 <- qm_finite_witness_tag(g, tau)
      }"), list(x = x, y = y, offset = offset, w = w, zero = 0), seed = 17)
    got <- recorded_log_odds(model, collapsed)
    expected <- vapply(got$witness, function(tau) collapsed_log_odds(slabs[[slab]]$density, tau), 0)
    expect_lt(max(abs(got$log_odds - expected)), 1e-8, label = slab)
  }

  # Joint move, beta witnessed: the activity is drawn given beta, and
  #   log odds = log(w / (1 - w)) + log p(z | beta) - log p(z | beta = 0).
  z <- c(1, 0, 1, 1, 0)
  model <- compile_model("
    model {
      g ~ dbern(w)
      beta ~ dnorm(0, 1)
      zero ~ dqm_gate(beta, g)
      for (i in 1:5) {
        logit(q[i]) <- offset[i] + x[i] * beta * g
        z[i] ~ dbern(q[i])
      }
      Quenmark_finite_1 <- qm_finite_witness_tag(g, beta)
    }", list(x = x, z = z, offset = offset, w = w, zero = 0), seed = 17)
  got <- recorded_log_odds(model, joint_move)
  log_likelihood <- function(b) sum(stats::dbinom(z, 1, stats::plogis(offset + x * b), log = TRUE))
  expected <- log(w / (1 - w)) + vapply(got$witness, log_likelihood, 0) - log_likelihood(0)
  expect_lt(max(abs(got$log_odds - expected)), 1e-10)
})

# Draws of beta from a model whose activity is always on: the exact path then
# draws beta from its conditional given g = 1, afresh at every iteration.
draws_given_on <- function(text, data, n.iter = 2000) {
  model <- compile_model(text, data, seed = 13)
  expect_identical(sampler_names(model)[["g,beta"]], collapsed)
  rjags::adapt(model, 10, end.adaptation = TRUE)
  draws <- draws_of(model, "beta", n.iter)
  # Exact draws are independent, which a slice update of the same law is not.
  expect_lt(abs(stats::acf(draws, lag.max = 1, plot = FALSE)$acf[2]), 4 / sqrt(n.iter))
  draws
}

test_that("given an active gate a normal slab's coefficient is drawn from its normal conditional", {
  # A dnorm child through an affine mean and a dmnorm child with a full
  # precision matrix; the slab's mean is not 0.
  x <- c(0.5, -1.2, 2)
  y <- c(1.3, 0.2, 2.9)
  h <- c(1, -0.5)
  v <- c(0.8, -0.1)
  Omega <- matrix(c(2, 0.7, 0.7, 1), 2)
  m0 <- 0.5
  p0 <- 2
  tau_y <- 1.5
  precision <- p0 + tau_y * sum(x^2) + sum(h * (Omega %*% h))
  mean <- (p0 * m0 + tau_y * sum(x * (y - 1)) + sum(h * (Omega %*% v))) / precision
  draws <- draws_given_on("
    model {
      g ~ dbern(1)
      beta ~ dnorm(m0, p0)
      zero ~ dqm_gate(beta, g)
      eff <- beta * g
      for (i in 1:3) { y[i] ~ dnorm(1 + x[i] * eff, tau_y) }
      v[1:2] ~ dmnorm(h * eff, Omega)
    }", list(x = x, y = y, h = h, v = v, Omega = Omega, m0 = m0, p0 = p0, tau_y = tau_y,
             zero = 0))
  # Fixed seed; at a false-alarm rate of 0.001 this fails for a conditional
  # whose mean is off by a tenth of its standard deviation.
  expect_gt(stats::ks.test(draws, "pnorm", mean, 1 / sqrt(precision))$p.value, 0.001)
})

test_that("given an active gate a moment slab's coefficient is drawn from normal times polynomial", {
  x <- c(0.4, -0.9, 1.1, 0.3)
  y <- c(0.9, 0.1, 1.8, 1.0)
  location <- 0.5
  tau <- 2
  tau_y <- 0.8
  # The normal factor of the conditional; its mean lies within one standard
  # deviation of the location, so that the weight (beta - location)^(2r)
  # splits the law into two modes.
  precision <- 1 / tau + tau_y * sum(x^2)
  mean <- (location / tau + tau_y * sum(x * y)) / precision
  for (order in 1:2) {
    draws <- draws_given_on("
      model {
        g ~ dbern(1)
        beta ~ dqm_moment(location, tau, order)
        zero ~ dqm_gate(beta, g)
        for (i in 1:4) { y[i] ~ dnorm(x[i] * beta * g, tau_y) }
      }", list(x = x, y = y, location = location, tau = tau, order = order, tau_y = tau_y,
               zero = 0))
    density <- function(t) (t - location)^(2 * order) * stats::dnorm(t, mean, 1 / sqrt(precision))
    lower <- mean - 12 / sqrt(precision)
    total <- stats::integrate(density, lower, location)$value +
      stats::integrate(density, location, mean + 12 / sqrt(precision))$value
    cdf <- function(q) {
      vapply(q, function(t) stats::integrate(density, lower, t, rel.tol = 1e-8)$value, 0) / total
    }
    expect_gt(stats::ks.test(draws, cdf)$p.value, 0.001, label = paste("order", order))
  }
})

test_that("a logistic likelihood takes the joint move and matches numerical integration", {
  # y ~ Bernoulli(logistic(alpha + X_g beta_g)), beta_j ~ N(0, 1): each of
  # the 8 marginal likelihoods by Gauss-Hermite quadrature centred at the
  # mode of the integrand and scaled by its curvature (20 points per
  # dimension; 30 agree to 10 digits).
  set.seed(3)
  n <- 60
  Z <- matrix(stats::rnorm(n * 3), n)
  X <- cbind(Z[, 1], 0.5 * Z[, 1] + sqrt(0.75) * Z[, 2], Z[, 3])
  alpha <- -0.2
  y <- stats::rbinom(n, 1, stats::plogis(alpha + X %*% c(0.6, 0.5, 0.3)))
  w <- 0.5
  log_integrand <- function(beta, S) {
    eta <- alpha + beta %*% t(X[, S, drop = FALSE])
    rowSums(sweep(eta, 2, y, "*") - log1p(exp(eta))) + rowSums(stats::dnorm(beta, log = TRUE))
  }
  log_marginal <- function(g) {
    S <- which(g == 1)
    k <- length(S)
    if (k == 0) return(sum(y * alpha - log1p(exp(alpha))))
    fit <- stats::optim(rep(0, k), function(b) -log_integrand(matrix(b, 1), S), method = "BFGS",
                        hessian = TRUE, control = list(reltol = 1e-14))
    L <- t(chol(solve(fit$hessian)))
    grid <- gauss_hermite_grid(20, k)
    beta <- t(fit$par + L %*% t(grid$x))
    log_proposal <- -0.5 * rowSums(grid$x^2) - k / 2 * log(2 * pi) - sum(log(diag(L)))
    log_ratio <- log_integrand(beta, S) - log_proposal
    top <- max(log_ratio)
    top + log(sum(grid$w * exp(log_ratio - top)))
  }
  expected <- enumerated_inclusion(3, log_marginal, w)

  model <- compile_model(paste0("
    model {
      for (i in 1:n) {
        logit(q[i]) <- alpha + inprod(X[i, ], eff)
        y[i] ~ dbern(q[i])
      }
      for (j in 1:3) {
        g[j] ~ dbern(w)
        beta[j] ~ dnorm(0, 1)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
    ", tag_lines(3), "
    }"), list(y = y, X = X, n = n, alpha = alpha, w = w, zero = rep(0, 3)), seed = 9)
  expect_identical(unname(sampler_names(model)), rep(joint_move, 3))
  rjags::adapt(model, 200, end.adaptation = TRUE)
  update(model, 200, progress.bar = "none")
  draws <- inclusion_draws(model, 6000)
  expect_within_mcse(draws$readout, expected, "readout")
  expect_within_mcse(draws$indicator, expected, "indicator")
})

test_that("switched off, the collapsed factory leaves today's samplers and draws", {
  on.exit(rjags::set.factory(collapsed, "sampler", TRUE), add = TRUE)
  text <- function(activity) paste0("
    model {
      for (i in 1:6) { y[i] ~ dnorm(inprod(X[i, ], eff), 2) }
      for (j in 1:2) {
        g[j] ~ ", activity, "
        beta[j] ~ dnorm(0, 1)
        zero[j] ~ dqm_gate(beta[j], g[j])
        eff[j] <- beta[j] * g[j]
      }
    }")
  data <- list(y = c(0.3, -1.2, 0.8, 2.1, -0.4, 1.0), zero = c(0, 0),
               X = matrix(c(1, 0.5, -0.3, 1.2, -1, 0.4, 0.2, -0.8, 1.5, 0.3, -0.6, 0.9), 6))
  inits <- list(g = c(1, 0), beta = c(0.2, -0.1), .RNG.name = "base::Mersenne-Twister",
                .RNG.seed = 21)
  run <- function(activity) {
    model <- rjags::jags.model(textConnection(text(activity)), data, inits, n.chains = 1,
                               n.adapt = 100, quiet = TRUE)
    samples <- rjags::jags.samples(model, c("g", "beta"), n.iter = 300, progress.bar = "none")
    list(samplers = sampler_names(model), g = as.vector(samples$g),
         beta = as.vector(samples$beta))
  }
  on <- run("dbern(0.4)")
  expect_identical(unname(on$samplers[c("g[1],beta[1]", "g[2],beta[2]")]), rep(collapsed, 2))

  rjags::set.factory(collapsed, "sampler", FALSE)
  factories <- rjags::list.factories("sampler")
  expect_false(factories$status[factories$factory == collapsed])
  off <- run("dbern(0.4)")
  expect_identical(unname(off$samplers[paste0("beta[", 1:2, "]")]), rep(gated, 2))
  expect_identical(unname(off$samplers[paste0("g[", 1:2, "]")]), rep("base::Finite", 2))
  expect_identical(run("dbern(0.4)"), off)
  # dbin(0.4, 1) is the same law, but an activity the collapsed factory
  # never takes: with the factory switched back on, that model still runs
  # on the gated slice and base::Finite, and draws exactly what the dbern
  # model drew with the factory off.
  rjags::set.factory(collapsed, "sampler", TRUE)
  untouched <- run("dbin(0.4, 1)")
  expect_identical(untouched$samplers, off$samplers)
  expect_identical(untouched$g, off$g)
  expect_identical(untouched$beta, off$beta)
  # Which is not a coincidence of this seed: the collapsed sampler draws
  # otherwise.
  expect_false(identical(on$beta, off$beta))
})

test_that("pairs outside the joint sampler's reach fall back to the gated slice", {
  model <- compile_model("
    model {
      # the activity is not a dbern node
      k ~ dcat(pk)
      b1 ~ dnorm(0, 1)
      z1 ~ dqm_gate(b1, k)
      y1 ~ dnorm(b1 * k, 1)
      u ~ dnorm(0, 1)
      on <- step(u)
      b2 ~ dnorm(0, 1)
      z2 ~ dqm_gate(b2, on)
      y2 ~ dnorm(b2 * on, 1)
      # one activity gates two targets
      a ~ dbern(0.5)
      b3 ~ dnorm(0, 1)
      b4 ~ dnorm(0, 1)
      z3 ~ dqm_gate(b3, a)
      z4 ~ dqm_gate(b4, a)
      y3 ~ dnorm(a * (b3 + b4), 1)
      # a vector target: its element's marker is not a marker of v itself
      c ~ dbern(0.5)
      v[1:2] ~ dmnorm(mu, P)
      z5 ~ dqm_gate(v[1], c)
      y5 ~ dnorm(c * v[1] + v[2], 1)
      # a child whose precision depends on the target
      d ~ dbern(0.5)
      b6 ~ dnorm(0, 1)
      z6 ~ dqm_gate(b6, d)
      y6 ~ dnorm(b6 * d, exp(b6 * d))
    }", list(pk = c(0.5, 0.5), y1 = 0.4, y2 = -0.3, y3 = 1.1, mu = c(0, 0), P = diag(2),
             y5 = 0.7, y6 = 0.9, z1 = 0, z2 = 0, z3 = 0, z4 = 0, z5 = 0, z6 = 0))
  samplers <- sampler_names(model)
  gates <- Quenmark:::gate_declarations(model)
  # Every gate on a scalar is valid: the pairing rule, not the gate, decides.
  scalars <- c("b1", "b2", "b3", "b4", "b6")
  expect_identical(gates$verdict[match(scalars, gates$target)], rep("valid", 5))
  for (node in c("b1", "b2", "b3", "b4")) {
    expect_identical(samplers[[node]], gated, label = node)
  }
  expect_identical(samplers[["a"]], "base::Finite")
  expect_false(any(grepl("(^|,)v(,|$)", names(samplers)) &
                     samplers %in% c(collapsed, joint_move, gated)))
  expect_identical(samplers[["c"]], "base::Finite")
  expect_identical(samplers[["d,b6"]], joint_move)
  # The model runs.
  rjags::adapt(model, 50, end.adaptation = TRUE)
  expect_length(draws_of(model, "b6", 20), 20L)
})
