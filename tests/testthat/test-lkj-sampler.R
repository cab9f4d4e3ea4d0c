# The module's own sampler for dqm_lkj_cpc nodes, "Quenmark::FactorSlice",
# end to end through rjags: which nodes it takes, that a user's first
# multivariate normal model runs, and that it samples the right laws.

factor_slice <- "Quenmark::FactorSlice"

# A multivariate normal model as a user first writes it: an LKJ prior on the
# correlation matrix, a scale per column, and the covariance built from both.
mvn_model <- function(likelihood) paste0("model {
  u[1:m] ~ dqm_lkj_cpc(alpha[1:m])
  R[1:K, 1:K] <- qm_lkj_corr(u, K)
  for (k in 1:K) {
    mu[k] ~ dnorm(0, 0.01)
    sigma[k] ~ dunif(0, 10)
  }
  for (j in 1:K) { for (k in 1:K) { Sigma[j, k] <- sigma[j] * sigma[k] * R[j, k] } }
  ", likelihood, "
}")
covariance_likelihood <- "for (i in 1:n) { y[i, 1:K] ~ dmnorm.vcov(mu, Sigma) }"
precision_likelihood <- "Omega[1:K, 1:K] <- inverse(Sigma)
  for (i in 1:n) { y[i, 1:K] ~ dmnorm(mu, Omega) }"

test_that("each LKJ node gets a factor slice sampler unless a block claims it or a gate marks it", {
  model <- compile_model("model {
    u ~ dqm_lkj_cpc(1)            # K = 2: a single partial correlation
    yu ~ dnorm(u, 1)
    v[1:3] ~ dqm_lkj_cpc(a3)
    w[1:3] ~ dqm_lkj_cpc(a3)
    zv ~ dqm_block(v[1], 2)       # a marker on an element puts the whole node in
    zw ~ dqm_block(w[2], 2)       # the block: v and w are drawn together
    x[1:3] ~ dqm_lkj_cpc(a3)
    zx1 ~ dqm_block(x[1], 4)      # two markers on one node declare nothing
    zx2 ~ dqm_block(x[2], 4)
    b ~ dqm_lkj_cpc(1)            # claimed by a declared block
    s ~ dlogis(0, 1)              # not normal: the block has no part drawn exactly
    zb ~ dqm_block(b, 7)
    zs ~ dqm_block(s, 7)
    yb ~ dnorm(b + s, 1)
    g ~ dqm_lkj_cpc(1)            # gated, and so never in a block either
    t ~ dnorm(0, 1)
    on ~ dbern(1)
    zg ~ dqm_gate(g, on)
    zgb ~ dqm_block(g, 3)
    zt ~ dqm_block(t, 3)
    yg ~ dnorm(g * on + t, 1)
  }", list(a3 = lkj_alpha(3, 1), yu = 0.5, zv = 0, zw = 0, zx1 = 0, zx2 = 0, zb = 0, zs = 0, yb = 1,
           zg = 0, zgb = 0, zt = 0, yg = 0.3), n.chains = 2)
  samplers <- sampler_names(model)
  # The order of a block's members in the listing is the engine's business.
  names(samplers) <- vapply(strsplit(names(samplers), ",", fixed = TRUE),
                            function(members) paste(sort(members), collapse = ","), "")
  # g and its activity are drawn together, by a joint move (the LKJ slab is
  # not one the exact path integrates).
  expect_setequal(names(samplers), c("u", "v,w", "x", "b,s", "g,on", "t"))
  expect_identical(unname(samplers[c("u", "x")]), rep(factor_slice, 2))
  # Declared blocks with LKJ members get the gradient move.
  expect_identical(unname(samplers[c("v,w", "b,s")]), rep("Quenmark::GradientBlock", 2))
  expect_identical(samplers[["g,on"]], "Quenmark::GateJointMove")
  # Block 3 has one member left once g is out, and a block of one is not built.
  expect_false(samplers[["t"]] == factor_slice)
})

test_that("multivariate normal models with an LKJ prior never stop", {
  # With this sampler switched off (rjags::set.factory), JAGS's base::MSlicer
  # takes u and stops 11 of these 20 runs at K = 3 and all 20 at K = 5 with
  # "Cannot invert matrix: not positive definite".
  cases <- list(
    list(K = 3, likelihood = covariance_likelihood),
    list(K = 5, likelihood = precision_likelihood)
  )
  n <- 20
  for (case in cases) {
    K <- case$K
    m <- K * (K - 1) / 2
    alpha <- lkj_alpha(K, 1)
    for (seed in 1:20) {
      label <- sprintf("K = %d, seed %d", K, seed)
      set.seed(seed)
      # A fresh correlation matrix from the prior and fresh data for every seed.
      L <- lkj_cholesky(stats::rbeta(m, alpha, alpha), K)
      y <- matrix(stats::rnorm(n * K), n, K) %*% t(L) %*% diag(seq(0.5, 2, length.out = K))
      outcome <- tryCatch({
        model <- compile_model(mvn_model(case$likelihood),
                               list(y = y, n = n, K = K, m = m, alpha = alpha),
                               n.adapt = 100, seed = seed)
        list(sampler = sampler_names(model)[["u"]], u = draws_of(model, "u", 200))
      }, error = function(e) conditionMessage(e))
      if (is.character(outcome)) {
        fail(paste0(label, " stopped: ", outcome))
        next
      }
      expect_identical(outcome$sampler, factor_slice, label = label)
      expect_length(outcome$u, 200 * m)
      expect_true(all(outcome$u > 0 & outcome$u < 1), label = label)
    }
  }
})

test_that("on the prior alone every correlation has the LKJ(eta) marginal", {
  K <- 4
  eta <- 2
  # Without a stochastic child u would be drawn from its prior, not sampled;
  # a marker is a point mass observed where it sits, so the law stays LKJ(eta).
  model <- compile_model("model {
    u[1:m] ~ dqm_lkj_cpc(alpha[1:m])
    zero ~ dqm_block(u[1], 1)
    R[1:K, 1:K] <- qm_lkj_corr(u, K)
  }", list(alpha = lkj_alpha(K, eta), K = K, m = K * (K - 1) / 2, zero = 0),
  n.chains = 2, n.adapt = 500, seed = 17)
  expect_identical(sampler_names(model), c(u = factor_slice))
  # Unthinned, the lag-1 autocorrelation is about 0.1 and lag 2 is at noise
  # level, so every tenth draw is as good as independent for the KS test.
  R <- rjags::jags.samples(model, "R", n.iter = 20000, thin = 10, progress.bar = "none")$R
  # One method per chain, each moving on its own.
  expect_false(isTRUE(all.equal(R[2, 1, , 1], R[2, 1, , 2])))
  shape <- eta - 1 + K / 2
  for (i in 2:K) for (j in 1:(i - 1)) {
    x <- (as.vector(R[i, j, , ]) + 1) / 2
    expect_true(all(x > 0 & x < 1), label = sprintf("R[%d, %d] inside (-1, 1)", i, j))
    # Fixed seed; for a correct sampler the six tests together raise a false
    # alarm with probability at most 6e-3.
    expect_gt(suppressWarnings(stats::ks.test(x, "pbeta", shape, shape))$p.value, 1e-3,
              label = sprintf("R[%d, %d]", i, j))
    # A sampler that drops the Jacobian of the logit map draws u[t] from
    # Beta(alpha[t] - 1, alpha[t] - 1), which is LKJ(eta - 1): every correlation
    # is then Beta(shape - 1, shape - 1). Against 4000 such draws this test
    # gave p < 1e-7 in each of 2000 simulations, so the same threshold rejects it.
    expect_lt(suppressWarnings(stats::ks.test(x, "pbeta", shape - 1, shape - 1))$p.value, 1e-3,
              label = sprintf("R[%d, %d] against LKJ(eta - 1)", i, j))
  }
})

test_that("with 300 rows the posterior correlations sit at the sample correlations", {
  truth <- matrix(c(1, 0.6, -0.3,
                    0.6, 1, 0.2,
                    -0.3, 0.2, 1), 3)
  n <- 300
  set.seed(23)
  y <- matrix(stats::rnorm(n * 3), n, 3) %*% chol(truth) %*% diag(c(1, 2, 0.5))
  y <- sweep(y, 2, c(1, -1, 0), "+")
  model <- compile_model(mvn_model(precision_likelihood),
                         list(y = y, n = n, K = 3, m = 3, alpha = lkj_alpha(3, 1)),
                         n.adapt = 200, seed = 29)
  expect_identical(sampler_names(model)[["u"]], factor_slice)
  update(model, 100, progress.bar = "none")
  R <- rjags::jags.samples(model, "R", n.iter = 600, progress.bar = "none")$R
  sample_r <- stats::cor(y)
  for (pair in list(c(2, 1), c(3, 1), c(3, 2))) {
    r <- R[pair[1], pair[2], , 1]
    rho <- sample_r[pair[1], pair[2]]
    label <- sprintf("R[%d, %d]", pair[1], pair[2])
    # The posterior sd is near (1 - rho^2) / sqrt(n), at most 0.058 here, and
    # 600 draws give an effective size of 200 or more: the Monte Carlo error
    # of the mean is below 0.005. The flat LKJ(1) prior and the skew of the
    # posterior move its mean from the sample correlation by O(1 / n), under
    # 0.01. 0.025 covers both with room; a sampler that mixed up the layout
    # of u or stuck in one place would be off by tenths.
    expect_lt(abs(mean(r) - rho), 0.025, label = label)
    # The spread tells a sampler that explores the posterior from one that
    # creeps, or one that wanders beyond it.
    expect_gt(stats::sd(r) / ((1 - rho^2) / sqrt(n)), 0.75, label = label)
    expect_lt(stats::sd(r) / ((1 - rho^2) / sqrt(n)), 1.33, label = label)
  }
})
