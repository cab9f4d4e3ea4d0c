# The module in JAGS's own terminal program, as a user without R's sampling
# front end runs it: the installed library linked into a folder named in
# JAGS_LIBS, a command script, and the CODA files it writes.

terminal_model <- "model {
  s2 ~ dqm_invgamma(3, 2)
  k ~ dcat(p)
  for (i in 1:3) { w[i] ~ dnorm(mu[k], 1 / s2) }
  Quenmark_finite_1 <- qm_finite_witness_tag(k, s2)

  g ~ dbern(0.5)
  beta ~ dnorm(0, 1)
  zero ~ dqm_gate(beta, g)
  theta ~ dnorm(0, 1)
  eta ~ dnorm(0, 1)
  zb[1] ~ dqm_block(theta, 2)
  zb[2] ~ dqm_block(eta, 2)
  for (i in 1:6) { v[i] ~ dnorm(g * beta * x[i] + theta + eta * x[i], 1) }

  u ~ dqm_lkj_cpc(1.5)
  R[1:2, 1:2] <- qm_lkj_corr(u, 2)
  Omega[1:2, 1:2] <- inverse(R)
  for (i in 1:4) { obs[i, 1:2] ~ dmnorm(zeros, Omega) }
}"
terminal_data <- list(p = c(0.2, 0.5, 0.3), mu = c(-1, 0, 1.5), w = c(0.4, 1.1, 0.7),
                      x = c(-1.2, 0.3, 0.8, -0.5, 1.9, 0.1),
                      v = c(-1.0, 0.9, 1.3, -0.2, 2.4, 0.4), zero = 0, zb = c(0, 0),
                      zeros = c(0, 0),
                      obs = matrix(c(0.5, -0.3, 1.2, 0.1, 0.4, -0.6, 0.9, 0.3), 4))
terminal_script <- 'load Quenmark
model in "model.bug"
data in "data.R"
compile, nchains(1)
parameters in "inits.R"
initialize
samplers to "samplers.txt"
update 200
monitor Quenmark_finite_readout_1
monitor s2
update 60
coda *
exit
'

# Data in the R dump format that JAGS reads: arrays need ".Dim", which
# R's own dump() no longer writes.
jags_data_lines <- function(data) {
  vapply(names(data), function(name) {
    value <- data[[name]]
    numbers <- paste0("c(", paste(format(as.vector(value), digits = 17), collapse = ", "), ")")
    if (!is.null(dim(value))) {
      numbers <- paste0("structure(", numbers, ", .Dim = c(",
                        paste0(dim(value), "L", collapse = ", "), "))")
    }
    paste0('"', name, '" <- ', numbers)
  }, "")
}

# Runs the script in a fresh folder with the module linked into its own
# folder of modules; returns the folder.
run_terminal <- function() {
  folder <- tempfile("jags-terminal-")
  dir.create(folder)
  install_jags_module(file.path(folder, "modules"))
  writeLines(terminal_model, file.path(folder, "model.bug"))
  writeLines(jags_data_lines(terminal_data), file.path(folder, "data.R"))
  writeLines(c('".RNG.name" <- "base::Mersenne-Twister"', '".RNG.seed" <- 11'),
             file.path(folder, "inits.R"))
  writeLines(terminal_script, file.path(folder, "script.cmd"))
  withr::local_dir(folder)
  withr::local_envvar(JAGS_LIBS = file.path(folder, "modules"))
  output <- suppressWarnings(system2("jags", "script.cmd", stdout = TRUE, stderr = TRUE))
  if (!file.exists("CODAchain1.txt")) {
    stop("jags wrote no CODA output:\n", paste(output, collapse = "\n"))
  }
  folder
}

test_that("the jags terminal loads the module and records the exact finite readout", {
  skip_on_cran()
  skip_if(!nzchar(Sys.which("jags")), "the jags terminal program is not installed")
  expect_true(file.exists(file.path(jags_module_dir(), paste0("Quenmark", .Platform$dynlib.ext))))
  folder <- run_terminal()

  samplers <- utils::read.table(file.path(folder, "samplers.txt"),
                                col.names = c("sampler", "name", "node"))
  owner <- stats::setNames(samplers$name, samplers$node)
  expect_identical(unname(owner[c("k", "g", "beta", "theta", "eta", "u")]),
                   c("Quenmark::Finite", "Quenmark::CollapsedGate", "Quenmark::CollapsedGate",
                     "Quenmark::GaussianBlock", "Quenmark::GaussianBlock",
                     "Quenmark::FactorSlice"))

  draws <- coda::read.coda(file.path(folder, "CODAchain1.txt"),
                           file.path(folder, "CODAindex.txt"), quiet = TRUE)
  readout <- unclass(draws)[, paste0("Quenmark_finite_readout_1[", 1:9, "]")]
  expect_identical(nrow(readout), 60L)
  probability <- readout[, 1:3]
  witness <- unname(readout[, 9])
  # The witness is the value of s2 that the update of k saw; s2 is updated
  # before k, so it is also the value recorded for s2 in that iteration.
  expect_equal(witness, as.vector(draws[, "s2"]), tolerance = 1e-12)
  # k given everything else depends on s2 alone:
  # p[j] * prod(dnorm(w, mu[j], sqrt(s2))), normalised.
  exact <- t(vapply(witness, function(s2) {
    log_weight <- log(terminal_data$p) +
      vapply(terminal_data$mu, function(m) sum(stats::dnorm(terminal_data$w, m, sqrt(s2),
                                                            log = TRUE)), 0)
    exp(log_weight - max(log_weight)) / sum(exp(log_weight - max(log_weight)))
  }, numeric(3)))
  # JAGS writes CODA files with 6 significant digits, the witness included.
  expect_lt(max(abs(probability / exact - 1)), 1e-4)
  expect_lt(max(abs(readout[, 4:6] - log(exact))), 1e-4)
  expect_true(all(readout[, 7] %in% 1:3))
  expect_true(all(readout[, 8] == 1))
  # The conditional moves with s2: a readout stuck at one vector would pass
  # none of the above for all iterations.
  expect_gt(diff(range(probability[, 3])), 0.01)
})

test_that("the module goes by default where rjags looks for modules, once", {
  folder <- withr::local_tempdir("jags-moddir-")
  withr::local_options(jags.moddir = folder)
  path <- install_jags_module()
  expect_identical(path, file.path(normalizePath(folder), "Quenmark.so"))
  expect_identical(normalizePath(path),
                   normalizePath(file.path(jags_module_dir(), "Quenmark.so")))
  # Installing again over the link to this library changes nothing; any
  # other file there is only replaced when asked.
  expect_identical(install_jags_module(), path)
  unlink(path)
  writeLines("not a module", path)
  expect_error(install_jags_module(), "exists; give overwrite = TRUE")
  expect_identical(install_jags_module(overwrite = TRUE), path)
  expect_identical(normalizePath(path),
                   normalizePath(file.path(jags_module_dir(), "Quenmark.so")))
})
