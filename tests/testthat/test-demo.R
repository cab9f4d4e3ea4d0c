# The demonstration analysis, run as a user runs it: the installed script in
# its own R process, writing into a fresh directory.

test_that("the demonstration runs, prints its tables and writes its figure", {
  # Four chains of the selection model take about half a minute on two
  # cores: CI's main R test step runs this, R CMD check and the sanitizer
  # build do not.
  skip_on_cran()
  skip_if_not_installed("MASS")
  skip_if_not(isTRUE(capabilities("png")), "this R cannot write PNG files")
  script <- system.file("analysis", "demonstration.R", package = "Quenmark")
  expect_true(file.exists(script))
  output_dir <- tempfile("demonstration-")
  on.exit(unlink(output_dir, recursive = TRUE), add = TRUE)

  # The child looks where this process found the package (a private
  # library, or R CMD check's) before the default library.
  libraries <- paste(.libPaths(), collapse = .Platform$path.sep)
  output <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), shQuote(c(script, output_dir)),
    stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", shQuote(libraries)),
    timeout = 600))
  status <- attr(output, "status")
  expect_identical(if (is.null(status)) 0L else status, 0L,
                   info = paste(utils::tail(output, 30), collapse = "\n"))

  figure <- file.path(output_dir, "demonstration.png")
  expect_true(file.exists(figure))
  expect_identical(readBin(figure, "raw", 8L),
                   as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))
  # At this size an empty canvas takes about a kilobyte and two plain
  # scatter plots about twelve; the traces of 12000 draws take far more.
  expect_gt(file.size(figure), 30000)
  expect_identical(grep("^Figure: ", output, value = TRUE),
                   paste0("Figure: ", normalizePath(figure)))

  # The selection table: a row per predictor, in the data's order, with
  # probabilities. The clearest signal (lstat, |t| = 14 in least squares)
  # must be in and the clearest null (age, |t| = 0.4) out, whatever the seed.
  predictors <- setdiff(names(MASS::Boston), "medv")
  header <- grep("^ *predictor +inclusion +mcse", output)
  expect_length(header, 1L)
  table <- utils::read.table(text = output[header + 0:length(predictors)], header = TRUE,
                             stringsAsFactors = FALSE)
  expect_identical(table$predictor, predictors)
  expect_true(all(table$inclusion >= 0 & table$inclusion <= 1))
  inclusion <- stats::setNames(table$inclusion, table$predictor)
  expect_gt(inclusion[["lstat"]], 0.99)
  expect_lt(inclusion[["age"]], 0.2)

  # The LKJ posterior mean correlations (the left half of the printed
  # matrix): with 506 rows and a uniform prior on correlation matrices they
  # are within a few thousandths of the sample correlations.
  lkj <- grep("^posterior mean correlations", output)
  expect_length(lkj, 1L)
  rows <- utils::read.table(text = output[lkj + 2:5], row.names = 1)
  expect_identical(rownames(rows), c("log_medv", "lstat", "rm", "nox"))
  sample <- with(MASS::Boston, stats::cor(cbind(log(medv), lstat, rm, nox)))
  expect_lt(max(abs(as.matrix(rows[, 1:4]) - sample)), 0.02)
})
