# What native code prints while a chain runs reaches the caller as warnings
# that name the chains, wherever the chains run.

divert <- function(start, path = tempfile()) {
  .Call("Quenmark_divert_output", start, path, PACKAGE = "Quenmark")
}

test_that("the diversion takes only a flag and a file name, and never nests", {
  for (bad in list(NA, NULL, 1, "TRUE", c(TRUE, FALSE), logical(0))) {
    expect_error(divert(bad), "'start' must be TRUE or FALSE.", fixed = TRUE)
  }
  for (bad in list(NA_character_, "", character(0), c("a", "b"), 1, NULL)) {
    expect_error(divert(FALSE, bad), "'path' must be one file name.", fixed = TRUE)
    expect_error(divert(TRUE, bad), "'path' must be one file name.", fixed = TRUE)
  }
  expect_error(divert(TRUE, file.path(tempdir(), "no-such-folder", "out")),
               "cannot open '.*no-such-folder/out' for the printed output", perl = TRUE)
  # A stop with nothing diverted changes nothing.
  expect_false(divert(FALSE))
  expect_false(divert(FALSE))

  first <- tempfile()
  second <- tempfile()
  # Nothing is checked while the process's output is diverted: the
  # reporter's own output would land in the file.
  on.exit(divert(FALSE))
  answers <- c(divert(TRUE, first),
               # A second start leaves the first diversion as it is, and
               # creates nothing.
               divert(TRUE, second),
               system("echo from a child process; echo to its standard error >&2") == 0,
               divert(FALSE), divert(FALSE))
  expect_identical(answers, c(TRUE, FALSE, TRUE, TRUE, FALSE))
  expect_identical(readLines(first), c("from a child process", "to its standard error"))
  expect_false(file.exists(second))
})

test_that("a step keeps what is printed and shows R's own output and messages as before", {
  lines <- function() Quenmark:::printed_output$lines
  old <- lines()
  on.exit(assign("lines", old, envir = Quenmark:::printed_output))
  assign("lines", character(0), envir = Quenmark:::printed_output)
  diverted <- Quenmark:::diverted
  shown <- NULL
  expect_message(shown <- capture.output(value <- diverted(function() {
    system("echo printed natively; echo printed natively; echo on standard error >&2")
    cat("R output\n")
    message("an R message")
    42
  })), "an R message", fixed = TRUE)
  expect_identical(value, 42)
  expect_identical(shown, "R output")
  expect_identical(lines(), c("printed natively", "printed natively", "on standard error"))
  expect_identical(Quenmark:::count_lines(lines()),
                   c(`printed natively` = 2L, `on standard error` = 1L))

  # An error and an interrupt in the step both put the descriptors back,
  # and what was printed before them is kept.
  assign("lines", character(0), envir = Quenmark:::printed_output)
  expect_error(diverted(function() {
    system("echo before the error")
    stop("the step failed")
  }), "the step failed", fixed = TRUE)
  expect_identical(lines(), "before the error")
  interrupted <- tryCatch(diverted(function() {
    system("echo before the interrupt")
    tools::pskill(Sys.getpid(), tools::SIGINT)
    Sys.sleep(5)
    "not interrupted"
  }), interrupt = function(i) "interrupted")
  expect_identical(interrupted, "interrupted")
  expect_identical(lines(), c("before the error", "before the interrupt"))
  # Nothing is left diverted.
  expect_false(divert(FALSE))
})

test_that("the chains' warnings and printed lines are told once each, with the chains", {
  told <- function(results) {
    messages <- character(0)
    withCallingHandlers(Quenmark:::warn_by_chains(results), warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    messages
  }
  results <- list(list(warnings = c("w", "w", "v"), printed = c(a = 2L, b = 1L)),
                  list(warnings = "w", printed = c(a = 3L)),
                  list(warnings = character(0), printed = NULL),
                  list(warnings = "v", printed = c(b = 1L)))
  expect_identical(told(results), c("chains 1, 2: w", "chains 1, 4: v",
                                    "chains 1, 2: a (printed 5 times)", "chains 1, 4: b (printed 2 times)"))
  expect_identical(told(list(list(), list(printed = c(once = 1L)))), "chain 2: once")
  # A flood of distinct lines is cut short, and the rest are counted.
  many <- list(list(printed = stats::setNames(rep(1L, 12), paste("line", 1:12))),
               list(printed = c(`line 12` = 4L, other = 1L)))
  messages <- told(many)
  expect_identical(messages[1:10], paste("chain 1: line", 1:10))
  expect_identical(messages[11],
                   "chains 1, 2: 3 other distinct lines printed by the model's native code")
  expect_length(messages, 11L)
})

# y is a quantile of a beta law of tiny symmetric shapes, for which JAGS's
# maths library prints "full precision may not have been achieved in
# 'qbeta'" at p = 0.3 and not at p = 0.5: once at compilation and once per
# recorded iteration (y is computed only when it is recorded) in a chain
# that starts at x = -1. The sharp likelihood keeps x in the mode it starts
# in, -1 or 1, so that only the chains started at -1 print.
printing_model <- "
  model {
    x ~ dnorm(0, 1)
    obs ~ dnorm(x * x, 1e6)
    y <- qbeta(0.3 + 0.2 * step(x), 0.001, 0.001)
  }"
printed_line <- "full precision may not have been achieved in 'qbeta'"

test_that("the model prints its line on the process's output, past R", {
  skip_on_cran()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(rjags))",
    sprintf("m <- jags.model(textConnection(%s), data = list(obs = 1), inits = list(x = -1),",
            deparse(printing_model)),
    "                n.adapt = 0, quiet = TRUE)",
    "invisible(jags.samples(m, 'y', 4, progress.bar = 'none'))"), script)
  output <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE)
  # rjags's own notes go there too.
  expect_identical(output[startsWith(output, "full")], rep(printed_line, 5))
})

test_that("printed lines are told once per line with the chains and counts, never unattributed", {
  skip_on_cran()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  # The run is made in a child process, whose whole output is read: a user's
  # cluster with outfile = "" shows its workers' output there, and so does
  # this process for chains run in it.
  writeLines(c(
    paste0(".libPaths(", paste(deparse(.libPaths()), collapse = ""), ")"),
    "suppressPackageStartupMessages(library(Quenmark))",
    sprintf("model <- %s", deparse(printing_model)),
    "cases <- list(list(starts = c(1, -1)), list(starts = c(-1, 1, -1)))",
    "run <- function(name, cluster) for (case in cases) {",
    "  cat('RUN', name, length(case$starts), '\\n')",
    "  withCallingHandlers(",
    "    qm_jags(model, data = list(obs = 1), inits = function(chain) list(x = case$starts[chain]),",
    "            monitor = 'y', n.chains = length(case$starts), n.adapt = 0, n.burnin = 10,",
    "            n.iter = 20, cluster = cluster, seed = 3, quiet = FALSE),",
    "    warning = function(w) {",
    "      cat('WARNING:', conditionMessage(w), '\\n')",
    "      invokeRestart('muffleWarning')",
    "    })",
    "}",
    "run('process', FALSE)",
    "cl <- parallel::makePSOCKcluster(2, outfile = '')",
    "run('cluster', cl)",
    "parallel::stopCluster(cl)",
    "if (requireNamespace('future', quietly = TRUE)) {",
    "  future::plan(future::multisession, workers = 2)",
    "  run('future', 'future')",
    "  future::plan(future::sequential)",
    "}"), script)
  output <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  output <- trimws(output)
  # The line never shows on its own.
  expect_false(any(grepl(paste0("^", printed_line), output)), label = paste(output, collapse = "\n"))

  runs <- c("process", "cluster", if (any(output == "RUN future 2")) "future")
  expected <- list(
    `2` = paste0("WARNING: chain 2: ", printed_line, " (printed 21 times)"),
    `3` = paste0("WARNING: chains 1, 3: ", printed_line, " (printed 42 times)"))
  starts <- which(startsWith(output, "RUN "))
  ends <- c(starts[-1] - 1L, length(output))
  expect_identical(output[starts], paste("RUN", rep(runs, each = 2), c(2, 3)))
  for (i in seq_along(starts)) {
    lines <- output[starts[i]:ends[i]]
    n.chains <- sub("^RUN [a-z]+ ", "", lines[1])
    label <- lines[1]
    expect_identical(grep("qbeta", lines, value = TRUE), expected[[n.chains]], label = label)
    # The progress lines on the caller are as they were.
    progress <- if (startsWith(label, "RUN process")) {
      paste("chain", seq_len(n.chains), "of", n.chains)
    } else {
      paste0("chain ", seq_len(n.chains), " finished in")
    }
    for (line in progress) expect_true(any(startsWith(lines, line)), label = paste(label, line))
  }
})

test_that("a removed temporary folder is made again, and a step runs undiverted where none can be", {
  skip_on_cran()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  # In a child process, whose temporary folder can be removed under it.
  writeLines(c(
    paste0(".libPaths(", paste(deparse(.libPaths()), collapse = ""), ")"),
    "suppressPackageStartupMessages(library(Quenmark))",
    "tell <- function(w) {",
    "  cat('WARNING:', conditionMessage(w), '\\n')",
    "  invokeRestart('muffleWarning')",
    "}",
    "unlink(tempdir(), recursive = TRUE)",
    sprintf("model <- %s", deparse(printing_model)),
    "fit <- withCallingHandlers(",
    "  qm_jags(model, data = list(obs = 1), inits = list(x = -1), monitor = 'y', n.chains = 1,",
    "          n.adapt = 0, n.burnin = 0, n.iter = 5, cluster = FALSE, seed = 3, quiet = TRUE),",
    "  warning = tell)",
    "cat('FIT', coda::niter(fit$samples), '\\n')",
    "# A file where the folder should be: nothing can be made in it.",
    "blocker <- tempfile()",
    "writeLines('', blocker)",
    "value <- withCallingHandlers(Quenmark:::diverted(function() {",
    "  system('echo printed natively')",
    "  7",
    "}, folder = blocker), warning = tell)",
    "cat('VALUE', value, length(Quenmark:::printed_output$lines), '\\n')"), script)
  output <- trimws(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                           stderr = TRUE))
  label <- paste(output, collapse = "\n")
  # The chain ran, and its printed lines came back with it.
  expect_true("FIT 5" %in% output, label = label)
  expect_true(paste0("WARNING: chain 1: ", printed_line, " (printed 6 times)") %in% output,
              label = label)
  expect_false(any(grepl("not diverted", output[seq_len(which(output == "FIT 5"))])),
               label = label)
  # Undiverted, the line reaches the process's output, the step's value is
  # kept, and the warning names the folder.
  expect_true("printed natively" %in% output, label = label)
  expect_true("VALUE 7 0" %in% output, label = label)
  expect_match(output, paste0("^WARNING: what native code prints goes to the process's ",
                              "output, not diverted: no file can be made in '.*' \\(Not a ",
                              "directory\\)$"), all = FALSE)
})
