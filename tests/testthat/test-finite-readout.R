# The finite readout: the module's finite sampler and the records it keeps,
# end to end through rjags and finite_readout().

finite <- "Quenmark::Finite"
refusal <- "A Quenmark finite readout requires a complete value trace after adaptation"

# Position of a sampler factory in JAGS's list, as rjags shows it.
factory_position <- function(name) {
  factories <- rjags::list.factories("sampler")
  which(factories$factory == name)
}

expect_finite_before_base <- function() {
  ours <- factory_position(finite)
  base <- factory_position("base::Finite")
  expect_length(ours, 1L)
  expect_length(base, 1L)
  expect_identical(ours + 1L, base)
}

# Log of a discrete distribution given by log weights, normalised in R.
normalised_log <- function(log_weight) {
  top <- max(log_weight)
  log_weight - top - log(sum(exp(log_weight - top)))
}

# Every element within a relative distance of the expected one.
expect_relative <- function(actual, expected, tolerance = 1e-12) {
  expect_identical(length(actual), length(expected))
  expect_lt(max(abs(as.vector(actual) - expected) / abs(expected)), tolerance)
}

# Every element within an absolute distance: on the log scale, this is a
# relative distance of the probabilities.
expect_absolute <- function(actual, expected, tolerance = 1e-12) {
  expect_identical(length(actual), length(expected))
  expect_lt(max(abs(as.vector(actual) - expected)), tolerance)
}

# A four-category dcat target and a dbern target with a witness; the dcat
# target is read by two tags.
mixed_model <- "
  model {
    k ~ dcat(p)
    for (i in 1:3) { y[i] ~ dnorm(mu[k], 1) }
    b ~ dbern(0.3)
    sigma ~ dunif(0, 5)
    for (i in 1:3) { v[i] ~ dnorm(2 * b, 1 / sigma^2) }
    Quenmark_finite_1 <- qm_finite_tag(k)
    Quenmark_finite_7 <- qm_finite_tag(k)
    Quenmark_finite_01 <- qm_finite_witness_tag(b, sigma)
  }"
mixed_data <- list(p = c(0.2, 0.3, 0.1, 0.4), mu = c(-1, 0, 1, 2), y = c(0.5, 1.2, -0.3),
                   v = c(1.6, 2.3, 0.4))

test_that("loading the module puts its finite sampler right before base::Finite", {
  on.exit(load_quenmark_module(), add = TRUE)
  load_quenmark_module()
  expect_finite_before_base()

  suppressMessages(rjags::unload.module("Quenmark"))
  expect_length(factory_position(finite), 0L)
  load_quenmark_module()
  expect_finite_before_base()

  # Loaded by rjags alone, the module's factories go to the front of the
  # list, where the finite sampler stands aside for base::Finite.
  suppressMessages(rjags::unload.module("Quenmark"))
  rjags::load.module("Quenmark", path = Quenmark:::quenmark_library_dir(), quiet = TRUE)
  expect_lt(factory_position(finite) + 1L, factory_position("base::Finite"))
  model <- compile_model("
    model {
      k ~ dcat(p)
      y ~ dnorm(mu[k], 1)
      Quenmark_finite_1 <- qm_finite_tag(k)
    }", list(p = c(0.5, 0.5), mu = c(0, 1), y = 0.3))
  expect_identical(sampler_names(model), c(k = "base::Finite"))
  expect_error(finite_readout(model, 1, 5),
               paste("no finite readout for 'Quenmark_finite_1': the module's finite sampler",
                     "does not stand right before 'base::Finite'"), fixed = TRUE)
  # Put in place only after the model was compiled, it is too late for it.
  load_quenmark_module()
  expect_error(finite_readout(model, 1, 5),
               "JAGS gave its target 'k' to 'base::Finite': the module's finite sampler did not",
               fixed = TRUE)

  # Preparing twice moves nothing.
  load_quenmark_module()
  load_quenmark_module()
  expect_finite_before_base()
  expect_identical(sum(rjags::list.factories("sampler")$factory == finite), 1L)
})

test_that("tagged dcat and dbern nodes get the finite sampler, untagged ones do not", {
  model <- compile_model("
    model {
      k ~ dcat(p)
      b ~ dbern(0.4)
      k_plain ~ dcat(p)
      b_plain ~ dbern(0.4)
      y ~ dnorm(mu[k] + mu[k_plain], 1)
      z ~ dnorm(b + b_plain, 1)
      Quenmark_finite_1 <- qm_finite_tag(k)
      Quenmark_finite_2 <- qm_finite_tag(b)
    }", list(p = c(0.2, 0.5, 0.3), mu = c(-1, 0, 1), y = 0.4, z = 1.3))
  samplers <- sampler_names(model)
  expect_setequal(names(samplers), c("k", "b", "k_plain", "b_plain"))
  expect_identical(unname(samplers[c("k", "b")]), c(finite, finite))
  expect_identical(unname(samplers[c("k_plain", "b_plain")]), c("base::Finite", "base::Finite"))
})

test_that("with base::Finite switched off no finite sampler is made", {
  on.exit(rjags::set.factory("base::Finite", "sampler", TRUE), add = TRUE)
  rjags::set.factory("base::Finite", "sampler", FALSE)
  model <- compile_model(mixed_model, mixed_data, n.chains = 2, n.adapt = 100)
  samplers <- sampler_names(model)
  expect_false(any(samplers == finite))

  records <- rjags::jags.samples(model, "Quenmark_finite_readout_1", n.iter = 4,
                                 progress.bar = "none")$Quenmark_finite_readout_1
  expect_identical(unname(dim(records)), c(1L, 4L, 2L))
  expect_true(all(records == -1))

  # The model runs all the same before the error.
  before <- model$iter()
  expect_error(finite_readout(model, "01", 3),
               paste("no finite readout for 'Quenmark_finite_01': 'base::Finite' is switched",
                     "off, and the module's finite sampler works only right before it."),
               fixed = TRUE)
  expect_equal(model$iter(), before + 3)

  # Switched back on, the factory is still in place for the next model.
  rjags::set.factory("base::Finite", "sampler", TRUE)
  expect_finite_before_base()
  model <- compile_model(mixed_model, mixed_data, n.adapt = 100)
  expect_identical(unname(sampler_names(model)[c("k", "b")]), c(finite, finite))
})

test_that("an unowned readout gives the reason that applies", {
  unowned <- function(tag, reason) paste0("no finite readout for '", tag, "': ", reason)
  forward <- function(target) {
    paste0("its target '", target, "' has no observed descendant, so JAGS 4.3.1 draws it ",
           "forward from its prior and no sampler updates it.")
  }
  data <- list(p = c(0.2, 0.5, 0.3), mu = c(-1, 0, 1), y = 0.4)
  # Each model reads k through Quenmark_finite_1 unless it says otherwise.
  cases <- list(
    list("k ~ dcat(p)
          y ~ dnorm(0, 1)
          Quenmark_finite_1 <- qm_finite_tag(k)",
         forward("k")),
    list("for (j in 1:2) { g[j] ~ dbern(0.4) }
          y ~ dnorm(g[1], 1)
          Quenmark_finite_1 <- qm_finite_tag(g[2])",
         forward("g[2]")),
    list("k ~ dcat(p)
          sigma ~ dunif(0, 5)
          y ~ dnorm(mu[k], 1)
          Quenmark_finite_1 <- qm_finite_witness_tag(k, sigma)",
         paste("its witness 'sigma' has no observed descendant, so it lies outside the graph",
               "that JAGS samples.")),
    list("k ~ dnorm(0, 1)
          y ~ dnorm(k, 1)
          Quenmark_finite_1 <- qm_finite_tag(k)",
         "its target 'k' follows dnorm; only a dcat or dbern node is read."),
    list("k0 ~ dcat(p)
          k <- k0 + 0
          y ~ dnorm(mu[k], 1)
          Quenmark_finite_1 <- qm_finite_tag(k)",
         "its target 'k' is a logical node, not a dcat or dbern stochastic node."),
    list("y ~ dnorm(mu[k], 1)
          Quenmark_finite_1 <- qm_finite_tag(k)",
         "its target 'k' is data, not a dcat or dbern stochastic node.", list(k = 2)),
    list("y ~ dnorm(mu[k[2]], 1)
          Quenmark_finite_1 <- qm_finite_tag(k[2])",
         "its target 'k[2]' is data, not a dcat or dbern stochastic node.",
         list(k = c(1, 3))),
    list("k ~ dcat(p)
          b ~ dbern(0.5)
          y ~ dnorm(mu[k] + b, 1)
          Quenmark_finite_1 <- qm_finite_tag(k)",
         "its target 'k' is observed, and only a node that JAGS samples is read.", list(k = 2)),
    list("k ~ dcat(p)
          y ~ dnorm(mu[k], 1)
          Quenmark_finite_1 <- qm_finite_tag(k)
          shifted <- Quenmark_finite_1 + 1",
         "nothing in the model may depend on a tag, but 'shifted' does."),
    list("k ~ dcat(p)
          y ~ dnorm(mu[k] + Quenmark_finite_1, 1)
          Quenmark_finite_1 <- qm_finite_tag(k)",
         "nothing in the model may depend on a tag, but 'y' does."),
    list("k ~ dcat(p)
          sigma ~ dunif(0, 5)
          w <- 2 * sigma
          y ~ dnorm(mu[k], 1 / sigma^2)
          Quenmark_finite_1 <- qm_finite_witness_tag(k, w)",
         "its witness 'w' is not a stochastic node."),
    list("k ~ dcat(p)
          j ~ dcat(p)
          y ~ dnorm(mu[k] + j, 1)
          Quenmark_finite_1 <- qm_finite_witness_tag(k, j)",
         "its witness 'j' follows dcat; a witness must be continuous."))
  for (case in cases) {
    text <- paste("model {", case[[1]], "}")
    used <- c(data, case[3][[1]])
    used <- used[vapply(names(used), function(v) grepl(paste0("\\b", v, "\\b"), text), TRUE)]
    model <- compile_model(text, used)
    expect_false(any(sampler_names(model) == finite), label = case[[2]])
    expect_error(finite_readout(model, 1, n.iter = 2), unowned("Quenmark_finite_1", case[[2]]),
                 fixed = TRUE)
    # The model has run all the same.
    expect_equal(model$iter(), 2)
  }

  # Tags that disagree on the witness each say so, one line per tag.
  model <- compile_model("
    model {
      k ~ dcat(p)
      s ~ dunif(0, 5)
      y ~ dnorm(mu[k], 1 / s^2)
      Quenmark_finite_1 <- qm_finite_witness_tag(k, s)
      Quenmark_finite_2 <- qm_finite_tag(k)
    }", data)
  split <- paste("the tags of its target 'k' name different witnesses ('Quenmark_finite_1':",
                 "'s'; 'Quenmark_finite_2': none); all tags of one target must name the same",
                 "witness, or none.")
  expect_error(finite_readout(model, n.iter = 2),
               paste0(unowned("Quenmark_finite_1", split), "\n",
                      unowned("Quenmark_finite_2", split)),
               fixed = TRUE)
})

test_that("a target taken by a sampler JAGS asks first is named with that sampler", {
  loaded <- tryCatch({
    rjags::load.module("mix", quiet = TRUE)
    TRUE
  }, error = function(e) FALSE)
  skip_if_not(loaded, "JAGS's mix module is not available")
  on.exit(suppressMessages(rjags::unload.module("mix")), add = TRUE)
  # mix::LDA stands before the finite samplers and takes every topic z.
  model <- compile_model("
    model {
      for (d in 1:2) {
        theta[d, 1:2] ~ ddirch(alpha)
        for (i in 1:3) {
          z[d, i] ~ dcat(theta[d, 1:2])
          w[d, i] ~ dcat(phi[z[d, i], 1:3])
        }
      }
      for (t in 1:2) { phi[t, 1:3] ~ ddirch(beta) }
      Quenmark_finite_1 <- qm_finite_tag(z[1, 2])
    }", list(alpha = c(1, 1), beta = c(1, 1, 1), w = matrix(c(1, 2, 3, 3, 2, 1), 2)))
  expect_error(finite_readout(model, 1, n.iter = 2),
               paste("no finite readout for 'Quenmark_finite_1': the sampler 'mix::LDA' took",
                     "its target 'z[1,2]' before the module's finite sampler was asked."),
               fixed = TRUE)
})

test_that("without the module loaded the error says so and nothing runs", {
  on.exit(load_quenmark_module(), add = TRUE)
  model <- compile_model(mixed_model, mixed_data)
  suppressMessages(rjags::unload.module("Quenmark"))
  expect_error(finite_readout(model, n.iter = 2),
               "the module 'Quenmark' is not loaded: load it with load_quenmark_module().",
               fixed = TRUE)
  expect_equal(model$iter(), 0)
  # Loaded again, the model's own finite samplers are read as before.
  load_quenmark_module()
  expect_length(finite_readout(model, n.iter = 2), 3L)
})

test_that("a fixed full conditional is recorded exactly and drawn from", {
  p <- c(0.1, 0.2, 0.3, 0.4)
  mu <- c(-0.5, 0, 0.5, 1)
  tau <- 2
  y <- c(0.3, -0.2, 0.8, 0.1, 0.6)
  model <- compile_model("
    model {
      k ~ dcat(p)
      for (i in 1:5) { y[i] ~ dnorm(mu[k], tau) }
      Quenmark_finite_1 <- qm_finite_tag(k)
    }", list(p = p, mu = mu, tau = tau, y = y), n.chains = 2, seed = 7)
  expect_identical(sampler_names(model), c(k = finite))
  # Everything but k is data: k's full conditional is the posterior.
  log_conditional <- normalised_log(log(p) + vapply(mu, function(m) {
    sum(stats::dnorm(y, m, 1 / sqrt(tau), log = TRUE))
  }, 0))
  conditional <- exp(log_conditional)

  n <- 2000
  samples <- rjags::jags.samples(model, c("Quenmark_finite_readout_1", "k"), n.iter = n,
                                 progress.bar = "none")
  records <- unclass(samples$Quenmark_finite_readout_1)
  expect_identical(unname(dim(records)), c(10L, as.integer(n), 2L))
  each <- n * 2
  expect_relative(t(matrix(records[1:4, , ], 4)), rep(conditional, each = each))
  expect_absolute(t(matrix(records[5:8, , ], 4)), rep(log_conditional, each = each))
  drawn <- records[9, , ]
  expect_true(all(records[10, , ] == 1))
  expect_true(all(drawn %in% 1:4))
  expect_identical(as.vector(drawn), as.vector(samples$k))

  # Fixed seed: the draws are independent draws of the conditional, which
  # this chi-square test rejects with a false-alarm rate of 0.001.
  counts <- table(factor(drawn, levels = 1:4))
  expect_gt(stats::chisq.test(counts, p = conditional)$p.value, 0.001)
})

test_that("a witness records the value of the node the conditional was taken at", {
  p <- c(0.25, 0.25, 0.3, 0.2)
  mu <- c(-1, 0, 1, 2)
  y <- c(0.5, 1.2, -0.3, 0.9)
  model <- compile_model("
    model {
      k ~ dcat(p)
      sigma ~ dunif(0, 5)
      for (i in 1:4) { y[i] ~ dnorm(mu[k], 1 / sigma^2) }
      Quenmark_finite_1 <- qm_finite_witness_tag(k, sigma)
    }", list(p = p, mu = mu, y = y), n.chains = 2, n.adapt = 100, seed = 3)
  samplers <- sampler_names(model)
  expect_identical(unname(samplers["k"]), finite)

  n <- 300
  samples <- rjags::jags.samples(model, c("Quenmark_finite_readout_1", "k", "sigma"),
                                 n.iter = n, progress.bar = "none")
  records <- unclass(samples$Quenmark_finite_readout_1)
  expect_identical(unname(dim(records)), c(11L, as.integer(n), 2L))
  witness <- records[11, , ]
  # The conditional of k given sigma, at every recorded witness value.
  log_expected <- vapply(as.vector(witness), function(s) {
    normalised_log(log(p) + vapply(mu, function(m) sum(stats::dnorm(y, m, s, log = TRUE)), 0))
  }, numeric(4))
  expect_relative(t(matrix(records[1:4, , ], 4)), as.vector(t(exp(log_expected))))
  expect_absolute(t(matrix(records[5:8, , ], 4)), as.vector(t(log_expected)))
  expect_identical(as.vector(records[9, , ]), as.vector(samples$k))

  # The witness is sigma as k's update found it: sigma of this iteration
  # when sigma's sampler runs first, of the previous one otherwise.
  sigma <- samples$sigma[1, , ]
  if (match("k", names(samplers)) < match("sigma", names(samplers))) {
    expect_identical(witness[-1, ], sigma[-n, ])
  } else {
    expect_identical(witness, sigma)
  }
  # The witness moves, so the conditional was not the same every time.
  expect_gt(length(unique(as.vector(witness))), n)
})

test_that("finite_readout() arranges the records by iteration, chain and value", {
  model <- compile_model(mixed_model, mixed_data, n.chains = 3, n.adapt = 100)
  readout <- finite_readout(model, n.iter = 20)
  expect_setequal(names(readout),
                  c("Quenmark_finite_1", "Quenmark_finite_7", "Quenmark_finite_01"))

  k <- readout$Quenmark_finite_1
  expect_identical(unname(dim(k$probability)), c(20L, 3L, 4L))
  expect_identical(dimnames(k$probability)$value, c("1", "2", "3", "4"))
  expect_identical(unname(dim(k$log_probability)), c(20L, 3L, 4L))
  expect_identical(dim(k$drawn), c(20L, 3L))
  expect_null(k$witness)
  expect_equal(apply(k$probability, c(1, 2), sum), matrix(1, 20, 3),
               tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(exp(k$log_probability), k$probability, tolerance = 1e-12)
  # Both tags of one target read the same updates.
  expect_identical(readout$Quenmark_finite_7, k)

  b <- readout$Quenmark_finite_01
  expect_identical(unname(dim(b$probability)), c(20L, 3L, 2L))
  expect_identical(dimnames(b$probability)$value, c("0", "1"))
  expect_identical(dim(b$drawn), c(20L, 3L))
  expect_identical(dim(b$witness), c(20L, 3L))
  expect_true(all(b$drawn %in% c(0, 1)))
  expect_true(all(b$witness > 0 & b$witness < 5))
  # A drawn value of probability 0 never occurs.
  chosen <- cbind(as.vector(row(b$drawn)), as.vector(col(b$drawn)), as.vector(b$drawn) + 1)
  expect_true(all(b$probability[chosen] > 0))
})

test_that("finite_readout() reads tags by number or digits, and thins", {
  model <- compile_model(mixed_model, mixed_data, n.chains = 2, n.adapt = 100)
  by_number <- finite_readout(model, 1, n.iter = 5)
  expect_identical(names(by_number), "Quenmark_finite_1")
  by_digits <- finite_readout(model, "1", n.iter = 5)
  expect_identical(names(by_digits), "Quenmark_finite_1")
  expect_identical(dimnames(by_digits[[1]]$probability)$value, c("1", "2", "3", "4"))

  # Leading zeros name another variable: "01" is the dbern target's tag.
  zero <- finite_readout(model, "01", n.iter = 5)
  expect_identical(names(zero), "Quenmark_finite_01")
  expect_identical(dimnames(zero[[1]]$probability)$value, c("0", "1"))
  expect_identical(names(finite_readout(model, c("01", "7"), n.iter = 2)),
                   c("Quenmark_finite_01", "Quenmark_finite_7"))

  before <- model$iter()
  thinned <- finite_readout(model, 1, n.iter = 12, thin = 4)
  expect_equal(model$iter(), before + 12)
  expect_identical(unname(dim(thinned[[1]]$probability)), c(3L, 2L, 4L))
  expect_identical(dim(thinned[[1]]$drawn), c(3L, 2L))
  # The records kept are those of the iterations kept.
  samples <- rjags::jags.samples(model, c("Quenmark_finite_readout_01", "b", "sigma"),
                                 n.iter = 40, thin = 5, progress.bar = "none")
  records <- samples$Quenmark_finite_readout_01
  expect_identical(unname(dim(records)), c(7L, 8L, 2L))
  expect_identical(as.vector(records[5, , ]), as.vector(samples$b))
})

test_that("finite_readout() stops on bad arguments before running the model", {
  model <- compile_model(mixed_model, mixed_data)
  no_tag <- "the model has no tag variable"
  bad_tags <- "'tags' must hold the digits of 'Quenmark_finite_<digits>' variables."
  bad_iter <- "'n.iter' must be a whole number of at least 1."
  bad_thin <- "'thin' must be a whole number from 1 to 'n.iter'."
  cases <- list(
    list(2, 10, 1, paste0(no_tag, " 'Quenmark_finite_2'.")),
    list("001", 10, 1, paste0(no_tag, " 'Quenmark_finite_001'.")),
    list(c(1, 3, 5), 10, 1, paste0(no_tag, " 'Quenmark_finite_3', 'Quenmark_finite_5'.")),
    list("x", 10, 1, bad_tags),
    list(-1, 10, 1, bad_tags),
    list(1.5, 10, 1, bad_tags),
    list(NA_character_, 10, 1, bad_tags),
    list(character(0), 10, 1, bad_tags),
    list(1, 0, 1, bad_iter),
    list(1, -3, 1, bad_iter),
    list(1, 2.5, 1, bad_iter),
    list(1, NA, 1, bad_iter),
    list(1, Inf, 1, bad_iter),
    list(1, "10", 1, bad_iter),
    list(1, c(10, 20), 1, bad_iter),
    list(1, 10, 0, bad_thin),
    list(1, 10, 1.5, bad_thin),
    list(1, 10, 11, bad_thin),
    list(1, 10, NA, bad_thin),
    list(1, 10, c(1, 2), bad_thin))
  for (case in cases) {
    expect_error(finite_readout(model, case[[1]], case[[2]], case[[3]]), case[[4]],
                 fixed = TRUE, label = deparse(case[1:3]))
  }
  expect_equal(model$iter(), 0)
  for (not_a_model in list(list(), NULL, "model")) {
    expect_error(finite_readout(not_a_model, 1, 10),
                 "'model' must be a model compiled by rjags::jags.model().", fixed = TRUE)
  }
  untagged <- compile_model("model { k ~ dcat(p) }", list(p = c(0.5, 0.5)))
  expect_error(finite_readout(untagged, n.iter = 10),
               "the model has no tag variables 'Quenmark_finite_<digits>'.", fixed = TRUE)
})

test_that("a variable named like a tag that is no single tag node is named in the error", {
  not_a_tag <- paste("'Quenmark_finite_2' must be a single node defined by qm_finite_tag()",
                     "or qm_finite_witness_tag().")
  model <- compile_model("
    model {
      k ~ dcat(p)
      y ~ dnorm(mu[k], 1)
      Quenmark_finite_1 <- qm_finite_tag(k)
      Quenmark_finite_2 <- k + 1
    }", list(p = c(0.5, 0.5), mu = c(0, 1), y = 0.5))
  # Alone, nothing runs: JAGS accepts no monitor at all.
  expect_error(finite_readout(model, 2, n.iter = 5), not_a_tag, fixed = TRUE)
  expect_equal(model$iter(), 0)
  # Among the default tags the good readout still comes back in no result:
  # the error names the variable at fault.
  expect_error(finite_readout(model, n.iter = 5), not_a_tag, fixed = TRUE)
})

test_that("rjags reads the records as a trace of D values per iteration", {
  model <- compile_model("
    model {
      k ~ dcat(p)
      b ~ dbern(0.4)
      c ~ dbern(0.6)
      sigma ~ dunif(0, 5)
      y ~ dnorm(mu[k] + b, 1 / sigma^2)
      z ~ dnorm(c, 1)
      Quenmark_finite_1 <- qm_finite_tag(k)
      Quenmark_finite_2 <- qm_finite_tag(c)
      Quenmark_finite_3 <- qm_finite_witness_tag(b, sigma)
    }", list(p = c(0.1, 0.2, 0.3, 0.4), mu = c(-1, 0, 1, 2), y = 0.7, z = 0.2),
    n.chains = 2, n.adapt = 100)
  monitors <- paste0("Quenmark_finite_readout_", 1:3)
  samples <- rjags::jags.samples(model, monitors, n.iter = 6, progress.bar = "none")
  for (case in list(list(1, 10L), list(2, 6L), list(3, 7L))) {
    records <- samples[[monitors[case[[1]]]]]
    expect_s3_class(records, "mcarray")
    expect_identical(unname(dim(records)), c(case[[2]], 6L, 2L), label = monitors[case[[1]]])
  }

  coda <- rjags::coda.samples(model, "Quenmark_finite_readout_1", n.iter = 3,
                              progress.bar = "none")
  expect_length(coda, 2L)
  expect_identical(colnames(coda[[1]]), paste0("Quenmark_finite_readout_1[", 1:10, "]"))
  expect_identical(dim(coda[[2]]), c(3L, 10L))

  # Only a complete trace is offered; rjags warns and drops the request.
  for (request in list(list("Quenmark_finite_readout_1[2]", "trace"),
                       list("Quenmark_finite_readout_3[1:3]", "trace"),
                       list("Quenmark_finite_readout_1", "mean"))) {
    expect_warning(
      refused <- rjags::jags.samples(model, c("k", request[[1]]), n.iter = 2,
                                     type = request[[2]], progress.bar = "none"),
      refusal, fixed = TRUE)
    expect_identical(names(refused), "k")
  }
})

test_that("the Rao-Blackwellised estimate agrees with the indicators and the posterior", {
  # k selects the prior mean of theta, and the data see only theta, so the
  # full conditional of k changes with theta; marginally ybar given k is
  # normal with variance 1 / tau0 + 1 / (n tau), which gives the posterior.
  p <- c(0.5, 0.3, 0.2)
  mu <- c(-2, 0, 2)
  tau0 <- 1
  y <- c(0.1, 0.9, 0.4, 0.6)
  exact <- exp(normalised_log(log(p) + stats::dnorm(mean(y), mu,
                                                    sqrt(1 / tau0 + 1 / length(y)), log = TRUE)))
  model <- compile_model("
    model {
      k ~ dcat(p)
      theta ~ dnorm(mu[k], tau0)
      for (i in 1:4) { y[i] ~ dnorm(theta, 1) }
      Quenmark_finite_1 <- qm_finite_witness_tag(k, theta)
    }", list(p = p, mu = mu, tau0 = tau0, y = y), n.chains = 2, n.adapt = 100, seed = 21)
  expect_identical(unname(sampler_names(model)["k"]), finite)
  update(model, 500, progress.bar = "none")
  readout <- finite_readout(model, 1, n.iter = 5000)[[1]]

  # Each record is the conditional of k given the witness theta.
  log_expected <- vapply(as.vector(readout$witness), function(theta) {
    normalised_log(log(p) + stats::dnorm(theta, mu, 1 / sqrt(tau0), log = TRUE))
  }, numeric(3))
  expect_relative(readout$probability, as.vector(t(exp(log_expected))))

  # Monte Carlo standard errors from the effective sample sizes of the
  # two chains. Fixed seed: four standard errors put the false-alarm rate of
  # the nine comparisons together below 0.001.
  standard_error <- function(series) {
    chains <- coda::mcmc.list(lapply(seq_len(ncol(series)), function(c) coda::mcmc(series[, c])))
    stats::sd(as.vector(series)) / sqrt(sum(coda::effectiveSize(chains)))
  }
  for (j in 1:3) {
    blackwell <- readout$probability[, , j]
    indicator <- (readout$drawn == j) + 0
    se_blackwell <- standard_error(blackwell)
    se_indicator <- standard_error(indicator)
    expect_lt(abs(mean(blackwell) - exact[j]), 4 * se_blackwell, label = paste("k =", j))
    expect_lt(abs(mean(indicator) - exact[j]), 4 * se_indicator, label = paste("k =", j))
    expect_lt(abs(mean(blackwell) - mean(indicator)), 4 * sqrt(se_blackwell^2 + se_indicator^2))
    # Averaging the conditional removes the draw's own noise.
    expect_lt(se_blackwell, se_indicator)
  }
})
