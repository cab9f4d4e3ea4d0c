# The No-U-Turn update of a declared block ("Quenmark::GradientBlock") on a
# non-centred hierarchical logistic regression with J = 10, 50, 100, 200
# groups of 10 observations (J + 5 parameters, all in one block), and on the
# 8-parameter correlated regression of bench/factor_slice.R, against Stan's
# NUTS, JAGS with its glm module, and the factor slice (the same model with
# the factory switched off). The peers, models and measures are those of
# bench/blocks.R (models hlogit10 ... hlogit200 and correlated), which this
# script runs; it then adds the slope in J of the time per iteration.
#
# Targets: min ESS/s at least 1x Stan at J = 100 and 200 with max |z| of the
# means at most 4; at least 2x Stan on the correlated model.
#
# Measured (15 cores shared, 2 chains; ms per iteration of one chain):
#   J                       10     50    100    200   slope per 100 groups
#   GradientBlock, ms     0.038  0.23   0.57   1.23   0.64
#   Stan, ms              0.096  0.44   0.80   1.67   0.83
#   factor slice, ms      0.24   5.0    23     105    57
#   min ESS/s / Stan      2.19   1.68   1.28   1.53   (seed 1)
#   at J = 100 and 200 with seeds 2 and 3: 1.02 and 1.48, 1.45 and 1.59;
#   max |z| against Stan 3.0; correlated model 9.9, 8.8 and 7.9x Stan.
#
# Run: Rscript bench/hierarchical_logistic.R [options of bench/blocks.R]
# Defaults: --models hlogit10,hlogit50,hlogit100,hlogit200,correlated
#   --factory Quenmark::GradientBlock --iterations 4000
#   --quenmark-iterations 1000 (the factor slice costs up to 150 ms an
#   iteration at J = 200) --burn-in 1000 --chains 2

defaults <- c("--models", "hlogit10,hlogit50,hlogit100,hlogit200,correlated",
              "--factory", "Quenmark::GradientBlock", "--iterations", "4000",
              "--quenmark-iterations", "1000", "--burn-in", "1000")
given <- commandArgs(trailingOnly = TRUE)
named <- function(args) sub("^--", "", args[seq(1, length(args), by = 2)])
keep <- !(named(defaults) %in% if (length(given)) named(given) else character(0))
bench_args <- c(as.vector(matrix(defaults, 2)[, keep]), given)

this_file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(this_file) == 1L) dirname(this_file) else "bench", "blocks.R"))

# Time per iteration against J: the slope of a least-squares line through
# the hierarchical models, in ms per iteration per 100 groups.
hierarchical <- Filter(function(r) startsWith(r$model, "hlogit"), rows)
if (length(hierarchical) > 1L) {
  table <- do.call(rbind, hierarchical)
  table$J <- as.numeric(sub("hlogit", "", table$model))
  table$ms <- as.numeric(table$`us/iter`) / 1000
  cat("\ntime per iteration (ms) against J, and its slope (ms per iteration per 100 groups)\n")
  for (peer in unique(table$peer)) {
    t <- table[table$peer == peer, ]
    slope <- if (nrow(t) > 1L) 100 * stats::coef(stats::lm(ms ~ J, t))[["J"]] else NA
    cat(sprintf("  %-24s %s; slope %.3f\n", peer,
                paste(sprintf("J=%d: %.3g", t$J, t$ms), collapse = ", "), slope))
  }
}
