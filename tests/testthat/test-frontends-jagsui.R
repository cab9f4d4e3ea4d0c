# The module through jagsUI, as its users run it. jagsUI 1.6 needs rjags
# 4-17 or later, and this process has loaded the rjags it was given, so the
# runs happen in a fresh R process whose libraries start with one that holds
# jagsUI and a recent rjags: QUENMARK_JAGSUI_LIBRARY, by default the one
# scripts/install-deps.sh fills.

jagsui_library <- function() {
  Sys.getenv("QUENMARK_JAGSUI_LIBRARY", "/usr/local/lib/R/jagsui-library")
}

test_that("jagsUI samples the module's model serially and on its parallel workers", {
  skip_on_cran()
  libs <- jagsui_library()
  skip_if(length(find.package("jagsUI", c(libs, .libPaths()), quiet = TRUE)) == 0L,
          "jagsUI is not installed")
  # jagsUI's workers are fresh R processes that look for modules in rjags's
  # module folder only. The one-time step that puts the module there is
  # taken here in a folder of this test's own, with links to JAGS's modules,
  # which the profile below names for the R process and its workers alike.
  modules <- withr::local_tempdir("jags-modules-")
  jags_modules <- list.files(getOption("jags.moddir"), full.names = TRUE)
  jags_modules <- jags_modules[!startsWith(basename(jags_modules), "Quenmark.")]
  expect_true(all(file.symlink(jags_modules, modules)))
  profile <- file.path(modules, "profile.R")
  writeLines(sprintf("options(jags.moddir = %s)", deparse(modules)), profile)

  input <- list(model = frontend_model, data = frontend_data, inits = frontend_inits,
                monitor = frontend_monitor)
  output <- run_in_fresh_r(c(
    "library(Quenmark)",
    "install_jags_module()",
    "writeLines(input$model, 'model.txt')",
    "run <- function(parallel) {",
    "  jagsUI::jags(input$data, input$inits, input$monitor, 'model.txt', n.chains = 2,",
    "               n.adapt = 200, n.burnin = 500, n.iter = 2500,",
    "               modules = c('glm', 'Quenmark'), parallel = parallel, n.cores = 2,",
    "               verbose = FALSE)",
    "}",
    "serial <- run(FALSE)",
    "parallel <- run(TRUE)",
    "output <- list(rjags = packageVersion('rjags'),",
    "               serial = lapply(serial$samples, as.matrix),",
    "               parallel = lapply(parallel$samples, as.matrix),",
    "               summary = rownames(parallel$summary))"),
    input, libs = libs, env = paste0("R_PROFILE_USER=", shQuote(profile)))

  expect_true(output$rjags >= "4.17")
  expect_frontend_draws(output$serial)
  expect_frontend_draws(output$parallel)
  # Each worker runs one chain from its own initial values, as the serial
  # run does, and draws the same.
  expect_identical(output$parallel, output$serial)
  expect_true(all(frontend_readout_columns %in% output$summary))
})

test_that("an R process that loads the module through rjags alone gets the finite readout", {
  skip_on_cran()
  # As on a front end's worker: no library(Quenmark), no preparing step; the
  # model's tag puts the finite sampler in place when the model starts.
  input <- list(model = frontend_model, data = frontend_data, inits = frontend_inits[[1]],
                dir = jags_module_dir())
  output <- run_in_fresh_r(c(
    "rjags::load.module('Quenmark', path = input$dir, quiet = TRUE)",
    "model <- rjags::jags.model(textConnection(input$model), data = input$data,",
    "  inits = input$inits, n.adapt = 100, quiet = TRUE)",
    "draws <- rjags::coda.samples(model, 'Quenmark_finite_readout_1', 20,",
    "  progress.bar = 'none')",
    "output <- list(namespace = isNamespaceLoaded('Quenmark'),",
    "               samplers = rjags::list.samplers(model), readout = as.matrix(draws[[1]]))"),
    input)
  expect_false(output$namespace)
  k <- vapply(output$samplers, identical, TRUE, "k")
  expect_identical(names(output$samplers)[k], "Quenmark::Finite")
  expect_equal(unname(output$readout[, 1:3]),
               matrix(frontend_exact_k, 20, 3, byrow = TRUE), tolerance = 1e-12)
})
