# lkj_corr() and lkj_mean_corr(): correlation matrices from draws of the
# partial-correlation values u, given as vectors, matrices or coda objects.

# One slow matrix per row of u, as a draws x K x K array.
corr_draws <- function(u, K) {
  out <- array(0, c(nrow(u), K, K))
  for (d in seq_len(nrow(u))) out[d, , ] <- corr_from_u(u[d, ], K)
  out
}

random_u <- function(draws, m, seed) {
  set.seed(seed)
  matrix(stats::runif(draws * m, 0.01, 0.99), draws, m)
}

test_that("correlation matrices match the slow construction for every draw", {
  for (K in c(2, 3, 5)) {
    m <- K * (K - 1) / 2
    u <- random_u(7, m, seed = K)
    expected <- corr_draws(u, K)
    result <- lkj_corr(u)
    expect_identical(dim(result), c(7L, as.integer(K), as.integer(K)))
    expect_equal(result, expected, tolerance = 1e-14)
    # Exact unit diagonal and exact symmetry, not merely close.
    for (d in 1:7) {
      expect_identical(diag(result[d, , ]), rep(1, K))
      expect_identical(result[d, , ], t(result[d, , ]))
    }
    expect_identical(lkj_corr(u, K = K), result)
    single <- lkj_corr(u[3, ])
    expect_identical(dim(single), c(as.integer(K), as.integer(K)))
    expect_identical(single, result[3, , ])
  }
  # A strong correlation and a near-singular one: the factor's rows are
  # renormalised at every step, which the slow construction does not share.
  u <- c(0.999, 0.001, 0.5, 0.9, 0.95, 0.02)
  expect_equal(lkj_corr(u), corr_from_u(u, 4), tolerance = 1e-13)
})

test_that("shapes follow lkj_cholesky: one-row and empty matrices stay arrays", {
  u <- random_u(3, 3, seed = 1)
  expect_identical(dim(lkj_corr(u[2, , drop = FALSE])), c(1L, 3L, 3L))
  expect_identical(lkj_corr(u[2, , drop = FALSE])[1, , ], lkj_corr(u[2, ]))
  expect_identical(lkj_corr(u[0, , drop = FALSE]), array(numeric(0), c(0L, 3L, 3L)))
  expect_identical(lkj_corr(numeric(0)), matrix(1))
})

test_that("the matrices are those JAGS computes with qm_lkj_corr, to the last bit", {
  K <- 4
  set.seed(3)
  y <- matrix(stats::rnorm(25 * K), 25, K) %*% chol(0.5 * diag(K) + 0.5)
  model <- compile_model("model {
    u ~ dqm_lkj_cpc(alpha)
    R[1:K, 1:K] <- qm_lkj_corr(u, K)
    for (i in 1:n) { y[i, 1:K] ~ dmnorm(zero, inverse(R)) }
  }", list(alpha = lkj_alpha(K, 1.5), K = K, n = 25, zero = rep(0, K), y = y),
  n.chains = 2, n.adapt = 100)
  samples <- rjags::coda.samples(model, c("u", "R"), n.iter = 50, progress.bar = "none")
  result <- lkj_corr(samples)
  expect_identical(dim(result), c(100L, 4L, 4L))
  engine <- rbind(samples[[1]], samples[[2]])
  for (i in 1:K) {
    for (j in 1:K) {
      expect_identical(result[, i, j], unname(engine[, sprintf("R[%d,%d]", i, j)]))
    }
  }
  # Pooled over both chains.
  expect_identical(lkj_mean_corr(samples),
                   matrix(colMeans(engine[, sprintf("R[%d,%d]", rep(1:K, K), rep(1:K, each = K))]),
                          K, K))
})

test_that("coda objects are read by node name, whatever the other columns and their order", {
  skip_if_not_installed("coda")
  # Columns in a shuffled order, with names that only look like u's.
  shuffled <- function(u, v) {
    cbind(sigma = seq_len(nrow(u)), "u[4]" = u[, 4], "v[2]" = v[, 2], "u[6]" = u[, 6],
          "u[1]" = u[, 1], "v[3]" = v[, 3], "uu[2]" = 0.5, "u[3]" = u[, 3],
          "u[2,1]" = 0.5, "u[5]" = u[, 5], "v[1]" = v[, 1], "u[2]" = u[, 2])
  }
  u <- random_u(6, 6, seed = 9)
  v <- random_u(6, 3, seed = 10)
  columns <- shuffled(u, v)
  chain <- coda::mcmc(columns, start = 101)
  expect_identical(lkj_corr(chain), lkj_corr(u))
  expect_identical(lkj_corr(chain, node = "v"), lkj_corr(v))
  expect_identical(lkj_corr(columns), lkj_corr(u))   # a plain named matrix too
  expect_identical(lkj_corr(columns[4, ]), lkj_corr(u[4, ]))   # and a named vector

  # Chains in order; the mean is over all draws of all chains.
  u2 <- random_u(4, 6, seed = 11)
  both <- coda::mcmc.list(coda::mcmc(columns[1:4, ]), coda::mcmc(shuffled(u2, v[1:4, ])))
  pooled <- rbind(u[1:4, ], u2)
  expect_identical(lkj_corr(both), lkj_corr(pooled))
  slow_mean <- apply(corr_draws(pooled, 4), c(2, 3), mean)
  expect_equal(lkj_mean_corr(both), slow_mean, tolerance = 1e-14)
  expect_equal(lkj_mean_corr(chain, K = 4), apply(corr_draws(u, 4), c(2, 3), mean),
               tolerance = 1e-14)
  expect_identical(lkj_mean_corr(u[2, ]), lkj_corr(u[2, ]))

  # K = 2: coda names a node of one value by the bare variable name.
  bare <- coda::mcmc(cbind(u = c(0.2, 0.9), sigma = c(1, 2)))
  expect_equal(lkj_corr(bare)[, 1, 2], c(-0.6, 0.8), tolerance = 1e-15)
  # A one-variable mcmc vector has no names: all its values are u.
  expect_identical(lkj_corr(coda::mcmc(c(0.2, 0.9))), lkj_corr(bare))
})

test_that("wrong shapes, missing columns and bad arguments are clear errors", {
  skip_if_not_installed("coda")
  u3 <- cbind("u[1]" = 0.5, "u[2]" = 0.5, "u[3]" = 0.5)
  cases <- list(
    list(matrix(0.5, 2, 4), list(), "'x' holds 4 values of 'u' per draw; an LKJ node"),
    list(coda::mcmc(cbind(u3, "u[4]" = 0.5)), list(), "'x' holds 4 values of 'u' per draw"),
    list(0.5, list(K = 3), "'K' = 3 needs 3 values of 'u' per draw, but 'x' holds 1."),
    list(c(0.5, 0.5, 0.5), list(K = 2.5), "'K' must be NULL or a whole number of at least 1."),
    list(c(0.5, 0.5, 0.5), list(K = "3"), "'K' must be NULL or a whole number of at least 1."),
    list(u3[, -2, drop = FALSE], list(), "'x' lacks values of 'u': 'u[2]'."),
    list(cbind("u[1]" = 0.5, "u[9]" = 0.5), list(),
         "'x' lacks values of 'u': 'u[2]', 'u[3]', 'u[4]', 'u[5]', 'u[6]', ..."),
    list(cbind("u[1]" = 0.5, "u[1]" = 0.5, "u[2]" = 0.5), list(),
         "'x' names a value of 'u' more than once."),
    list(coda::mcmc(cbind(sigma = 1, "w[1]" = 0.5)), list(),
         "'x' has no values of 'u': no names 'u[1]', 'u[2]', ... or 'u'."),
    list(u3, list(node = "w"), "'x' has no values of 'w'"),
    list(u3, list(node = c("u", "v")), "'node' must be one variable name."),
    list(u3, list(node = NA_character_), "'node' must be one variable name."),
    list(as.data.frame(u3), list(), "'x' must be a numeric vector or matrix of draws"),
    list(c("0.5", "0.5", "0.5"), list(), "'x' must be a numeric vector or matrix of draws"),
    list(array(0.5, c(1, 3, 1)), list(), "'x' must be a numeric vector or matrix of draws"),
    list(structure(list(), class = "mcmc.list"), list(), "'x' holds no chains."),
    # coda itself refuses such a list; one built by hand gets the same care.
    list(structure(list(coda::mcmc(u3), coda::mcmc(cbind(u = 0.5))), class = "mcmc.list"),
         list(), "the chains of 'x' hold different numbers of values of 'u'."),
    list(cbind("u[1]" = 0.5, "u[2]" = 1, "u[3]" = 0.5), list(),
         "'u' values must be finite and strictly between 0 and 1."),
    list(c(0.5, NA, 0.5), list(), "'u' values must be finite and strictly between 0 and 1.")
  )
  for (case in cases) {
    for (f in list(lkj_corr, lkj_mean_corr)) {
      expect_error(do.call(f, c(list(case[[1]]), case[[2]])), case[[3]], fixed = TRUE)
    }
  }
  expect_error(lkj_mean_corr(matrix(0.5, 0, 3)), "'x' holds no draws.", fixed = TRUE)
})

test_that("a dim that does not describe the draws is refused before any value is read", {
  skip_if_not_installed("coda")
  lying <- "'x' has a \"dim\" attribute that does not match its length."
  named <- cbind("u[1]" = 0.3, "u[2]" = 0.5, "u[3]" = 0.7)
  objects <- list(
    with_lying_dim(c(0.3, 0.5, 0.7), c(100000L, 3L)),
    with_lying_dim(NULL, c(100000L, 3L), object = named),
    with_lying_dim(NULL, c(NA, 3L), object = named),
    with_lying_dim(NULL, c(-1L, 3L), object = named),
    with_lying_dim(NULL, c(100000L, 3L), object = coda::mcmc(named)),
    coda::mcmc.list(coda::mcmc(named),
                    with_lying_dim(NULL, c(2L, 3L), object = coda::mcmc(named))))
  for (i in seq_along(objects)) {
    for (f in list(lkj_corr, lkj_mean_corr)) {
      expect_error(f(objects[[i]]), lying, fixed = TRUE, info = i)
    }
  }
  # The honest matrix of the same values is read.
  expect_identical(lkj_corr(with_lying_dim(NULL, c(1L, 3L), object = named))[1, , ],
                   lkj_corr(c(0.3, 0.5, 0.7)))
})
