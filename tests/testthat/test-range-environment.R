# Quenmark_native_range_environment: the floating-point environment behind
# the range error bounds, and the constants the probe compares against.

range_environment <- function() .Call(Quenmark:::Quenmark_native_range_environment)

test_that("the report has twelve named elements of fixed type and length", {
  env <- range_environment()
  expect_identical(names(env), c(
    "compiled_profile", "documented_cpu", "hypervisor", "control_word", "mxcsr",
    "ln2_raw", "ln2_lower_raw", "ln2_upper_raw", "log2_raw", "threshold_raw",
    "available", "representation"))
  expect_identical(unname(vapply(env, typeof, "")), c(
    "logical", "logical", "logical", "integer", "integer",
    "raw", "raw", "raw", "raw", "raw", "logical", "character"))
  expect_identical(unname(lengths(env)), c(1L, 1L, 1L, 1L, 1L, 10L, 10L, 10L, 8L, 8L, 1L, 1L))
  expect_identical(names(attributes(env)), "names")
})

test_that("the byte vectors round-trip to the constants they encode", {
  env <- range_environment()
  expect_identical(readBin(env$threshold_raw, "double", size = 8, endian = "little"),
                   712.5553016156239)
  expect_identical(env$threshold_raw, as.raw(c(0x2a, 0x34, 0xf9, 0x41, 0x71, 0x44, 0x86, 0x40)))
  expect_identical(readBin(env$log2_raw, "double", size = 8, endian = "little"),
                   0.6931471805599453)
  expect_identical(env$log2_raw, as.raw(c(0xef, 0x39, 0xfa, 0xfe, 0x42, 0x2e, 0xe6, 0x3f)))
  expect_identical(env$ln2_lower_raw,
                   as.raw(c(0xa4, 0x79, 0xcf, 0xd1, 0xf7, 0x17, 0x72, 0xb1, 0xfe, 0x3f)))
  expect_identical(env$ln2_upper_raw,
                   as.raw(c(0xb4, 0x79, 0xcf, 0xd1, 0xf7, 0x17, 0x72, 0xb1, 0xfe, 0x3f)))
})

test_that("this x86-64 machine in R's default floating-point state is available", {
  env <- range_environment()
  skip_if_not(env$compiled_profile, "this build carries no range probe")
  expect_true(env$documented_cpu)
  expect_true(env$available)
  expect_identical(env$representation, "x87-extended-little-endian-10")
  # Rounding to nearest, 53- or 64-bit precision; no FTZ, DAZ or directed SSE rounding.
  expect_identical(bitwAnd(env$control_word, 0x0C00L), 0L)
  expect_identical(bitwAnd(env$control_word, 0x0200L), 0x0200L)
  expect_identical(bitwAnd(env$mxcsr, 0xE040L), 0L)
  # FLDLN2 under round-to-nearest: the correctly rounded ln 2, significand ...79AC.
  expect_identical(env$ln2_raw,
                   as.raw(c(0xac, 0x79, 0xcf, 0xd1, 0xf7, 0x17, 0x72, 0xb1, 0xfe, 0x3f)))
})

test_that("the routine takes no arguments", {
  expect_error(.Call(Quenmark:::Quenmark_native_range_environment, 1),
               "Incorrect number of arguments (1), expecting 0 for 'Quenmark_native_range_environment'",
               fixed = TRUE)
})
