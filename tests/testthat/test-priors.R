# R routines of the inverse gamma, moment and inverse moment priors:
# wiring to the numeric core (against the mpmath references), missing
# values, attributes, random state and the order of argument checks.

ig_d <- function(x, shape = 2, scale = 1, log = FALSE)
  .Call(Quenmark:::Quenmark_invgamma_d, x, shape, scale, log)
ig_p <- function(q, shape = 2, scale = 1, lower.tail = TRUE, log.p = FALSE)
  .Call(Quenmark:::Quenmark_invgamma_p, q, shape, scale, lower.tail, log.p)
ig_q <- function(p, shape = 2, scale = 1, lower.tail = TRUE, log.p = FALSE)
  .Call(Quenmark:::Quenmark_invgamma_q, p, shape, scale, lower.tail, log.p)
ig_r <- function(n, shape = 2, scale = 1) .Call(Quenmark:::Quenmark_invgamma_r, n, shape, scale)
m_d <- function(x, location = 0, tau = 1, order = 1, log = FALSE)
  .Call(Quenmark:::Quenmark_moment_d, x, location, tau, order, log)
m_p <- function(q, location = 0, tau = 1, order = 1, lower.tail = TRUE, log.p = FALSE)
  .Call(Quenmark:::Quenmark_moment_p, q, location, tau, order, lower.tail, log.p)
m_q <- function(p, location = 0, tau = 1, order = 1, lower.tail = TRUE, log.p = FALSE)
  .Call(Quenmark:::Quenmark_moment_q, p, location, tau, order, lower.tail, log.p)
m_r <- function(n, location = 0, tau = 1, order = 1)
  .Call(Quenmark:::Quenmark_moment_r, n, location, tau, order)
im_d <- function(x, location = 0, tau = 1, order = 1, df = 1, log = FALSE)
  .Call(Quenmark:::Quenmark_invmoment_d, x, location, tau, order, df, log)
im_p <- function(q, location = 0, tau = 1, order = 1, df = 1, lower.tail = TRUE, log.p = FALSE)
  .Call(Quenmark:::Quenmark_invmoment_p, q, location, tau, order, df, lower.tail, log.p)
im_q <- function(p, location = 0, tau = 1, order = 1, df = 1, lower.tail = TRUE, log.p = FALSE)
  .Call(Quenmark:::Quenmark_invmoment_q, p, location, tau, order, df, lower.tail, log.p)
im_r <- function(n, location = 0, tau = 1, order = 1, df = 1)
  .Call(Quenmark:::Quenmark_invmoment_r, n, location, tau, order, df)
mass <- function(lower, upper, location = 0, tau = 1, order = 1, df = 1, invmoment = FALSE)
  .Call(Quenmark:::Quenmark_nonlocal_log_interval_mass, lower, upper, location, tau, order, df,
        invmoment)
tq <- function(p, lower, upper, location = 0, tau = 1, order = 1, df = 1, invmoment = FALSE)
  .Call(Quenmark:::Quenmark_nonlocal_truncated_quantile, p, lower, upper, location, tau, order,
        df, invmoment)

# --- agreement with the mpmath references ------------------------------------

# The rows of a reference file, fields as numbers. A missing file or a field
# that is not a number is an error of the test, never an empty or zero row.
reference_rows <- function(file) {
  path <- test_path("..", "reference", "priors", file)
  if (!file.exists(path)) stop("reference file missing: ", path)
  lines <- readLines(path)
  rows <- strsplit(lines[!startsWith(lines, "#") & nzchar(lines)], " ", fixed = TRUE)
  lapply(rows, function(row) {
    # Values beyond the double range (1e-600, -5e599) read as 0 and -Inf,
    # the exact double answers; anything else unreadable is NA.
    values <- suppressWarnings(as.numeric(row[-1]))
    if (anyNA(values)) stop("malformed number in ", file, ": ", paste(row, collapse = " "))
    list(name = row[1], values = values, text = paste(row, collapse = " "))
  })
}

# Each reference function through its routine; flags come as 0/1.
reference_calls <- list(
  invgamma_log_density = function(a) ig_d(a[1], a[2], a[3], log = TRUE),
  invgamma_cdf = function(a) ig_p(a[1], a[2], a[3], a[4] == 1, a[5] == 1),
  invgamma_quantile = function(a) ig_q(a[1], a[2], a[3], a[4] == 1, a[5] == 1),
  moment_log_density = function(a) m_d(a[1], a[2], a[3], a[4], log = TRUE),
  moment_cdf = function(a) m_p(a[1], a[2], a[3], a[4], a[5] == 1, a[6] == 1),
  moment_quantile = function(a) m_q(a[1], a[2], a[3], a[4], a[5] == 1, a[6] == 1),
  invmoment_log_density = function(a) im_d(a[1], a[2], a[3], a[4], a[5], log = TRUE),
  invmoment_cdf = function(a) im_p(a[1], a[2], a[3], a[4], a[5], a[6] == 1, a[7] == 1),
  invmoment_quantile = function(a) im_q(a[1], a[2], a[3], a[4], a[5], a[6] == 1, a[7] == 1),
  nonlocal_log_interval_mass = function(a) mass(a[1], a[2], a[3], a[4], a[5], a[6], a[7] == 1),
  nonlocal_truncated_quantile = function(a)
    as.vector(tq(a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8] == 1)))
arity <- c(invgamma_log_density = 3, invgamma_cdf = 5, invgamma_quantile = 5,
           moment_log_density = 4, moment_cdf = 6, moment_quantile = 6,
           invmoment_log_density = 5, invmoment_cdf = 7, invmoment_quantile = 7,
           nonlocal_log_interval_mass = 7, nonlocal_truncated_quantile = 8)

# Checks every row of a reference file; returns the functions it saw.
check_reference_rows <- function(rows) {
  tolerance <- 1e-13
  near <- function(got, want) if (is.infinite(want) || want == 0) isTRUE(got == want) else
    abs(got - want) <= tolerance * abs(want)
  seen <- character(0)
  for (row in rows) {
    name <- row$name
    if (!name %in% names(reference_calls)) next
    k <- arity[[name]]
    got <- reference_calls[[name]](row$values[seq_len(k)])
    want <- row$values[-seq_len(k)]
    # Quantile brackets: the host's qgamma stops near 1e-12 relative.
    ok <- if (length(want) == 2) {
      (got >= want[1] - 1e-11 * abs(want[1]) && got <= want[2] + 1e-11 * abs(want[2])) ||
        identical(got, want[1]) || identical(got, want[2])
    } else near(got, want)
    expect_true(isTRUE(ok), info = paste(row$text, "got", format(got, digits = 17)))
    seen <- union(seen, name)
  }
  seen
}

test_that("routines reproduce the mpmath references", {
  seen <- check_reference_rows(reference_rows("priors.txt"))
  expect_setequal(seen, names(reference_calls))
})

test_that("routines reproduce the mpmath references beyond the double range", {
  probe <- .Call(Quenmark:::Quenmark_native_range_environment)
  # Their answers rest on error bounds that only the x86-64 probe issues.
  skip_if_not(probe$compiled_profile, "this build carries no range probe")
  seen <- check_reference_rows(reference_rows("priors_beyond_range.txt"))
  expect_true(all(c("invgamma_cdf", "moment_cdf", "invmoment_cdf") %in% seen))
})

test_that("gamma variables between DBL_MAX and 2^1028 give the saturated answers", {
  skip_if_not(.Call(Quenmark:::Quenmark_native_range_environment)$compiled_profile,
              "this build carries no range probe")
  # s / x = 1e309 and x^2 / 2 = 2e308: tails of 0 and 1, densities of 0.
  expect_identical(ig_p(1e-10, 2, 1e299), 0)
  expect_identical(ig_p(1e-10, 2, 1e299, lower.tail = FALSE), 1)
  expect_identical(ig_p(1e-10, 2, 1e299, log.p = TRUE), -Inf)
  expect_identical(ig_p(1e-10, 2, 1e299, lower.tail = FALSE, log.p = TRUE), 0)
  expect_identical(ig_d(0.5, 2, 1e308, log = TRUE), -Inf)
  expect_identical(m_p(2e154, 0, 1, 1, lower.tail = FALSE, log.p = TRUE), -Inf)
  expect_identical(m_p(-2e154, 0, 1, 1), 0)
  # With a shape of 1e308 at y = 3.69e308 the gamma upper tail is
  # exp(-1.3843735419475640043e308) (mpmath): 0 as a plain probability, and
  # its log is a double.
  expect_identical(ig_p(1e-10, 1e308, 3.69e298), 0)
  expect_equal(ig_p(1e-10, 1e308, 3.69e298, log.p = TRUE), -1.3843735419475640043e308,
               tolerance = 2e-15)
})

test_that("quantiles of log probabilities far below the double range", {
  # Q(2, y) = e^-1e90 at y = 1e90 + log(1e90) to the double: x = 1 / y.
  expect_equal(ig_q(-1e90, 2, 1, log.p = TRUE), 1e-90, tolerance = 4e-16)
  # The moment prior's outer tail T / 2 with y = 1e90 to the double.
  expect_equal(m_q(-1e90, 0, 1, 2, lower.tail = FALSE, log.p = TRUE), sqrt(2e90),
               tolerance = 4e-16)
  expect_equal(m_q(-1e300, 0, 1, 2, log.p = TRUE), -sqrt(2e300), tolerance = 4e-16)
})

test_that("huge shapes with y beyond the double range keep their digits", {
  # mpmath (60 digits): at x = 1.96e-9, shape 1.7e308, scale 1e300, y = s / x
  # = 3.0 a overflows a double, and log Q(a, y) = -1.5337197895544670945e308;
  # the log density is the same to 20 digits. The input's ulp moves it by 4
  # ulps, hence the tolerance.
  expect_equal(dqm_invgamma(1.96e-9, 1.7e308, 1e300, log = TRUE), -1.5337197895544670945e308,
               tolerance = 2e-15)
  expect_equal(pqm_invgamma(1.96e-9, 1.7e308, 1e300, log.p = TRUE), -1.5337197895544670945e308,
               tolerance = 2e-15)
  expect_identical(pqm_invgamma(1.96e-9, 1.7e308, 1e300, lower.tail = FALSE, log.p = TRUE), 0)
  # y = 2.8 a: log P(X <= x) = -6.4952979644718902788e307, log P(X > x) rounds to -0.
  x <- 0x1.03bce5a0ed92dp-114
  a <- 0x1.d3855f36eb8e2p+1022
  s <- 0x1.4fe74f963afa5p+910
  expect_equal(pqm_invgamma(x, a, s, log.p = TRUE), -6.4952979644718902788e307, tolerance = 2e-15)
  expect_identical(pqm_invgamma(x, a, s, lower.tail = FALSE, log.p = TRUE), 0)
})

test_that("a quantile that rounds onto the location is the location; a draw steps off it", {
  # The exact quantile lies 2.5e-130 below the location 0.362...: the
  # location is the double nearest it.
  location <- 0x1.72fb7b009dde0p-2
  expect_identical(qqm_moment(0x1.787d3b4a30620p-5, location, 0x1.cd07060548e9fp-853, 6),
                   location)
  expect_identical(qqm_moment(0.3, 1e300, 1e300), 1e300)
  expect_identical(qqm_moment(0.7, -1e300, 1e300, 2), -1e300)
  expect_identical(qqm_invmoment(c(0.3, 0.9), 1e300, 1, 1, 1), c(1e300, 1e300))
  # Draws that close are the nearest double on their side, never the
  # location, where the density is 0.
  set.seed(3)
  x <- rqm_moment(200, 1, 1e-40)
  expect_true(all(x == 1 + 2^-52 | x == 1 - 2^-53))
  expect_true(any(x > 1) && any(x < 1))
  ulp <- 2^(floor(log2(1e300)) - 52)
  y <- rqm_invmoment(200, 1e300, 1, 2, 3)
  expect_true(all(y == 1e300 + ulp | y == 1e300 - ulp))
})

test_that("moment quantiles next to probability 1 keep their digits", {
  # mpmath: the exact quantile is -1.07499957417102649209 (the host's gamma
  # quantile alone stops 7e-12 relative from it).
  p <- 0x1.fffffffffffcbp-1
  expect_equal(qqm_moment(p, 0, 0x1.d75e42572e213p-7, 3, lower.tail = FALSE),
               -1.07499957417102649209, tolerance = 4 * .Machine$double.eps)
  expect_equal(qqm_moment(1 - p, 0, 0x1.d75e42572e213p-7, 3),
               -1.07499957417102649209, tolerance = 4 * .Machine$double.eps)
})

test_that("nonlocal quantiles next to 1/2 keep their digits", {
  # Inverse moment prior, order 1, df 2: 1 - T = exp(-1 / x^2), so the
  # quantile at 1/2 - d lies 1 / sqrt(-log(2 d)) below the location; 1/2 - d
  # and 2 d are exact for these d.
  d <- 2^-(c(11, 20, 30, 40, 50, 53))
  expect_equal(im_q(0.5 - d, 0, 1, 1, 2), -1 / sqrt(-log(2 * d)), tolerance = 1e-14)
  expect_identical(im_q(0.5 + d, 0, 1, 1, 2), -im_q(0.5 - d, 0, 1, 1, 2))
  expect_identical(m_q(0.5 + d, 0, 1, 3), -m_q(0.5 - d, 0, 1, 3))
})

test_that("truncated quantiles that round onto an end are that end", {
  # 1e-20 of the mass of [1, 2] lies within 1e-19 of 1.
  x <- as.vector(tq(c(1e-20, 1e-300), 1, 2))
  expect_true(all(x >= 1 & x <= 1 + 4 * .Machine$double.eps))
  expect_true(all(is.finite(as.vector(tq(c(1e-20, 1e-300), 1, 2, invmoment = TRUE)))))
  # At the location the density is 0: the nearest double inside instead.
  expect_identical(as.vector(tq(1e-20, 1e13, 1e13 + 1, location = 1e13)), 1e13 + 2^-9)
})

test_that("narrow intervals far from the location keep their mass and quantiles", {
  # mpmath: quadrature of the density over the interval (the two tails at
  # its ends agree to 13 digits, or round to the same double).
  lo <- -0x1.0093b17b25757p+124
  hi <- -0x1.0093b17b255f1p+124
  r <- tq(0.25, lo, hi, 0, 0x1.90c760f9682c3p+260, 2, 1)
  expect_equal(attr(r, "log_normalizer"), -54.086741296579119, tolerance = 1e-13)
  expect_true(as.vector(r) > lo && as.vector(r) < hi)
  expect_equal(mass(0x1.69bee8f18e3bap+120, 0x1.69bee8f18e3bbp+120, -0x1.5b17c21ec3198p+28,
                    0x1.cec422dcd2a3dp-392, 2, 1), -9.8431151027450458e189, tolerance = 1e-13)
  # One double wide: the end nearer the exact quantile.
  expect_identical(as.vector(tq(0x1.f11bb5b238334p-3, -0x1.cd08d6ae4e5f9p+273,
                                -0x1.cd08d6ae4e5f8p+273, 0x1.bc5c8ebdc5bebp-32,
                                0x1.cd615744c85c9p-606, 47, 1)), -0x1.cd08d6ae4e5f8p+273)
})

test_that("the plain density is exp of the log density, and -Inf gives exactly 0", {
  x <- c(0.3, 1, 7)
  expect_identical(ig_d(x), exp(ig_d(x, log = TRUE)))
  expect_identical(m_d(c(0, 2)), exp(m_d(c(0, 2), log = TRUE)))
  expect_identical(m_d(0), 0)
  expect_identical(im_d(0, df = 2), 0)
  # Against the density written out, away from the tails.
  expect_equal(ig_d(x, 3, 2), 2^3 / gamma(3) * x^(-4) * exp(-2 / x), tolerance = 1e-13)
  x <- c(0.3, 2, 7)
  expect_equal(m_d(x, 1, 2, 2), (x - 1)^4 * exp(-(x - 1)^2 / 4) / (4 * 3 * sqrt(4 * pi)),
               tolerance = 1e-13)
  expect_equal(im_d(x, 1, 2, 2, 3),
               2 * 2^1.5 / gamma(0.75) * abs(x - 1)^-4 * exp(-(2 / (x - 1)^2)^2),
               tolerance = 1e-13)
})

test_that("flags select the tail and the scale", {
  q <- c(0.5, 2)
  expect_equal(ig_p(q, 2, 1), pgamma(1 / q, 2, lower.tail = FALSE), tolerance = 1e-14)
  expect_equal(ig_p(q, 2, 1, lower.tail = FALSE, log.p = TRUE),
               pgamma(1 / q, 2, log.p = TRUE), tolerance = 1e-14)
  expect_equal(ig_q(c(0.2, 0.9), 2, 3), 3 / qgamma(c(0.2, 0.9), 2, lower.tail = FALSE),
               tolerance = 1e-14)
  # Moment order 1, tau 1: (X - m)^2 is chi-squared with 3 degrees of freedom.
  outside <- pchisq(1, 3, lower.tail = FALSE)
  expect_equal(m_p(c(-1, 1)), c(outside / 2, 1 - outside / 2), tolerance = 1e-14)
  expect_equal(m_p(c(-1, 1), lower.tail = FALSE, log.p = TRUE),
               log(c(1 - outside / 2, outside / 2)), tolerance = 1e-14)
  expect_equal(m_q(log(0.2), log.p = TRUE), -sqrt(qchisq(0.4, 3, lower.tail = FALSE)),
               tolerance = 1e-14)
  # log = 1 counts as TRUE, log = 0 as FALSE.
  expect_identical(ig_d(2, log = 1), ig_d(2, log = TRUE))
  expect_identical(ig_d(2, log = 0), ig_d(2, log = FALSE))
})

# --- missing values and attributes --------------------------------------------

test_that("NA and NaN pass through unchanged in every element-wise routine", {
  x <- c(1.5, NA, NaN, -0.5)
  for (f in list(ig_d, ig_p, m_d, m_p, im_d, im_p)) {
    r <- f(x)
    expect_identical(is.na(r), c(FALSE, TRUE, TRUE, FALSE))
    expect_identical(is.nan(r), c(FALSE, FALSE, TRUE, FALSE))
  }
  p <- c(0.25, NA, NaN)
  for (f in list(ig_q, m_q, im_q, function(p) tq(p, -1, 2))) {
    r <- f(p)
    expect_identical(is.na(r), c(FALSE, TRUE, TRUE))
    expect_identical(is.nan(r), c(FALSE, FALSE, TRUE))
  }
  # The interval mass takes lower's missing value first, then upper's.
  r <- mass(c(0, NaN, 1), c(NA, 1, 2))
  expect_identical(is.nan(r), c(FALSE, TRUE, FALSE))
  expect_identical(is.na(r), c(TRUE, TRUE, FALSE))
  expect_identical(r[3], mass(1, 2))
})

test_that("results are plain double vectors: names and dimensions are dropped", {
  x <- matrix(c(0.5, 1, 2, 4), 2, dimnames = list(c("a", "b"), NULL))
  expect_null(attributes(ig_d(x)))
  expect_null(attributes(m_p(c(a = 1, b = 2))))
  expect_identical(ig_d(1:3), ig_d(c(1, 2, 3)))  # integers are numbers
  expect_identical(ig_d(double(0)), double(0))
  expect_null(attributes(mass(c(a = 0), c(b = 1))))
})

test_that("invalid parameter values give the numeric answer, not an error", {
  expect_identical(ig_d(1, shape = NA_real_), 0)
  expect_identical(ig_d(1, shape = -1, log = TRUE), -Inf)
  expect_identical(ig_p(1, scale = 0), NaN)
  expect_identical(m_q(0.3, order = 1.5), NaN)
  expect_identical(mass(2, 1), -Inf)
})

test_that("the truncated quantile carries the interval's log mass", {
  r <- tq(c(0.1, 0.5, 0.9), -1, 3, 0.5, 2, 2, 3, TRUE)
  expect_identical(attr(r, "log_normalizer"), mass(-1, 3, 0.5, 2, 2, 3, TRUE))
  expect_identical(names(attributes(r)), "log_normalizer")
  expect_true(all(diff(as.vector(r)) > 0))
  empty <- tq(double(0), -1, 3)
  expect_identical(as.vector(empty), double(0))
  expect_identical(attr(empty, "log_normalizer"), mass(-1, 3))
  # Stored as computed, also when not finite.
  expect_identical(attr(tq(0.5, 2, 1), "log_normalizer"), -Inf)
  expect_identical(attr(tq(0.5, 0, 1, tau = -1), "log_normalizer"), NaN)
  # The median of an interval centred on the location is the location.
  expect_identical(as.vector(tq(0.5, -3, 3)), 0)
})

# --- random generation ---------------------------------------------------------

test_that("draws follow R's seed: one uniform per inverse gamma draw", {
  set.seed(11)
  x <- ig_r(3, 2, 5)
  after <- .Random.seed
  set.seed(11)
  u <- runif(3)
  expect_identical(.Random.seed, after)
  expect_equal(x, 5 / qgamma(u, 2), tolerance = 1e-13)
})

test_that("a moment draw takes two uniforms: u1 the size, u2 the side", {
  set.seed(5)
  x <- m_r(3, 1, 2, 2)
  after <- .Random.seed
  set.seed(5)
  u <- matrix(runif(6), 2)
  expect_identical(.Random.seed, after)
  side <- ifelse(u[2, ] < 0.5, -1, 1)
  expect_equal(x, 1 + side * sqrt(2 * 2 * qgamma(u[1, ], 2.5)), tolerance = 1e-13)
  set.seed(5)
  y <- im_r(3, 1, 2, 2, 3)
  set.seed(5)
  u <- matrix(runif(6), 2)
  side <- ifelse(u[2, ] < 0.5, -1, 1)
  expect_equal(y, 1 + side * sqrt(2) * qgamma(u[1, ], 0.75)^(-1 / 4), tolerance = 1e-13)
})

test_that("n is truncated, and n = 0 still fetches and stores the random state", {
  expect_length(ig_r(2.9), 2)
  expect_length(m_r(2.9), 2)
  expect_identical(im_r(0L), double(0))
  for (f in list(ig_r, m_r, im_r)) {
    if (exists(".Random.seed", envir = globalenv())) rm(".Random.seed", envir = globalenv())
    expect_identical(f(0), double(0))
    # PutRNGstate wrote the state back although nothing was drawn.
    expect_true(exists(".Random.seed", envir = globalenv()))
  }
})

# --- argument checks, in reading order -----------------------------------------

test_that("arguments are checked in order with the shared messages", {
  cases <- list(
    list(quote(ig_d(TRUE)), "'x' must be numeric."),
    list(quote(ig_p("1")), "'q' must be numeric."),
    list(quote(m_q(NA)), "'p' must be numeric."),
    list(quote(ig_d(1, shape = c(1, 2))), "'shape' must be a numeric scalar."),
    list(quote(ig_d(1, shape = "1")), "'shape' must be numeric."),
    list(quote(ig_d(1, shape = NA)), "'shape' must be numeric."),
    list(quote(ig_d(1, scale = NULL)), "'scale' must be a numeric scalar."),
    list(quote(ig_d(1, log = NA)), "'log' must not be NA."),
    list(quote(ig_d(1, log = c(TRUE, FALSE))), "'log' must be a logical scalar."),
    list(quote(ig_p(1, lower.tail = logical(0))), "'lower.tail' must be a logical scalar."),
    list(quote(ig_q(0.5, log.p = NA)), "'log.p' must not be NA."),
    list(quote(ig_r(-1)), "'n' must be non-negative."),
    list(quote(ig_r(NA)), "'n' must be non-negative."),
    list(quote(m_r(c(1, 2))), "'n' must be an integer scalar."),
    list(quote(m_r(-1, location = "a")), "'n' must be non-negative."),
    list(quote(ig_r(quote(a))), "'n' must be numeric."),
    list(quote(m_r(sum)), "'n' must be numeric."),
    list(quote(im_r("1")), "'n' must be numeric."),
    list(quote(im_r(1, df = "a")), "'df' must be numeric."),
    list(quote(m_d(1, location = c(0, 1), log = NA)), "'location' must be a numeric scalar."),
    list(quote(m_p(1, tau = "1", lower.tail = NA)), "'tau' must be numeric."),
    list(quote(im_p(1, order = 1, df = numeric(0), lower.tail = NA)),
         "'df' must be a numeric scalar."),
    list(quote(im_q(0.5, df = 1, lower.tail = 1, log.p = c(NA, NA))),
         "'log.p' must be a logical scalar."),
    list(quote(mass(c(0, 1), c(1, 2, 3), location = Inf)),
         "'lower' and 'upper' must have equal lengths."),
    list(quote(mass(c(0, 1), c(1, 2, 3), location = "a")),
         "'lower' and 'upper' must have equal lengths."),
    list(quote(mass("0", c(1, 2, 3))), "'lower' must be numeric."),
    list(quote(mass(0, TRUE)), "'upper' must be numeric."),
    list(quote(mass(0, 1, df = "1")), "'df' must be numeric."),
    list(quote(mass(0, 1, invmoment = NA)), "'invmoment' must not be NA."),
    list(quote(tq(TRUE, 0, 1)), "'p' must be numeric."),
    list(quote(tq(0.5, c(0, 1), 1)), "'lower' must be a numeric scalar."),
    list(quote(tq(0.5, 0, "1")), "'upper' must be numeric."),
    list(quote(tq(0.5, 0, 1, order = NA, invmoment = NA)), "'order' must be numeric."),
    list(quote(tq(0.5, 0, 1, invmoment = c(TRUE, TRUE))), "'invmoment' must be a logical scalar."))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  # A missing numeric parameter is accepted and reaches the numeric core.
  expect_identical(ig_d(1, shape = NA_real_, log = TRUE), -Inf)
  expect_identical(ig_d(1, shape = NA_integer_, log = TRUE), -Inf)
})

test_that("the exported wrappers call the routines", {
  expect_identical(dqm_invgamma(2, 3, 1, log = TRUE), ig_d(2, 3, 1, log = TRUE))
  expect_identical(pqm_moment(1, 0, 1, 2), m_p(1, 0, 1, 2))
  expect_identical(qqm_invmoment(0.2, 0, 1, 1, 2), im_q(0.2, 0, 1, 1, 2))
  expect_identical(nonlocal_log_interval_mass(0, 1, 0, 1, 2), mass(0, 1, 0, 1, 2, NA_real_))
  expect_identical(nonlocal_truncated_quantile(0.3, -1, 1, 0, 1, 1, 2, TRUE),
                   tq(0.3, -1, 1, 0, 1, 1, 2, TRUE))
})

test_that("draws for parameters that d, p and q refuse are NaN, as rgamma(1, -1) is", {
  set.seed(5)
  cases <- list(
    moment_half_order = function() rqm_moment(3, 0, 1, 1.5),
    moment_order_zero = function() rqm_moment(3, 0, 1, 0),
    moment_infinite_tau = function() rqm_moment(2, 0, Inf, 1),
    invmoment_half_order = function() rqm_invmoment(3, 0, 1, 1.5, 1),
    invmoment_df_zero = function() rqm_invmoment(3, 0, 1, 1, 0),
    invgamma_negative_shape = function() rqm_invgamma(3, -1, 1))
  for (name in names(cases)) {
    expect_warning(draws <- cases[[name]](), "NaNs produced", label = name)
    expect_true(length(draws) > 0 && all(is.nan(draws)), label = name)
  }
  expect_true(all(is.finite(rqm_moment(3, 0, 1, 2))))
})

test_that("a factor is refused like R's own distribution functions refuse it", {
  expect_error(dgamma(factor(1), 2))
  expect_error(dqm_invgamma(factor(1), 2, 1), "'x' must be numeric.", fixed = TRUE)
  expect_error(pqm_moment(factor(c(1, 2)), 0, 1, 1), "'q' must be numeric.", fixed = TRUE)
  expect_error(dqm_invgamma(1, factor(2), 1), "'shape' must be numeric.", fixed = TRUE)
  # Plain integers are numbers.
  expect_identical(dqm_invgamma(1L, 2L, 1L), dqm_invgamma(1, 2, 1))
})

# C-level printing bypasses R's connections, so capture.output() cannot see
# it: run the calls in a child process and read its standard output.
child_output <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  # The child looks where this process found the package (R CMD check and
  # private libraries put it ahead of the default library).
  writeLines(c(paste0(".libPaths(", paste(deparse(.libPaths()), collapse = ""), ")"),
               "suppressPackageStartupMessages(library(Quenmark))", code), script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
}

test_that("huge shapes are answered without the host's printed warnings", {
  output <- child_output(c(
    "x <- suppressWarnings(c(pqm_invgamma(2, 1e306, 1), pqm_invgamma(2, 1e306, 1, log.p = TRUE),",
    "       dqm_invgamma(1.7e308, 1.7e308, 1e10, log = TRUE),",
    "       dqm_invmoment(1, 0, 1, 1, 1e308, log = TRUE), pqm_invmoment(1, 0, 1, 1, 1e308),",
    "       nonlocal_log_interval_mass(1, 2, 0, 1, 1, 1e308, TRUE)))",
    "cat('done', length(x), '\\n')"))
  expect_identical(output, "done 6 ")
  # Far below the shape the upper tail of the gamma variable is 1 exactly.
  expect_identical(pqm_invgamma(2, 1e306, 1), 1)
  expect_identical(pqm_invgamma(2, 1e306, 1, lower.tail = FALSE), 0)
})

test_that("long loops give way to an elapsed-time limit", {
  # Each of these runs for about 20 seconds uninterrupted (1 microsecond a
  # value); with the limit they stop at the first check after it. The input
  # is built before the clock starts.
  probabilities <- seq(0.001, 0.999, length.out = 2e7)
  calls <- list(
    draws = function() rqm_moment(2e7, 0, 1, 2),
    quantiles = function() qqm_moment(probabilities, 0, 1, 2))
  for (name in names(calls)) {
    elapsed <- system.time(error <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      calls[[name]]()
      "finished"
    }, error = function(e) conditionMessage(e), finally = setTimeLimit()))[["elapsed"]]
    expect_match(error, "elapsed time limit", label = name)
    expect_lt(elapsed, 5, label = name)
  }
})
