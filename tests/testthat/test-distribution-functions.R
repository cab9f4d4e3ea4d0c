# The exported d/p/q/r functions of the three priors as an R user meets
# them: recycling, attributes and missing values by R's own rules (checked
# against R's dnorm on the same shapes of input), defaults, invalid
# parameters, and the distributions themselves against independent forms.

# --- the functions and valid values for their numeric arguments ---------------

# Valid values of length `len` for each numeric argument, leading one first.
# Orders are whole numbers, given as integers to exercise the coercion.
spread <- function(value) function(len) value * (1 + 0.1 * ((seq_len(len) - 1) %% 4))
orders <- function(len) rep_len(c(1L, 2L, 3L), len)
values_x <- spread(0.7)
values_p <- spread(0.3)
invgamma_values <- list(spread(2.5), spread(1.5))
moment_values <- list(spread(0.2), spread(1.5), orders)
invmoment_values <- c(moment_values, list(spread(3)))

distribution_functions <- list(
  dqm_invgamma = list(dqm_invgamma, c(list(values_x), invgamma_values)),
  pqm_invgamma = list(pqm_invgamma, c(list(values_x), invgamma_values)),
  qqm_invgamma = list(qqm_invgamma, c(list(values_p), invgamma_values)),
  dqm_moment = list(dqm_moment, c(list(values_x), moment_values)),
  pqm_moment = list(pqm_moment, c(list(values_x), moment_values)),
  qqm_moment = list(qqm_moment, c(list(values_p), moment_values)),
  dqm_invmoment = list(dqm_invmoment, c(list(values_x), invmoment_values)),
  pqm_invmoment = list(pqm_invmoment, c(list(values_x), invmoment_values)),
  qqm_invmoment = list(qqm_invmoment, c(list(values_p), invmoment_values)))

# R's own result structure for the same arguments. dnorm takes three
# numeric arguments; nesting it, with the inner call standing for the
# trailing arguments, carries R's rule to four and five: the result is as
# long as the longest argument (empty when any is), NA in any argument
# beats NaN, and attributes come from the first argument of full length.
r_twin <- function(args) {
  switch(length(args),
         NULL, NULL,
         dnorm(args[[1]], args[[2]], args[[3]]),
         dnorm(args[[1]], args[[2]], dnorm(args[[3]], args[[4]])),
         dnorm(args[[1]], args[[2]], dnorm(args[[3]], args[[4]], args[[5]])))
}

# --- recycling and attributes --------------------------------------------------

# Shapes of argument, each made from a generator of valid values.
shapes <- list(
  scalar = function(g) g(1),
  plain = function(g) g(6),
  named = function(g) stats::setNames(g(6), letters[1:6]),
  matrix = function(g) matrix(g(6), 2, 3, dimnames = list(c("r1", "r2"), NULL)),
  short = function(g) stats::setNames(g(2), c("u", "v")),
  three = function(g) g(3),
  classed = function(g) structure(g(6), class = "qm_probe", note = "kept"),
  empty = function(g) structure(g(0), note = "dropped"))

# One row per case: the shape of each numeric argument, leading one first;
# functions with fewer arguments use the first ones.
recycling_cases <- list(
  c("scalar", "scalar", "scalar", "scalar", "scalar"),
  c("named", "scalar", "scalar", "scalar", "scalar"),
  c("scalar", "named", "scalar", "scalar", "scalar"),
  c("scalar", "short", "matrix", "scalar", "scalar"),
  c("plain", "named", "scalar", "matrix", "scalar"),
  c("matrix", "named", "plain", "scalar", "scalar"),
  c("three", "scalar", "short", "classed", "named"),
  c("scalar", "scalar", "three", "short", "matrix"),
  c("short", "three", "scalar", "scalar", "classed"),
  c("empty", "named", "scalar", "scalar", "scalar"),
  c("named", "scalar", "empty", "named", "scalar"),
  c("named", "scalar", "scalar", "scalar", "empty"))

test_that("arguments recycle to the longest, with R's lengths and attributes", {
  for (name in names(distribution_functions)) {
    f <- distribution_functions[[name]][[1]]
    generators <- distribution_functions[[name]][[2]]
    k <- length(generators)
    for (case in recycling_cases) {
      args <- Map(function(shape, g) shapes[[shape]](g), case[seq_len(k)], generators)
      names(args) <- NULL
      label <- paste(name, paste(case[seq_len(k)], collapse = ","))
      got <- do.call(f, args)
      want <- r_twin(args)
      expect_identical(attributes(got), attributes(want), label = label)
      expect_length(got, length(want))
      # Element i is the function at the arguments' elements recycled to i.
      plain <- lapply(args, as.vector)
      expected <- vapply(seq_along(got), function(i) {
        do.call(f, lapply(plain, function(a) a[(i - 1) %% length(a) + 1]))
      }, 0)
      expect_identical(as.vector(got), expected, label = label)
      expect_false(anyNA(got), label = label)
    }
  }
})

test_that("NA in any argument gives NA, NaN gives NaN, as in dnorm, without a warning", {
  for (name in names(distribution_functions)) {
    f <- distribution_functions[[name]][[1]]
    generators <- distribution_functions[[name]][[2]]
    k <- length(generators)
    for (j in seq_len(k)) {
      args <- lapply(generators, function(g) g(1))
      # Two arguments carry NA, NaN or a number in every combination.
      other <- j %% k + 1
      args[[j]] <- c(NA, NaN, args[[j]], NA, NaN, args[[j]], args[[j]])
      args[[other]] <- c(NaN, NA, NaN, args[[other]], args[[other]], NA, args[[other]])
      expect_silent(got <- do.call(f, args))
      want <- r_twin(args)
      label <- paste(name, "argument", j)
      expect_identical(is.na(got), is.na(want), label = label)
      expect_identical(is.nan(got), is.nan(want), label = label)
      expect_identical(is.na(got), c(rep(TRUE, 6), FALSE), label = label)
    }
  }
  # The same order of precedence as R's own: NA wins over NaN.
  expect_identical(dqm_invgamma(NaN, NA_real_), dgamma(NaN, NA_real_))
  expect_identical(dqm_invgamma(NA_real_, NaN), NA_real_)
  expect_identical(pqm_moment(1, NaN), NaN)
  expect_identical(qqm_invmoment(0.3, df = NA_integer_), NA_real_)
})

test_that("a zero-length argument gives a zero-length result", {
  expect_identical(dqm_invgamma(numeric(0), 2), numeric(0))
  expect_identical(pqm_moment(1, tau = numeric(0)), numeric(0))
  expect_identical(qqm_invmoment(c(a = 0.5), df = integer(0)), numeric(0))
  expect_identical(rqm_moment(numeric(0)), numeric(0))
  expect_identical(rqm_invgamma(0, 2), numeric(0))
})

# --- defaults -------------------------------------------------------------------

test_that("location 0, tau 1, order 1, df 1 and scale 1 are the defaults", {
  x <- c(-2, -0.4, 0.3, 1.7)
  p <- c(0.1, 0.5, 0.8)
  expect_identical(dqm_moment(x), dqm_moment(x, 0, 1, 1))
  expect_identical(pqm_moment(x, lower.tail = FALSE), pqm_moment(x, 0, 1, 1, FALSE))
  expect_identical(qqm_moment(p), qqm_moment(p, 0, 1, 1))
  expect_identical(dqm_invmoment(x), dqm_invmoment(x, 0, 1, 1, 1))
  expect_identical(pqm_invmoment(x), pqm_invmoment(x, 0, 1, 1, 1))
  expect_identical(qqm_invmoment(p, log.p = FALSE), qqm_invmoment(p, 0, 1, 1, 1))
  expect_identical(dqm_invgamma(abs(x), 2), dqm_invgamma(abs(x), 2, 1))
  expect_identical(pqm_invgamma(abs(x), 2), pqm_invgamma(abs(x), 2, 1))
  expect_identical(qqm_invgamma(p, 2), qqm_invgamma(p, 2, 1))
  # Order 1, tau 1 at location 0 is x^2 times the standard normal density.
  expect_equal(dqm_moment(x), x^2 * dnorm(x), tolerance = 1e-14)
  same_draws <- list(
    list(function() rqm_moment(5), function() rqm_moment(5, 0, 1, 1)),
    list(function() rqm_invmoment(5), function() rqm_invmoment(5, 0, 1, 1, 1)),
    list(function() rqm_invgamma(5, 3), function() rqm_invgamma(5, 3, 1)))
  for (pair in same_draws) {
    set.seed(2)
    a <- pair[[1]]()
    set.seed(2)
    expect_identical(a, pair[[2]]())
  }
  # As in dgamma, the shape has no default.
  expect_error(dqm_invgamma(1), "shape")
  expect_error(rqm_invgamma(1), "shape")
  expect_error(dgamma(1), "shape")
})

# --- invalid parameters ---------------------------------------------------------

families <- list(
  invgamma = list(
    d = dqm_invgamma, p = pqm_invgamma, q = qqm_invgamma, r = rqm_invgamma,
    valid = list(shape = 2, scale = 1),
    invalid = list(shape = -1, shape = 0, shape = Inf, scale = 0, scale = -2, scale = Inf)),
  moment = list(
    d = dqm_moment, p = pqm_moment, q = qqm_moment, r = rqm_moment,
    valid = list(location = 0, tau = 1, order = 2),
    invalid = list(location = Inf, location = -Inf, tau = 0, tau = -1, tau = Inf,
                   order = 0, order = 1.5, order = -1, order = Inf)),
  invmoment = list(
    d = dqm_invmoment, p = pqm_invmoment, q = qqm_invmoment, r = rqm_invmoment,
    valid = list(location = 0, tau = 1, order = 2, df = 3),
    invalid = list(location = Inf, tau = 0, tau = Inf, order = 0, order = 2.5,
                   df = 0, df = -1, df = Inf)))

test_that("invalid parameters give NaN with R's warning in d, p, q and r", {
  for (family in names(families)) {
    fam <- families[[family]]
    for (i in seq_along(fam$invalid)) {
      parameter <- names(fam$invalid)[i]
      # The first element is valid, the second not.
      params <- fam$valid
      params[[parameter]] <- c(params[[parameter]], fam$invalid[[i]])
      calls <- list(
        d = function() do.call(fam$d, c(list(c(0.5, 1.5)), params)),
        d_log = function() do.call(fam$d, c(list(c(0.5, 1.5)), params, list(log = TRUE))),
        p = function() do.call(fam$p, c(list(c(0.5, 1.5)), params)),
        p_upper_log = function() do.call(fam$p, c(list(c(0.5, 1.5)), params,
                                                   list(lower.tail = FALSE, log.p = TRUE))),
        q = function() do.call(fam$q, c(list(c(0.3, 0.7)), params)),
        r = function() do.call(fam$r, c(list(2), params)))
      for (call in names(calls)) {
        label <- paste(family, parameter, "=", fam$invalid[[i]], call)
        expect_warning(got <- calls[[call]](), "^NaNs produced$", label = label)
        expect_true(is.nan(got[2]), label = label)
        expect_false(is.na(got[1]), label = label)
      }
    }
  }
  # The density of invalid parameters is NaN on the log scale too, as in
  # dgamma, although the density at a point outside the support is 0.
  expect_identical(suppressWarnings(dgamma(-1, -1, log = TRUE)), NaN)
  expect_identical(suppressWarnings(dqm_invgamma(-1, -1, log = TRUE)), NaN)
  expect_identical(dqm_invgamma(-1, 2, log = TRUE), -Inf)
})

test_that("the warning comes once, names the user's call, and obeys options(warn)", {
  warnings <- list()
  result <- withCallingHandlers(dqm_invgamma(c(1, 2, 3), c(-1, 2, -3)), warning = function(w) {
    warnings[[length(warnings) + 1]] <<- w
    invokeRestart("muffleWarning")
  })
  expect_length(warnings, 1)
  expect_identical(conditionMessage(warnings[[1]]), "NaNs produced")
  expect_identical(conditionCall(warnings[[1]]), quote(dqm_invgamma(c(1, 2, 3), c(-1, 2, -3))))
  expect_identical(is.nan(result), c(TRUE, FALSE, TRUE))
  # The same text as R's own.
  expect_identical(tryCatch(dgamma(1, -1), warning = conditionMessage), "NaNs produced")
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(rqm_moment(3, order = 0.5), "NaNs produced")
  expect_error(qqm_moment(2), "NaNs produced")
  options(old)
  # R keeps on working after the long jump.
  expect_identical(dqm_moment(0), 0)
})

test_that("a NaN that is not produced from numbers raises no warning", {
  expect_silent(dqm_moment(c(NaN, NA, 1)))
  expect_silent(rqm_invgamma(2, c(NaN, NA)))
  # Probabilities outside [0, 1] are produced NaNs, as in qgamma.
  expect_warning(got <- qqm_invgamma(c(-0.1, 0.5, 1.1), 2), "NaNs produced")
  expect_identical(is.nan(got), is.nan(suppressWarnings(qgamma(c(-0.1, 0.5, 1.1), 2))))
  expect_warning(qqm_moment(0.1, log.p = TRUE), "NaNs produced")
})

# --- random generation ------------------------------------------------------------

test_that("n of length above 1 means its length, as in rnorm", {
  n <- c(a = 5, b = 1, c = 1)
  set.seed(4)
  draws <- rqm_moment(n)
  set.seed(4)
  expect_identical(draws, rqm_moment(3))
  expect_length(rnorm(n), 3)
  expect_null(attributes(draws))
  expect_length(rqm_invgamma(matrix(0, 2, 2), 2), 4)
  expect_length(rqm_invmoment(list(1, 2)), 2)
  # A single n keeps its meaning and its checks.
  expect_length(rqm_invgamma(2.9, 2), 2)
  expect_error(rqm_invgamma(-1, 2), "'n' must be non-negative.", fixed = TRUE)
  expect_error(rqm_invgamma(NA, 2), "'n' must be non-negative.", fixed = TRUE)
  expect_error(rqm_invgamma(NULL, 2), "'n' must be an integer scalar.", fixed = TRUE)
})

test_that("draw i takes the parameters recycled to i and R's uniforms in order", {
  shape <- c(1, 2.5, 7)
  scale <- c(0.5, 3)
  set.seed(8)
  draws <- rqm_invgamma(6, shape, scale)
  after <- .Random.seed
  set.seed(8)
  u <- runif(6)
  expect_identical(.Random.seed, after)
  expect_equal(draws, rep_len(scale, 6) / qgamma(u, rep_len(shape, 6)), tolerance = 1e-13)

  # Two uniforms per nonlocal draw: the first the distance, the second the side.
  location <- c(-1, 2)
  tau <- c(0.5, 1, 4)
  order <- c(1, 2, 3, 1, 2, 3)
  set.seed(9)
  draws <- rqm_moment(6, location, tau, order)
  after <- .Random.seed
  set.seed(9)
  u <- matrix(runif(12), 2)
  expect_identical(.Random.seed, after)
  side <- ifelse(u[2, ] < 0.5, -1, 1)
  expect_equal(draws, rep_len(location, 6) +
                 side * sqrt(2 * rep_len(tau, 6) * qgamma(u[1, ], order + 0.5)),
               tolerance = 1e-13)
  df <- c(1, 3, 5)
  set.seed(10)
  draws <- rqm_invmoment(6, location, tau, order, df)
  set.seed(10)
  u <- matrix(runif(12), 2)
  side <- ifelse(u[2, ] < 0.5, -1, 1)
  expect_equal(draws, rep_len(location, 6) + side * sqrt(rep_len(tau, 6)) *
                 qgamma(u[1, ], rep_len(df, 6) / (2 * order))^(-1 / (2 * order)),
               tolerance = 1e-13)
})

test_that("scalar-parameter draws are those of the scalar routines", {
  for (case in list(
    list(function() rqm_invgamma(50, 2.5, 1.5),
         function() .Call(Quenmark:::Quenmark_invgamma_r, 50, 2.5, 1.5)),
    list(function() rqm_moment(50, 1, 2, 3),
         function() .Call(Quenmark:::Quenmark_moment_r, 50, 1, 2, 3)),
    list(function() rqm_invmoment(50, 1, 2, 3, 0.5),
         function() .Call(Quenmark:::Quenmark_invmoment_r, 50, 1, 2, 3, 0.5)))) {
    set.seed(12)
    a <- case[[1]]()
    set.seed(12)
    expect_identical(a, case[[2]]())
  }
})

test_that("missing or invalid parameters of one draw leave the others' draws alone", {
  set.seed(6)
  clean <- rqm_moment(4, tau = c(1, 2, 3, 4))
  set.seed(6)
  mixed <- suppressWarnings(rqm_moment(4, tau = c(1, NA, -3, 4)))
  expect_identical(mixed[c(1, 4)], clean[c(1, 4)])
  expect_identical(is.na(mixed), c(FALSE, TRUE, TRUE, FALSE))
  expect_identical(is.nan(mixed), c(FALSE, FALSE, TRUE, FALSE))
})

test_that("a zero-length parameter gives NA draws with R's warning, as rnorm does", {
  r_message <- tryCatch(rnorm(3, numeric(0)), warning = conditionMessage)
  expect_warning(draws <- rqm_moment(3, tau = numeric(0)), r_message, fixed = TRUE)
  expect_identical(draws, suppressWarnings(rnorm(3, numeric(0))))
  expect_warning(draws <- rqm_invgamma(2, numeric(0)), r_message, fixed = TRUE)
  expect_identical(draws, c(NA_real_, NA_real_))
})

# --- the distributions themselves -------------------------------------------------

test_that("the inverse gamma agrees with the gamma law of scale / x in its body", {
  grid <- expand.grid(shape = c(0.5, 1, 2.5, 10, 40), scale = c(0.3, 1, 7),
                      p = c(0.01, 0.1, 0.35, 0.5, 0.8, 0.99))
  a <- grid$shape
  s <- grid$scale
  # Points in the body of each distribution, from R's own gamma quantiles.
  x <- s / qgamma(grid$p, a)
  expect_equal(dqm_invgamma(x, a, s), dgamma(s / x, a) * s / x^2, tolerance = 1e-13)
  expect_equal(dqm_invgamma(x, a, s, log = TRUE),
               dgamma(s / x, a, log = TRUE) + log(s) - 2 * log(x), tolerance = 1e-13)
  expect_equal(pqm_invgamma(x, a, s), pgamma(s / x, a, lower.tail = FALSE), tolerance = 1e-13)
  expect_equal(pqm_invgamma(x, a, s, lower.tail = FALSE), pgamma(s / x, a), tolerance = 1e-13)
  expect_equal(pqm_invgamma(x, a, s, log.p = TRUE),
               pgamma(s / x, a, lower.tail = FALSE, log.p = TRUE), tolerance = 1e-13)
  q <- qqm_invgamma(grid$p, a, s)
  expect_equal(q, s / qgamma(grid$p, a, lower.tail = FALSE), tolerance = 1e-12)
  expect_equal(qqm_invgamma(grid$p, a, s, lower.tail = FALSE), s / qgamma(grid$p, a),
               tolerance = 1e-12)
  expect_equal(qqm_invgamma(log(grid$p), a, s, log.p = TRUE), q, tolerance = 1e-13)
  # q inverts p.
  expect_equal(pqm_invgamma(q, a, s), grid$p, tolerance = 1e-13)
})

# The densities written out, independently of the package.
moment_formula <- function(x, m, t, k) {
  double_factorial <- prod(seq(1, 2 * k - 1, by = 2))
  (x - m)^(2 * k) * exp(-(x - m)^2 / (2 * t)) / (t^k * double_factorial * sqrt(2 * pi * t))
}
invmoment_formula <- function(x, m, t, k, df) {
  ifelse(x == m, 0,
         k * t^(df / 2) / gamma(df / (2 * k)) * abs(x - m)^(-df - 1) *
           exp(-(t / (x - m)^2)^k))
}
integral <- function(f, lower, upper) {
  stats::integrate(f, lower, upper, rel.tol = 1e-12, abs.tol = 0, subdivisions = 1000L)$value
}

test_that("the moment prior matches its density written out and integrated", {
  for (par in list(c(0, 1, 1), c(1.5, 0.3, 2), c(-2, 4, 3), c(10, 0.01, 5))) {
    m <- par[1]; t <- par[2]; k <- par[3]
    f <- function(x) moment_formula(x, m, t, k)
    x <- m + c(-3, -1.2, -0.2, 0.4, 1, 2.5) * sqrt(t)
    label <- paste(par, collapse = ",")
    expect_equal(dqm_moment(x, m, t, k), f(x), tolerance = 1e-13, label = label)
    # The mass is split in two halves at the location.
    expect_equal(integral(f, -Inf, m) + integral(f, m, Inf), 1, tolerance = 1e-10, label = label)
    for (xi in x) {
      side <- if (xi < m) integral(f, -Inf, xi) else 0.5 + integral(f, m, xi)
      expect_equal(pqm_moment(xi, m, t, k), side, tolerance = 1e-10, label = label)
    }
    # tau is the variance of the normal kernel: E (X - m)^2 = (2k + 1) tau.
    second <- integral(function(x) (x - m)^2 * f(x), -Inf, m) +
      integral(function(x) (x - m)^2 * f(x), m, Inf)
    expect_equal(second, (2 * k + 1) * t, tolerance = 1e-10, label = label)
    p <- c(0.02, 0.3, 0.5, 0.75, 0.999)
    expect_equal(pqm_moment(qqm_moment(p, m, t, k), m, t, k), p, tolerance = 1e-13)
  }
  expect_identical(qqm_moment(0.5, 3, 2, 2), 3)
})

test_that("the inverse moment prior matches its density written out and integrated", {
  for (par in list(c(0, 1, 1, 1), c(1.5, 0.3, 2, 3), c(-2, 4, 3, 0.5), c(0, 2, 1, 6))) {
    m <- par[1]; t <- par[2]; k <- par[3]; df <- par[4]
    f <- function(x) invmoment_formula(x, m, t, k, df)
    x <- m + c(-3, -1.2, -0.6, 0.5, 1, 2.5) * sqrt(t)
    label <- paste(par, collapse = ",")
    expect_equal(dqm_invmoment(x, m, t, k, df), f(x), tolerance = 1e-13, label = label)
    expect_equal(integral(f, -Inf, m) + integral(f, m, Inf), 1, tolerance = 1e-10, label = label)
    for (xi in x) {
      side <- if (xi < m) integral(f, -Inf, xi) else 0.5 + integral(f, m, xi)
      expect_equal(pqm_invmoment(xi, m, t, k, df), side, tolerance = 1e-9, label = label)
    }
    p <- c(0.02, 0.3, 0.5, 0.75, 0.999)
    expect_equal(pqm_invmoment(qqm_invmoment(p, m, t, k, df), m, t, k, df), p,
                 tolerance = 1e-13)
  }
})

test_that("the interval functions take the defaults of the priors", {
  expect_identical(nonlocal_log_interval_mass(-1, 2), nonlocal_log_interval_mass(-1, 2, 0, 1, 1))
  expect_equal(exp(nonlocal_log_interval_mass(-1, 2, invmoment = TRUE)),
               pqm_invmoment(2) - pqm_invmoment(-1), tolerance = 1e-14)
  q <- nonlocal_truncated_quantile(c(0.2, 0.7), -1, 3, order = 2)
  mass <- exp(attr(q, "log_normalizer"))
  expect_equal((pqm_moment(as.vector(q), order = 2) - pqm_moment(-1, order = 2)) / mass,
               c(0.2, 0.7), tolerance = 1e-12)
})

# --- argument errors ------------------------------------------------------------

test_that("arguments that are no numbers or flags are refused with the shared messages", {
  cases <- list(
    list(quote(dqm_invgamma("1", 2)), "'x' must be numeric."),
    list(quote(dqm_invgamma(factor(1), 2)), "'x' must be numeric."),
    list(quote(pqm_invgamma(1, list(2))), "'shape' must be numeric."),
    list(quote(pqm_moment(1, tau = "1")), "'tau' must be numeric."),
    list(quote(qqm_invmoment(0.5, df = factor(1))), "'df' must be numeric."),
    list(quote(rqm_invmoment(2, order = NULL)), "'order' must be numeric."),
    list(quote(dqm_moment(1, log = NA)), "'log' must not be NA."),
    list(quote(pqm_invgamma(1, 2, lower.tail = c(TRUE, FALSE))),
         "'lower.tail' must be a logical scalar."),
    list(quote(qqm_moment(0.5, log.p = NA)), "'log.p' must not be NA."))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("a number of draws that is no number is refused before R converts it", {
  # R's conversion of these fails with words about R's internals.
  for (n in list(quote(a), sum, "3", factor(3), NULL)) {
    for (f in list(rqm_invgamma, rqm_moment, rqm_invmoment)) {
      expect_error(f(n, 2), if (is.null(n)) "'n' must be an integer scalar." else
                     "'n' must be numeric.", fixed = TRUE, info = deparse(n))
    }
  }
  # A logical counts, as in rnorm(TRUE).
  expect_length(rqm_moment(TRUE), 1)
})

test_that("logical arguments count as numbers, as in dgamma", {
  # A bare NA is logical: it is a missing value, not an error.
  expect_identical(dqm_invgamma(2, NA, 1), stats::dgamma(2, NA, 1))
  x <- c(a = TRUE, b = FALSE, c = NA)
  expect_identical(dqm_invgamma(x, 2), dqm_invgamma(c(a = 1, b = 0, c = NA), 2))
  expect_identical(names(dqm_invgamma(x, 2)), names(stats::dgamma(x, 2)))
  cases <- list(
    list(quote(pqm_moment(NA)), NA_real_),
    list(quote(qqm_invmoment(0.5, df = NA)), NA_real_),
    list(quote(dqm_moment(TRUE, tau = TRUE, log = TRUE)), dqm_moment(1, tau = 1, log = TRUE)),
    list(quote(pqm_invgamma(TRUE, 2, TRUE)), pqm_invgamma(1, 2, 1)))
  for (case in cases) {
    expect_identical(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  set.seed(3)
  draws <- rqm_invgamma(3, c(2, NA, 2))
  set.seed(3)
  expect_identical(draws, rqm_invgamma(3, c(2, NA_real_, 2)))
  expect_identical(is.na(draws), c(FALSE, TRUE, FALSE))
})
