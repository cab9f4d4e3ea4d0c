# Shared set-up for the end-to-end tests: the real JAGS engine through rjags,
# with the Quenmark module loaded from the installed package.

suppressPackageStartupMessages(library(rjags))
load_quenmark_module()

# Compiles a model given as text; the adaptation phase is left to the caller.
compile_model <- function(text, data = list(), inits = NULL, n.chains = 1,
                          n.adapt = 0, seed = 1) {
  if (is.null(inits)) {
    inits <- lapply(seq_len(n.chains), function(chain) list(
      .RNG.name = "base::Mersenne-Twister", .RNG.seed = seed + chain))
  }
  rjags::jags.model(textConnection(text), data = data, inits = inits,
                    n.chains = n.chains, n.adapt = n.adapt, quiet = TRUE)
}

# Names of the samplers JAGS chose, one entry per sampler, with the nodes
# each one updates as the names of the list.
sampler_names <- function(model) {
  samplers <- rjags::list.samplers(model)
  stats::setNames(names(samplers), vapply(samplers, paste, "", collapse = ","))
}

# Draws of one monitored variable across all chains as a plain vector.
draws_of <- function(model, variable, n.iter, thin = 1) {
  samples <- rjags::jags.samples(model, variable, n.iter = n.iter, thin = thin,
                                 progress.bar = "none")
  as.vector(samples[[variable]])
}

# Most runner tests keep their fits short, for speed, so the runner's warning
# that the chains have not converged is expected there. This muffles that
# warning and only it: any other warning still reaches the test.
unconverged_ok <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (startsWith(conditionMessage(w), "the chains may not have converged")) {
      invokeRestart("muffleWarning")
    }
  })
}
