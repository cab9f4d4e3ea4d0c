structured <- function(rho, coordinates, equicorrelation) {
  .Call(Quenmark:::Quenmark_structured_cholesky, rho, coordinates, equicorrelation)
}

# The target correlation matrix, built directly.
target <- function(rho, coordinates, equicorrelation) {
  K <- length(coordinates)
  if (equicorrelation) {
    C <- matrix(rho, K, K)
  } else {
    C <- rho^abs(outer(coordinates, coordinates, "-"))
  }
  diag(C) <- 1
  C
}

test_that("factors reproduce compound-symmetry and Markov matrices", {
  cases <- list(
    list(rho = 0.3, coordinates = 1:4, equicorrelation = TRUE),
    list(rho = -0.4, coordinates = c(5, 2, 9), equicorrelation = TRUE),
    list(rho = 0.95, coordinates = 1:6, equicorrelation = TRUE),
    list(rho = 0.5, coordinates = c(0, 1, 3, 4.5), equicorrelation = FALSE),
    # Negative rho with integer gaps: the sign follows the parity of the distance.
    list(rho = -0.5, coordinates = c(0, 1, 3, 4), equicorrelation = FALSE),
    list(rho = -0.9, coordinates = c(-2, 0, 5), equicorrelation = FALSE),
    list(rho = 0, coordinates = c(0.1, 0.2, 7), equicorrelation = FALSE),
    list(rho = 0.999, coordinates = c(0, 1e-9, 1), equicorrelation = FALSE)
  )
  for (case in cases) {
    K <- length(case$coordinates)
    result <- structured(case$rho, case$coordinates, case$equicorrelation)
    expect_identical(dim(result), c(1L, K, K))
    L <- result[1, , ]
    expect_identical(L[upper.tri(L)], rep(0, K * (K - 1) / 2))
    expect_true(all(diag(L) > 0))
    expect_equal(L %*% t(L), target(case$rho, case$coordinates, case$equicorrelation),
                 tolerance = 1e-14, info = paste(case, collapse = " "))
  }
  markov <- structured(-0.5, c(0, 1, 3, 4), FALSE)[1, , ]
  expect_equal((markov %*% t(markov))[1, 3:4], c(-0.125, 0.0625), tolerance = 1e-15)
  expect_identical(structured(0.3, 1:4, TRUE)[1, 2, 2], sqrt(1 - 0.09))
  expect_identical(structured(0, c(0.1, 0.2, 7), FALSE)[1, , ], diag(3))
})

test_that("draws are laid out along the first dimension", {
  rho <- c(0.2, -0.3, 0.9)
  for (equicorrelation in c(TRUE, FALSE)) {
    result <- structured(rho, 0:3, equicorrelation)
    expect_identical(dim(result), c(3L, 4L, 4L))
    for (d in seq_along(rho)) {
      expect_identical(result[d, , ], structured(rho[d], 0:3, equicorrelation)[1, , ])
    }
  }
  expect_identical(structured_cholesky(rho, 0:3, FALSE), structured(rho, 0:3, FALSE))
})

test_that("a single coordinate gives the 1 x 1 factor for any finite rho", {
  for (rho in c(1, -7, 1e300)) {
    expect_identical(structured(rho, 3, TRUE), array(1, c(1, 1, 1)))
    expect_identical(structured(rho, 3, FALSE), array(1, c(1, 1, 1)))
  }
})

test_that("invalid arguments fail with their messages, in argument order", {
  cases <- list(
    list("a", "b", NA, "'rho' must be numeric."),
    list(TRUE, 1:2, TRUE, "'rho' must be numeric."),
    list(0.5, "b", NA, "'coordinates' must be numeric."),
    list(0.5, 1:2, c(TRUE, FALSE), "'equicorrelation' must be one logical value."),
    list(0.5, 1:2, logical(0), "'equicorrelation' must be one logical value."),
    list(0.5, 1:2, NA, "'equicorrelation' must not be missing."),
    list(numeric(0), numeric(0), TRUE, "'rho' must contain at least one draw."),
    list(c(0.2, NaN), numeric(0), TRUE, "'coordinates' must contain at least one value."),
    list(c(0.2, NaN), c(1, Inf), TRUE, "'rho' must contain only finite values."),
    list(c(0.2, Inf), 1:2, FALSE, "'rho' must contain only finite values."),
    list(0.2, c(1, NA), TRUE, "'coordinates' must contain only finite values."),
    list(1, 1:2, TRUE,
         "Structured CS Cholesky factor has a non-positive or non-finite diagonal."),
    list(-0.6, 1:3, TRUE,
         "Structured CS Cholesky factor has a non-positive or non-finite diagonal."),
    list(1, 1:2, FALSE, paste("Structured Markov Cholesky factor has a non-positive or",
                              "non-finite innovation variance.")),
    list(-1.5, 1:2, FALSE, paste("Structured Markov Cholesky factor has a non-positive or",
                                 "non-finite innovation variance.")),
    list(-0.5, c(0, 1.5), FALSE,
         "A negative structured Markov correlation requires integer coordinate gaps."),
    list(0.5, c(1, 1), FALSE,
         "Structured Markov Cholesky coordinates must have positive finite gaps."),
    list(0.5, c(2, 1), FALSE,
         "Structured Markov Cholesky coordinates must have positive finite gaps."),
    # Draws are checked in order, each row by row: draw 1 fails at row 3
    # before draw 2's failure at row 2 is reported.
    list(c(-0.5, 1), c(0, 1, 2.5), FALSE,
         "A negative structured Markov correlation requires integer coordinate gaps."),
    # A valid first draw does not save an invalid second one.
    list(c(0.5, 1), 1:3, FALSE, paste("Structured Markov Cholesky factor has a",
                                      "non-positive or non-finite innovation variance."))
  )
  for (case in cases) {
    expect_error(structured(case[[1]], case[[2]], case[[3]]), case[[4]], fixed = TRUE)
  }
})

test_that("the CS diagonal test passes just inside -1/(K - 1) and coordinates do not matter", {
  expect_identical(dim(structured(-0.4, 1:3, TRUE)), c(1L, 3L, 3L))
  expect_identical(structured(0.5, c(1, 1), TRUE), structured(0.5, c(2, 1), TRUE))
  expect_identical(structured(0.5, c(2, 1), 1L), structured(0.5, c(2, 1), TRUE))
})

test_that("the matrix dimension is bounded where JAGS bounds one", {
  expect_error(structured_cholesky(0.5, seq_len(65536)),
               "'coordinates' must contain at most 65535 values.", fixed = TRUE)
})
