# Draw fingerprints, the locale-independent decimal reader and thread control.

fingerprint <- function(values) .Call(Quenmark:::Quenmark_draw_fingerprint, values)
read_decimal <- function(text) .Call(Quenmark:::Quenmark_decimal_read, text)
threads <- function(libraries, n) .Call(Quenmark:::Quenmark_jags_threads, libraries, n)

test_that("fingerprints follow the four-lane sums", {
  cases <- list(
    list(c(1, 2, 3), c(3, 0, 6, 14, 6, 14)),
    list(c(NA, 1), c(2, 1, 1, 2, 1, 2)),
    list(integer(0), rep(0, 6)),
    list(c(TRUE, FALSE, NA), c(3, 1, 1, 1, 1, 1)),
    list(c(-2, 5), c(2, 0, 3, 8, 7, 12)),
    list(c(NA_integer_, 4L, NaN), c(3, 2, 4, 8, 4, 8)),
    list(c(Inf, -Inf), c(2, 0, NaN, NaN, Inf, Inf)))
  for (case in cases) {
    expect_identical(fingerprint(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  expect_identical(draw_fingerprint(c(1, 2, 3)), c(3, 0, 6, 14, 6, 14))
})

test_that("fingerprint sums are grouped by lane, not one running total", {
  # Lanes 0..3 hold 1e16, 1, -1e16, 1: lane sums combine as (1e16 + 1) +
  # (-1e16 + 1) = 0 in doubles, while a running total gives 1.
  x <- c(1e16, 1, -1e16, 1)
  expect_identical(fingerprint(x)[3], (1e16 + 1) + (-1e16 + 1))
  expect_false(identical(fingerprint(x)[3], sum(x)))
})

test_that("fingerprints refuse values that are not numbers", {
  for (bad in list("a", list(1), NULL, 1i)) {
    expect_error(fingerprint(bad), "Draw fingerprints require numeric or logical values.",
                 fixed = TRUE)
  }
})

test_that("the decimal reader accepts whole numbers in C syntax only", {
  text <- c("1.5", " 2", "3 ", "abc", "", NA, "1e400", "0x10", "inf", "-0.25e-2")
  expect_identical(read_decimal(text),
                   c(1.5, 2, NA, NA, NA, NA, Inf, 16, Inf, -0.0025))
  expect_identical(read_decimal(character(0)), double(0))
  expect_identical(decimal_read(c(a = "1")), 1)
  for (bad in list(list("1"), 1, NULL)) {
    expect_error(read_decimal(bad), "'text' must be a character vector.", fixed = TRUE)
  }
})

test_that("the decimal reader ignores a decimal-comma locale and restores it", {
  comma_locale <- Find(function(name) !identical(suppressWarnings(
    Sys.setlocale("LC_NUMERIC", name)), ""), c("de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"))
  on.exit(suppressWarnings(Sys.setlocale("LC_NUMERIC", "C")))
  skip_if(is.null(comma_locale), "no decimal-comma locale is installed")
  suppressWarnings(Sys.setlocale("LC_NUMERIC", comma_locale))
  before <- Sys.getlocale("LC_NUMERIC")
  expect_identical(read_decimal(c("1.5", "1,5")), c(1.5, NA))
  expect_identical(Sys.getlocale("LC_NUMERIC"), before)
  expect_false(identical(before, "C"))
})

# R itself links the GNU OpenMP run time, so it is loaded in this process.
openmp <- "libgomp.so.1"

test_that("thread control reads and sets a loaded OpenMP run time", {
  skip_if(is.na(threads(openmp, NA_integer_)), "no OpenMP run time in this R process")
  original <- threads(openmp, NA_integer_)
  on.exit(threads(openmp, original))
  expect_identical(threads(openmp, NA_integer_), original)
  expect_identical(threads(openmp, 3L), original)
  expect_identical(threads(openmp, NA_integer_), 3L)
  expect_identical(threads(c(NA, openmp), NA_integer_), 3L)
  expect_identical(jags_threads(), 3L)
})

test_that("thread control reports NA when no usable run time is found", {
  expect_identical(threads(character(0), NA_integer_), NA_integer_)
  expect_identical(threads("libquenmark-not-loaded.so.9", NA_integer_), NA_integer_)
  # libjags is loaded but has no OpenMP functions; the later name is not tried.
  expect_identical(threads(c("libjags.so.4", openmp), 2L), NA_integer_)
  # Nothing is ever loaded on the way.
  expect_false(any(grepl("libquenmark-not-loaded", readLines("/proc/self/maps"))))
})

test_that("the thread wrapper refuses counts R cannot hold as integers", {
  expect_error(jags_threads(3e9), "'threads' must be one integer.", fixed = TRUE)
  expect_error(jags_threads(2.5), "'threads' must be one integer.", fixed = TRUE)
})

test_that("thread control checks its arguments in order", {
  cases <- list(
    list(1, NA_integer_, "'libraries' must be a character vector."),
    list(openmp, 2, "'threads' must be one integer."),
    list(openmp, c(1L, 2L), "'threads' must be one integer."),
    list(openmp, NA, "'threads' must be one integer."),
    list(openmp, 0L, "'threads' must be NA or a positive integer."),
    list(openmp, -1L, "'threads' must be NA or a positive integer."),
    list(1, 0L, "'libraries' must be a character vector."))
  for (case in cases) {
    expect_error(threads(case[[1]], case[[2]]), case[[3]], fixed = TRUE,
                 info = paste(deparse(case[[1]]), deparse(case[[2]])))
  }
})
