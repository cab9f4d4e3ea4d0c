# The multivariate normal through the lower Cholesky factor of its
# covariance, dqm_mnorm_chol, and the LKJ covariance factor
# qm_lkj_cov_cholesky: in R and through rjags, against direct computations.

# The log density the slow way: the covariance itself, its determinant and
# a solve.
direct_log_density <- function(x, mu, L) {
  S <- L %*% t(L)
  d <- x - mu
  -0.5 * (length(x) * log(2 * pi) + as.numeric(determinant(S)$modulus) + sum(d * solve(S, d)))
}

random_factor <- function(K) {
  A <- matrix(stats::rnorm(K * K), K, K)
  t(chol(crossprod(A) + diag(K)))
}

test_that("log densities agree with the covariance's determinant and solve, in R and in JAGS", {
  set.seed(11)
  N <- 4
  for (K in 1:10) {
    L <- random_factor(K)
    y <- matrix(stats::rnorm(N * K, sd = 2), N, K)
    mu <- stats::rnorm(K)
    M <- matrix(stats::rnorm(N * K), N, K)
    shared <- vapply(1:N, function(i) direct_log_density(y[i, ], mu, L), 0)
    per_row <- vapply(1:N, function(i) direct_log_density(y[i, ], M[i, ], L), 0)
    label <- sprintf("K = %d", K)
    expect_equal(dqm_mnorm_chol(y, mu, L, log = TRUE), shared, tolerance = 1e-12, label = label)
    expect_equal(dqm_mnorm_chol(y, M, L, log = TRUE), per_row, tolerance = 1e-12, label = label)
    expect_equal(dqm_mnorm_chol(y[2, ], mu, L), exp(shared[2]), tolerance = 1e-12, label = label)
    model <- compile_model("model {
      for (i in 1:N) { row[i] <- logdensity.qm_mnorm_chol(y[i, 1:K], mu[1:K], L[1:K, 1:K]) }
      rows <- logdensity.qm_mnorm_chol(y[1:N, 1:K], M[1:N, 1:K], L[1:K, 1:K])
    }", list(y = y, mu = mu, M = M, L = L, N = N, K = K))
    s <- rjags::jags.samples(model, c("row", "rows"), n.iter = 1, progress.bar = "none")
    expect_equal(as.vector(s$row), shared, tolerance = 1e-12, label = label)
    expect_equal(as.vector(s$rows), sum(per_row), tolerance = 1e-12, label = label)
  }
})

test_that("a missing value makes its row's density missing, and nothing else", {
  L <- diag(2)
  y <- rbind(c(0, 0), c(NA, 1), c(NaN, 1))
  d <- dqm_mnorm_chol(y, c(0, 0), L, log = TRUE)
  expect_equal(d[1], -log(2 * pi))
  expect_identical(d[2], NA_real_)
  expect_true(is.nan(d[3]))
  expect_identical(dqm_mnorm_chol(matrix(0, 0, 2), c(0, 0), L), numeric(0))
})

test_that("invalid arguments are refused with messages that say what is wrong", {
  L <- matrix(c(1, 0.5, 0, 1), 2)
  cases <- list(
    list(quote(dqm_mnorm_chol(c(0, 0), c(0, 0), t(L))), "'L' must be lower triangular"),
    list(quote(dqm_mnorm_chol(c(0, 0), c(0, 0), matrix(c(1, 0.5, 0, 0), 2))),
         "'L' must have a positive diagonal."),
    list(quote(dqm_mnorm_chol(c(0, 0), c(0, 0), matrix(c(1, NA, 0, 1), 2))),
         "'L' values must be finite."),
    list(quote(dqm_mnorm_chol(c(0, 0), c(0, 0), c(1, 0, 0, 1))), "'L' must be a square matrix."),
    list(quote(dqm_mnorm_chol(c(0, 0, 0), c(0, 0), L)), "'x' must have K columns"),
    list(quote(dqm_mnorm_chol(matrix(0, 3, 2), matrix(0, 2, 2), L)), "'mu' must have K elements"),
    list(quote(dqm_mnorm_chol(c(0, 0), c(0, NA), L)), "'mu' values must be finite."),
    list(quote(dqm_mnorm_chol("0", c(0, 0), L)), "'x' must be numeric."),
    list(quote(rqm_mnorm_chol(-1, c(0, 0), L)), "'n' must be non-negative."),
    list(quote(rqm_mnorm_chol(3, c(0, 0), t(L))), "'L' must be lower triangular"),
    list(quote(qm_lkj_cov_cholesky(0.5, c(1, -1))), "'sigma' must hold at least 2 positive"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)

  # In JAGS: dimensions when the model is compiled, a factor that is not
  # lower triangular when it is first used, a zero diagonal as JAGS's own
  # "Invalid parent values".
  jags_error <- function(likelihood, L, mu = c(0, 0)) {
    tryCatch({
      suppressWarnings(  # data the model leaves unused
        compile_model(paste("model {", likelihood, "}"), list(y = matrix(0, 3, 2), L = L, mu = mu)))
      ""
    }, error = function(e) conditionMessage(e))
  }
  expect_match(jags_error("y[1:3, 1:2] ~ dqm_mnorm_chol(mu, L)", L, mu = c(0, 0, 0)),
               "'mu' must be a vector of K values", fixed = TRUE)
  expect_match(jags_error("for (i in 1:3) { y[i, 1:2] ~ dqm_mnorm_chol(mu, L[1:2, 1]) }", L),
               "'L' must be a square K x K matrix", fixed = TRUE)
  expect_match(jags_error("for (i in 1:3) { y[i, 1:2] ~ dqm_mnorm_chol(mu, L) }", t(L)),
               "'L' must be lower triangular", fixed = TRUE)
  expect_match(jags_error("for (i in 1:3) { y[i, 1:2] ~ dqm_mnorm_chol(mu, L) }",
                          matrix(c(1, 0.5, 0, 0), 2)), "Invalid parent values", fixed = TRUE)
  expect_match(jags_error("u ~ dqm_lkj_cpc(c(1, 1))
    C[1:2, 1:2] <- qm_lkj_cov_cholesky(u, c(1, 1))", L), "Non-conforming|Invalid|dimension")
})

test_that("the LKJ covariance factor is diag(sigma) times the correlation's lower factor", {
  u <- c(0.8, 0.3, 0.6, 0.45, 0.7, 0.2)
  sigma <- c(0.5, 2, 1, 3)
  expected <- diag(sigma) %*% t(chol(corr_from_u(u, 4)))
  expect_equal(qm_lkj_cov_cholesky(u, sigma), expected, tolerance = 1e-14)
  model <- compile_model("model { C[1:4, 1:4] <- qm_lkj_cov_cholesky(u, sigma) }",
                         list(u = u, sigma = sigma))
  C <- rjags::jags.samples(model, "C", n.iter = 1, progress.bar = "none")$C
  expect_equal(matrix(C, 4, 4), expected, tolerance = 1e-14)
})

test_that("random draws have the mean and covariance of the law, in R and as JAGS's prior draws", {
  set.seed(5)
  n <- 20000
  mu <- c(1, -2, 0.5)
  L <- qm_lkj_cov_cholesky(c(0.8, 0.3, 0.6), c(1, 2, 0.5))
  S <- L %*% t(L)
  model <- compile_model("model { for (i in 1:n) { x[i, 1:3] ~ dqm_mnorm_chol(mu, L) } }",
                         list(n = n, mu = mu, L = L))
  draws <- list(R = rqm_mnorm_chol(n, mu, L),
                JAGS = rjags::jags.samples(model, "x", n.iter = 1, progress.bar = "none")$x[, , 1, 1])
  for (source in names(draws)) {
    x <- draws[[source]]
    expect_identical(unname(dim(x)), c(as.integer(n), 3L))
    expect_lt(max(abs(colMeans(x) - mu) / sqrt(diag(S) / n)), 4, label = source)
    # The standard error of a sample covariance of normal draws.
    se <- sqrt((outer(diag(S), diag(S)) + S^2) / n)
    expect_lt(max(abs(stats::cov(x) - S) / se), 4, label = source)
  }
  # A mean per row moves each row by its own mean.
  M <- rbind(c(0, 0, 0), c(100, 200, 300))
  expect_equal(rqm_mnorm_chol(2, M, diag(3) * 1e-9), M, tolerance = 1e-6)
})

test_that("correlations and scales of a small model match importance sampling from the prior", {
  # K = 3 with a known mean, LKJ(1.5) and half-normal scales of sd 1; six
  # rows of data keep the posterior wide enough for the prior to carry it.
  K <- 3
  mu <- c(0.5, -0.5, 0)
  y <- rbind(c(1.2, -0.1, 0.4), c(0.3, -1.2, -0.8), c(1.4, 0.4, 0.9),
             c(-0.2, -0.9, -0.3), c(0.9, -0.2, 1.1), c(0.1, -1.4, -0.2))
  alpha <- lkj_alpha(K, 1.5)

  set.seed(3)
  draws <- 2e5
  u <- matrix(stats::rbeta(draws * 3, alpha, alpha), draws, 3, byrow = TRUE)
  sigma <- matrix(abs(stats::rnorm(draws * K)), draws, K)
  log_w <- vapply(seq_len(draws), function(d) {
    S <- diag(sigma[d, ]) %*% corr_from_u(u[d, ], K) %*% diag(sigma[d, ])
    r <- sweep(y, 2, mu)
    -0.5 * (nrow(y) * as.numeric(determinant(S)$modulus) + sum(r * t(solve(S, t(r)))))
  }, 0)
  w <- exp(log_w - max(log_w))
  w <- w / sum(w)
  # Correlations R[2,1] = z21, R[3,1] = z31 and R[3,2], and the scales.
  z <- 2 * u - 1
  quantities <- cbind(r21 = z[, 1], r31 = z[, 2],
                      r32 = z[, 1] * z[, 2] + z[, 3] * sqrt((1 - z[, 1]^2) * (1 - z[, 2]^2)),
                      sigma)
  reference <- colSums(w * quantities)
  reference_se <- sqrt(colSums(w^2 * sweep(quantities, 2, reference)^2))

  # The partial correlations and the scales in one declared block, as the
  # help pages write it: a marker on u[1] puts all of u in the block. The
  # gradient move takes it; with its factory off, the factor slice.
  text <- "model {
    u ~ dqm_lkj_cpc(alpha)
    for (k in 1:3) {
      sigma[k] ~ dnorm(0, 1) T(0, )
      zero_sigma[k] ~ dqm_block(sigma[k], 1)
    }
    zero_u ~ dqm_block(u[1], 1)
    L[1:3, 1:3] <- qm_lkj_cov_cholesky(u, sigma)
    for (i in 1:6) { y[i, 1:3] ~ dqm_mnorm_chol(mu, L) }
    R[1:3, 1:3] <- qm_lkj_corr(u, 3)
  }"
  data <- list(alpha = alpha, mu = mu, y = y, zero_sigma = rep(0, 3), zero_u = 0)
  gradient <- "Quenmark::GradientBlock"
  for (sampler in c(gradient, "Quenmark::FactorSlice")) {
    if (sampler != gradient) rjags::set.factory(gradient, "sampler", FALSE)
    model <- compile_model(text, data, n.chains = 2, n.adapt = 500)
    rjags::set.factory(gradient, "sampler", TRUE)
    expect_identical(unname(sampler_names(model)), sampler)
    update(model, 500, progress.bar = "none")
    samples <- rjags::coda.samples(model, c("R", "sigma"), n.iter = 4000, progress.bar = "none")
    chains <- as.matrix(samples)[, c("R[2,1]", "R[3,1]", "R[3,2]", "sigma[1]", "sigma[2]", "sigma[3]")]
    mcse <- apply(chains, 2, stats::sd) / sqrt(coda::effectiveSize(samples[, colnames(chains)]))
    z_scores <- (colMeans(chains) - reference) / sqrt(mcse^2 + reference_se^2)
    expect_lt(max(abs(z_scores)), 4, label = sampler)
  }
})
