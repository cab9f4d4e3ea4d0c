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
