cholesky_from_u <- function(u, K) {
  .Call(Quenmark:::Quenmark_lkj_cholesky_from_u, u, K)
}
cholesky_ordered <- function(u, K, position) {
  .Call(Quenmark:::Quenmark_lkj_cholesky_from_u_ordered, u, K, position)
}
log_prior <- function(u, alpha) .Call(Quenmark:::Quenmark_lkj_log_prior_u, u, alpha)

test_that("factors of single vectors", {
  expect_equal(cholesky_from_u(0.5, 2), diag(2), tolerance = 1e-15)
  L <- cholesky_from_u(0.75, 2)
  expect_identical(dim(L), c(2L, 2L))
  expect_identical(L[2, 1], 0.5)
  expect_identical(L[1, 2], 0)
  expect_equal(L[2, 2], sqrt(3) / 2, tolerance = 1e-15)
  expect_identical(cholesky_from_u(numeric(0), 1), matrix(1))
  expect_identical(cholesky_from_u(0.75, 2.7), L)
  expect_identical(cholesky_from_u(c(75L, 50L, 60L) / 100, 3L),
                   cholesky_from_u(c(0.75, 0.5, 0.6), 3))
  u <- c(0.9, 0.2, 0.65, 0.1, 0.35, 0.999)
  L4 <- cholesky_from_u(u, 4)
  expect_identical(L4[upper.tri(L4)], rep(0, 6))
  expect_equal(L4 %*% t(L4), corr_from_u(u, 4), tolerance = 1e-14)
  expect_identical(lkj_cholesky(u, 4), L4)
})

test_that("argument errors come in argument order: K, position, u", {
  too_large <- "'K' must be at most 65535."
  shape <- "'u' must have K * (K - 1) / 2 columns or elements."
  values <- "'u' values must be finite and strictly between 0 and 1."
  permutation <- "'position' must be a permutation of 1, ..., K."
  cases <- list(
    list("a", c(2, 3), "x", "'K' must be an integer scalar."),
    list("a", integer(0), "x", "'K' must be an integer scalar."),
    list("a", 0, "x", "'K' must be a positive integer scalar."),
    list("a", -1, "x", "'K' must be a positive integer scalar."),
    list("a", NA, "x", "'K' must be a positive integer scalar."),
    # Checked before R converts them, which would fail with R's own words.
    list("a", quote(K), "x", "'K' must be numeric."),
    list("a", sum, "x", "'K' must be numeric."),
    list("a", "3", "x", "'K' must be numeric."),
    list("a", 65536, "x", too_large),
    list("a", 3, "x", "'position' must be numeric."),
    list("a", 3, c(1, 1, 3), permutation),
    list("a", 3, c(0, 1, 2), permutation),
    list("a", 3, c(1, 2), permutation),
    list("a", 3, c(1, 2, NA), permutation),
    list("a", 3, 3:1, "'u' must be numeric."),
    list(c(TRUE, FALSE, TRUE), 3, 3:1, "'u' must be numeric."),
    list(c(0.5, 0.5), 3, 3:1, shape),
    list(matrix(0.5, 2, 2), 3, 3:1, shape),
    list(matrix(0.5, 0, 2), 3, 3:1, shape),
    list(c(0.5, 1, 0.5), 3, 3:1, values),
    list(c(0.5, NA, 0.5), 3, 3:1, values),
    list(c(0.5, 0, 0.5), 3, NULL, values),
    # 65535, the largest K, passes; the u check comes next.
    list(0.5, 65535, NULL, shape)
  )
  for (case in cases) {
    expect_error(cholesky_ordered(case[[1]], case[[2]], case[[3]]), case[[4]], fixed = TRUE)
    # The plain routine shares every check that does not involve position.
    if (is.null(case[[3]]) || grepl("'K'", case[[4]], fixed = TRUE)) {
      expect_error(cholesky_from_u(case[[1]], case[[2]]), case[[4]], fixed = TRUE)
    }
  }
})

test_that("a matrix of draws gives one factor per row, read in place", {
  set.seed(5)
  u <- matrix(runif(15, 0.02, 0.98), 5, 3)
  result <- cholesky_from_u(u, 3)
  expect_identical(dim(result), c(5L, 3L, 3L))
  for (d in 1:5) expect_identical(result[d, , ], cholesky_from_u(u[d, ], 3))
  ordered <- cholesky_ordered(u, 3, c(3, 1, 2))
  for (d in 1:5) expect_identical(ordered[d, , ], cholesky_ordered(u[d, ], 3, c(3, 1, 2)))

  one_row <- cholesky_from_u(u[2, , drop = FALSE], 3)
  expect_identical(dim(one_row), c(1L, 3L, 3L))
  expect_identical(one_row[1, , ], result[2, , ])

  empty <- cholesky_from_u(matrix(numeric(0), 0, 3), 3)
  expect_identical(empty, array(numeric(0), c(0L, 3L, 3L)))
  # No value check on an empty matrix, but the column count still matters.
  expect_identical(cholesky_from_u(matrix(NA_real_, 0, 3), 3), empty)

  bad <- u
  bad[3, 2] <- 1
  expect_error(cholesky_from_u(bad, 3),
               "'u' values must be finite and strictly between 0 and 1.", fixed = TRUE)
})

test_that("the ordered factor is that of the reordered correlation matrix", {
  u <- c(0.8, 0.3, 0.6, 0.15, 0.7, 0.55)
  C <- corr_from_u(u, 4)
  for (position in list(c(2, 1, 3, 4), c(4, 3, 2, 1), c(3, 1, 4, 2), 1:4)) {
    B <- cholesky_ordered(u, 4, position)
    expect_identical(B[upper.tri(B)], rep(0, 6))
    expect_true(all(diag(B) >= 0))
    expect_equal(B %*% t(B), C[position, position], tolerance = 1e-14)
    expect_identical(lkj_cholesky(u, 4, position), B)
  }
  expect_identical(cholesky_ordered(u, 4, 1:4), cholesky_from_u(u, 4))
  expect_identical(cholesky_ordered(u, 4, NULL), cholesky_from_u(u, 4))
})

test_that("log prior of u", {
  expect_identical(log_prior(c(0.5, 0.5, 0.5), c(1, 1, 1)), 0)
  expect_identical(log_prior(c(0.5, 1, 0.5), c(1, 1, 1)), -Inf)
  expect_identical(log_prior(numeric(0), numeric(0)), 0)
  u <- matrix(c(0.2, 0.4, 0.6, 0.8, 0.3, 0.3, 0.9, 0.5, 0.1, 0.7, 0.5, 0.25), 4, 3)
  alpha <- c(2.5, 0.5, 3)
  expected <- apply(u, 1, function(row) sum(dbeta(row, alpha, alpha, log = TRUE)))
  expect_equal(log_prior(u, alpha), expected, tolerance = 1e-14)
  expect_equal(lkj_log_prior(u[2, ], alpha), expected[2], tolerance = 1e-14)
  u[3, 1] <- 0
  expect_identical(log_prior(u, alpha)[3], -Inf)

  cases <- list(
    list("a", "b", "'u' must be numeric."),
    list(0.5, "b", "'alpha' must be numeric."),
    list(c(0.5, 0.5, 0.5), c(1, 0, 1), "'alpha' values must be positive and finite."),
    list(c(0.5, 0.5, 0.5), c(1, NA, 1), "'alpha' values must be positive and finite."),
    list(c(0.5, 0.5), c(1, 1, 1), "'u' must have length or column count matching 'alpha'."),
    list(matrix(0.5, 3, 2), c(1, 1, 1),
         "'u' must have length or column count matching 'alpha'.")
  )
  for (case in cases) {
    expect_error(log_prior(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
  }
})

test_that("lkj_alpha gives the LKJ shapes in the layout of u", {
  expect_identical(lkj_alpha(2, 1), 1)
  expect_identical(lkj_alpha(3, 1), c(1.5, 1.5, 1))
  # Column c of the factor: eta - 1 + (K - c + 1) / 2.
  expect_identical(lkj_alpha(4, 2), c(3, 3, 2.5, 3, 2.5, 2))
  expect_error(lkj_alpha(1, 1), "'K' must be a whole number of at least 2.", fixed = TRUE)
  expect_error(lkj_alpha(3, 0), "'eta' must be a positive finite number.", fixed = TRUE)
})

lkj_model <- "model {
  u ~ dqm_lkj_cpc(alpha[])
  U[1:K, 1:K] <- qm_lkj_cholesky(u, K)
  R[1:K, 1:K] <- qm_lkj_corr(u, K)
  B[1:K, 1:K] <- qm_lkj_cholesky_ordered(u, K, position)
}"

test_that("the prior and the transforms compile and sample in JAGS", {
  model <- compile_model(lkj_model, data = list(alpha = lkj_alpha(3, 1.5), K = 3,
                                                position = c(3, 1, 2)))
  samples <- rjags::jags.samples(model, c("u", "U", "R", "B"), n.iter = 20,
                                 progress.bar = "none")
  u <- matrix(samples$u, nrow = 3)
  expect_true(length(unique(u[1, ])) == 20)
  for (i in c(1, 20)) {
    U <- matrix(samples$U[, , i, 1], 3)
    R <- matrix(samples$R[, , i, 1], 3)
    # The engine reads the row-major factor column-major: U = t(L).
    expect_identical(U, t(cholesky_from_u(u[, i], 3)))
    expect_identical(diag(R), rep(1, 3))
    expect_equal(t(U) %*% U, R, tolerance = 1e-15)
    expect_equal(R, corr_from_u(u[, i], 3), tolerance = 1e-14)
    B <- matrix(samples$B[, , i, 1], 3)
    expect_identical(B, t(cholesky_ordered(u[, i], 3, c(3, 1, 2))))
    expect_equal(t(B) %*% B, R[c(3, 1, 2), c(3, 1, 2)], tolerance = 1e-14)
  }
})

test_that("prior draws of u follow Beta(alpha, alpha)", {
  alpha <- c(0.7, 2, 5)
  model <- compile_model("model { u ~ dqm_lkj_cpc(alpha[]) }",
                         data = list(alpha = alpha), seed = 11)
  u <- matrix(draws_of(model, "u", n.iter = 3000), nrow = 3)
  for (t in 1:3) {
    # Fixed seed; a correct sampler fails this with probability 1e-3 per shape.
    expect_gt(suppressWarnings(ks.test(u[t, ], "pbeta", alpha[t], alpha[t]))$p.value, 1e-3)
  }
  # A plausible slip, Beta(alpha, 1), must be detected.
  expect_lt(suppressWarnings(ks.test(u[2, ], "pbeta", alpha[2], 1))$p.value, 1e-6)
})

test_that("with lkj_alpha every correlation has the LKJ(eta) marginal", {
  K <- 4
  eta <- 2
  model <- compile_model("model { u ~ dqm_lkj_cpc(alpha[]); R[1:K, 1:K] <- qm_lkj_corr(u, K) }",
                         data = list(alpha = lkj_alpha(K, eta), K = K), seed = 21)
  R <- rjags::jags.samples(model, "R", n.iter = 4000, progress.bar = "none")$R
  shape <- eta - 1 + K / 2
  for (i in 2:K) for (j in 1:(i - 1)) {
    r <- as.vector(R[i, j, , 1])
    expect_gt(suppressWarnings(ks.test((r + 1) / 2, "pbeta", shape, shape))$p.value, 1e-3,
              label = sprintf("R[%d, %d]", i, j))
  }
})

test_that("a multivariate-normal likelihood recovers a known correlation", {
  set.seed(31)
  rho <- 0.6
  n <- 400
  z <- matrix(rnorm(2 * n), n, 2)
  y <- cbind(z[, 1], rho * z[, 1] + sqrt(1 - rho^2) * z[, 2])
  model <- compile_model("model {
    u ~ dqm_lkj_cpc(alpha[])
    R[1:2, 1:2] <- qm_lkj_corr(u, 2)
    Omega[1:2, 1:2] <- inverse(R)
    for (i in 1:n) { y[i, 1:2] ~ dmnorm(zero, Omega) }
  }", data = list(alpha = lkj_alpha(2, 1), y = y, n = n, zero = c(0, 0)), n.adapt = 200,
  seed = 3)
  update(model, 200, progress.bar = "none")
  r <- draws_of(model, "R[2,1]", n.iter = 2000)
  # Posterior sd is about (1 - rho^2) / sqrt(n) = 0.032.
  expect_lt(abs(mean(r) - rho), 0.08)
  expect_lt(abs(mean(r) - cor(y)[2, 1]), 0.01)
  expect_lt(sd(r), 0.05)
})

test_that("a draw rounded to the boundary raises the fixed message", {
  message <- paste(
    "An LKJ partial-correlation draw rounded to the boundary of (0, 1): for small 'eta' the",
    "LKJ prior puts probability closer to a correlation of +-1 than double precision can",
    "represent. Supply initial values or use a larger 'eta'.")
  model <- compile_model("model { u ~ dqm_lkj_cpc(alpha[]) }",
                         data = list(alpha = lkj_alpha(2, 0.01)), seed = 41)
  # An uninformative node is drawn from its prior only while it is monitored.
  output <- capture.output(error <- tryCatch(
    rjags::jags.samples(model, "u", n.iter = 100, progress.bar = "none"),
    error = function(e) conditionMessage(e)))
  expect_match(error, message, fixed = TRUE)
})

test_that("a dim that does not describe u is refused before anything is read", {
  shape <- "'u' must have K * (K - 1) / 2 columns or elements."
  prior_shape <- "'u' must have length or column count matching 'alpha'."
  for (dim in list(c(100000L, 3L), c(NA, 3L), c(-1L, 3L), c(2L, 3L))) {
    u <- with_lying_dim(c(0.3, 0.5, 0.7), dim)
    expect_identical(attr(u, "dim"), dim)
    label <- paste(dim, collapse = " x ")
    expect_error(lkj_cholesky(u, 3), shape, fixed = TRUE, label = label)
    expect_error(lkj_cholesky(u, 3, position = c(2, 1, 3)), shape, fixed = TRUE, label = label)
    expect_error(lkj_log_prior(u, lkj_alpha(3, 1)), prior_shape, fixed = TRUE, label = label)
  }
  # The honest one-row matrix still works.
  expect_identical(dim(lkj_cholesky(with_lying_dim(c(0.3, 0.5, 0.7), c(1L, 3L)), 3)), c(1L, 3L, 3L))
})

test_that("K is bounded where JAGS bounds a dimension", {
  expect_error(lkj_alpha(65536, 1), "'K' must be at most 65535.", fixed = TRUE)
  expect_error(lkj_cholesky(0.5, 65536), "'K' must be at most 65535.", fixed = TRUE)
  expect_length(lkj_alpha(1000, 1), 499500)
})

test_that("huge shapes give draws at the centre of their law, not the host's stray quantiles", {
  # Beta(a, a) has sd 1 / (2 sqrt(2 a + 1)): about 3.5e-10 at a = 1e18, where
  # the host's qbeta is off by 1e-3; from about 1e32 on it returns the uniform.
  model <- compile_model("model { u ~ dqm_lkj_cpc(alpha[]) }",
                         data = list(alpha = c(1e18, 1e100, 1e308)), seed = 43)
  u <- matrix(draws_of(model, "u", n.iter = 50), nrow = 3)
  expect_true(all(abs(u[1, ] - 0.5) < 5 * 0.5 / sqrt(2e18 + 1)))
  expect_true(all(abs(u[2:3, ] - 0.5) <= 2^-53))
})
