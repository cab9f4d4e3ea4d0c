# The module through runjags, as its users run it: the module named in
# `modules`, with nothing but the package loaded, by every method runjags
# offers: in this process through rjags, in forked R workers, and in jags
# terminal programs started from this session or from its workers.

run_runjags <- function(method) {
  withr::local_dir(withr::local_tempdir("runjags-"))
  utils::capture.output(fit <- suppressMessages(runjags::run.jags(
    frontend_model, monitor = frontend_monitor, data = frontend_data, n.chains = 2,
    inits = frontend_inits, adapt = 200, burnin = 500, sample = 2000,
    modules = "Quenmark", method = method, summarise = FALSE, silent.jags = TRUE)))
  if (method %in% c("background", "bgparallel")) {
    # The background methods return at once; their results are read once
    # the jags processes are done.
    deadline <- Sys.time() + 60
    repeat {
      result <- tryCatch({
        utils::capture.output(read <- suppressMessages(runjags::results.jags(fit, summarise = FALSE)))
        read
      }, error = function(e) e)
      if (!inherits(result, "error")) break
      if (!grepl("has not finished", conditionMessage(result)) || Sys.time() > deadline) {
        stop(result)
      }
      Sys.sleep(0.2)
    }
    fit <- result
  }
  fit
}

expect_module_samplers <- function(samplers) {
  owner <- stats::setNames(as.character(samplers$Sampler), samplers$Node)
  expect_identical(unname(owner[c("g", "beta", "k")]),
                   c("Quenmark::CollapsedGate", "Quenmark::CollapsedGate", "Quenmark::Finite"))
}

runjags_methods <- c(
  rjags = "in process", rjparallel = "in forked R workers",
  simple = "in a jags program", interruptible = "in a jags program",
  parallel = "in a jags program per chain", background = "in a jags program left running",
  bgparallel = "in jags programs left running", snow = "in jags programs of forked workers")

for (method in names(runjags_methods)) {
  test_that(paste0("runjags's '", method, "' method samples the module's model ",
                   runjags_methods[[method]]), {
    skip_on_cran()
    skip_if_not_installed("runjags")
    if (!method %in% c("rjags", "rjparallel")) {
      skip_if(!nzchar(Sys.which("jags")), "the jags terminal program is not installed")
    }
    fit <- run_runjags(method)
    expect_frontend_draws(coda::as.mcmc.list(fit))
    expect_module_samplers(fit$samplers)
  })
}

test_that("runjags finds the module in a fresh session that only attached the package", {
  skip_on_cran()
  skip_if_not_installed("runjags")
  input <- list(model = frontend_model, data = frontend_data, inits = frontend_inits,
                monitor = frontend_monitor)
  output <- run_in_fresh_r(c(
    "library(Quenmark)",
    "fit <- runjags::run.jags(input$model, monitor = input$monitor, data = input$data,",
    "  n.chains = 2, inits = input$inits, adapt = 200, burnin = 500, sample = 2000,",
    "  modules = 'Quenmark', method = 'rjags', summarise = FALSE, silent.jags = TRUE)",
    "output <- list(chains = lapply(coda::as.mcmc.list(fit), as.matrix),",
    "               samplers = fit$samplers)"), input)
  expect_frontend_draws(output$chains)
  expect_module_samplers(output$samplers)
})

test_that("the package adds its folder behind the user's JAGS_LIBS and takes it away again", {
  skip_on_cran()
  sep <- .Platform$path.sep
  dir <- jags_module_dir()
  code <- c("library(Quenmark)",
            "loaded <- Sys.getenv('JAGS_LIBS')",
            "unloadNamespace('Quenmark')",
            "output <- c(loaded = loaded, unloaded = Sys.getenv('JAGS_LIBS'))")
  # The user's folders, and ours when the user named it already.
  for (user in c("/user/modules", paste0("/user/modules", sep, dir))) {
    output <- run_in_fresh_r(code, env = paste0("JAGS_LIBS=", shQuote(user)))
    expect_identical(output[["loaded"]], paste0("/user/modules", sep, dir))
    expect_identical(output[["unloaded"]], user)
  }
})
