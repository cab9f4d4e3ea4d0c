# Time per iteration of the demonstration's selection model (Boston housing,
# 13 standardised predictors, moment slabs behind declared gates), with
# "Quenmark::CollapsedSelection" on (the moment pairs drawn from the group's
# statistics) and off (each pair drawn by "Quenmark::CollapsedGate"), with
# the inclusion probabilities of both for a check that they agree.
#
#   Rscript bench/moment_selection.R [iterations]

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})
load_quenmark_module()
arguments <- commandArgs(trailingOnly = TRUE)
n_iter <- if (length(arguments) >= 1L) as.integer(arguments[1]) else 5000L

bench_file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
bench_dir <- if (length(bench_file) == 1L) dirname(bench_file) else "bench"
source(file.path(bench_dir, "helpers", "mcmc.R"))
source(file.path(bench_dir, "helpers", "demonstration.R"))
model_text <- demo_model
data <- demo_data()
selection <- "Quenmark::CollapsedSelection"

run <- function(on) with_sampler_factory(selection, on, {
  model <- rjags::jags.model(textConnection(model_text), data = data, n.chains = 1,
                             inits = list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
                             n.adapt = 0, quiet = TRUE)
  update(model, 500, progress.bar = "none")
  samplers <- rjags::list.samplers(model)
  taking_g1 <- names(samplers)[vapply(samplers, function(s) "g[1]" %in% s, TRUE)]
  seconds <- system.time(
    g <- rjags::jags.samples(model, "g", n.iter = n_iter, progress.bar = "none")$g
  )[["elapsed"]]
  list(sampler = taking_g1, us_per_iteration = 1e6 * seconds / n_iter,
       inclusion = rowMeans(g[, , 1]))
})

on <- run(TRUE)
off <- run(FALSE)
cat(sprintf("%-30s %10s\n", "sampler of g[1]", "us/iter"))
cat(sprintf("%-30s %10.1f\n", on$sampler, on$us_per_iteration))
cat(sprintf("%-30s %10.1f\n", off$sampler, off$us_per_iteration))
cat(sprintf("ratio off / on: %.1f\n", off$us_per_iteration / on$us_per_iteration))
print(round(rbind(on = on$inclusion, off = off$inclusion), 3))
