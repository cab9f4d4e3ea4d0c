# The package's shared library as the JAGS module "Quenmark".

marker_model <- "
model {
  for (i in 1:3) {
    beta[i] ~ dnorm(0, 1)
    z[i] ~ dqm_block(beta[i], 1)
    y[i] ~ dnorm(beta[i], 1)
  }
  theta ~ dnorm(0, 1)
  active ~ dbern(0.5)
  zero ~ dqm_gate(theta, active)
  w ~ dnorm(theta * active, 1)
}"
marker_data <- list(z = c(0, 0, 0), zero = 0, y = c(1, 2, 3), w = 1)

test_that("the module is loaded into JAGS from the package's own library", {
  expect_true("Quenmark" %in% rjags::list.modules())
  dll <- getLoadedDLLs()[["Quenmark"]][["path"]]
  expect_identical(normalizePath(dll),
                   normalizePath(system.file("libs", "Quenmark.so", package = "Quenmark")))
  # Loading again neither fails nor loads a second copy of the library.
  expect_true(load_quenmark_module())
  expect_identical(sum(names(getLoadedDLLs()) == "Quenmark"), 1L)
})

test_that("a model that declares gates and blocks compiles and samples", {
  model <- compile_model(marker_model, marker_data, n.chains = 2)
  update(model, 50, progress.bar = "none")
  draws <- rjags::jags.samples(model, c("beta", "theta", "zero", "z"), n.iter = 100,
                               progress.bar = "none")
  expect_identical(unname(dim(draws$beta)), c(3L, 100L, 2L))
  # Markers are observed data and stay exactly 0.
  expect_true(all(draws$zero == 0) && all(draws$z == 0))
  # The markers add nothing to the posterior: beta[3] sits near its
  # conjugate posterior mean 3/2.
  expect_equal(mean(draws$beta[3, , ]), 1.5, tolerance = 0.2)
})

test_that("a marker whose data is not 0 has zero density at initialisation", {
  bad <- list(z = c(0, 1, 0), zero = 0, y = c(1, 2, 3), w = 1)
  expect_error(compile_model(marker_model, bad), "Node inconsistent with parents")
})

test_that("the module can be unloaded and loaded again in one session", {
  suppressMessages(rjags::unload.module("Quenmark"))
  expect_false("Quenmark" %in% rjags::list.modules())
  expect_error(compile_model(marker_model, marker_data), "Unknown distribution: dqm_")
  load_quenmark_module()
  expect_true("Quenmark" %in% rjags::list.modules())
  model <- compile_model(marker_model, marker_data)
  update(model, 10, progress.bar = "none")
  expect_identical(sum(names(getLoadedDLLs()) == "Quenmark"), 1L)
})
