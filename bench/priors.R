# R-level throughput of the prior routines on 1e6 elements, next to the
# formulas an R user writes today without this package, and the places
# where those formulas return 0, Inf or NaN while the routines return the
# finite answer. Run: Rscript bench/priors.R (after installing the package).

suppressPackageStartupMessages(library(Quenmark))

n <- 1e6
reps <- 5
set.seed(1)

# Median elapsed seconds of `reps` evaluations of an expression.
timed <- function(expr) {
  f <- eval(call("function", NULL, substitute(expr)), parent.frame())
  f()  # warm-up
  stats::median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
}

rows <- list()
compare <- function(prior, what, ours, formula) {
  rows[[length(rows) + 1]] <<- data.frame(
    prior = prior, what = what, quenmark_s = ours, formula_s = formula,
    ratio = if (is.na(formula)) NA_real_ else ours / formula)
}

# Inverse gamma, shape 2.5, scale 1.5.
a <- 2.5; s <- 1.5
x <- rqm_invgamma(n, a, s)
p <- runif(n)
compare("invgamma", "d (log)",
        timed(dqm_invgamma(x, a, s, log = TRUE)),
        timed(dgamma(1 / x, a, rate = s, log = TRUE) - 2 * log(x)))
compare("invgamma", "p (upper tail)",
        timed(pqm_invgamma(x, a, s)),
        timed(pgamma(s / x, a, rate = 1, lower.tail = FALSE)))
compare("invgamma", "q",
        timed(qqm_invgamma(p, a, s)),
        timed(s / qgamma(p, a, lower.tail = FALSE)))

# Moment prior of order 1, location 0, tau 1: z^2 phi(z), cdf Phi(z) - z phi(z),
# and (X - m)^2 / tau chi-squared with 3 degrees of freedom for the quantile.
z <- rqm_moment(n, 0, 1, 1)
compare("moment", "d (log)",
        timed(dqm_moment(z, 0, 1, 1, log = TRUE)),
        timed(2 * log(abs(z)) + dnorm(z, log = TRUE)))
compare("moment", "p",
        timed(pqm_moment(z, 0, 1, 1)),
        timed(pnorm(z) - z * dnorm(z)))
compare("moment", "q",
        timed(qqm_moment(p, 0, 1, 1)),
        timed(sign(p - 0.5) * sqrt(qchisq(2 * pmin(p, 1 - p), 3, lower.tail = FALSE))))

# Inverse moment prior, order 1, tau 1, df 2: tau / (X - m)^2 is Gamma(1, 1)
# on each side.
w <- rqm_invmoment(n, 0, 1, 1, 2)
compare("invmoment", "d (log)",
        timed(dqm_invmoment(w, 0, 1, 1, 2, log = TRUE)),
        timed(-3 * log(abs(w)) - 1 / w^2))
compare("invmoment", "p",
        timed(pqm_invmoment(w, 0, 1, 1, 2)),
        timed(ifelse(w < 0, 0.5 * exp(-1 / w^2), 1 - 0.5 * exp(-1 / w^2))))
compare("invmoment", "q",
        timed(qqm_invmoment(p, 0, 1, 1, 2)),
        timed(sign(p - 0.5) / sqrt(-log(2 * pmin(p, 1 - p)))))

table <- do.call(rbind, rows)
cat(sprintf("Throughput on %g elements (median of %d runs)\n", n, reps))
print(format(table, digits = 3), row.names = FALSE)

# Where the formulas break down: s / x underflows to 0, qgamma underflows
# to 0, and the differences and complements of pnorm/dnorm lose the tail.
cases <- data.frame(
  case = c("invgamma log P(X > 1e300), shape 2, scale 1e-300",
           "invgamma q, upper log p = -2500, shape 2, scale 1e-300",
           "moment log P(X <= -40)",
           "moment P(X > 9) (upper tail)",
           "moment log P(X > 40)"),
  formula = c(pgamma(1e-300 / 1e300, 2, lower.tail = TRUE, log.p = TRUE),
              1e-300 / qgamma(-2500, 2, lower.tail = TRUE, log.p = TRUE),
              log(pnorm(-40) + 40 * dnorm(-40)),
              1 - (pnorm(9) - 9 * dnorm(9)),
              log(1 - (pnorm(40) - 40 * dnorm(40)))),
  quenmark = c(pqm_invgamma(1e300, 2, 1e-300, lower.tail = FALSE, log.p = TRUE),
               qqm_invgamma(-2500, 2, 1e-300, lower.tail = FALSE, log.p = TRUE),
               pqm_moment(-40, 0, 1, 1, log.p = TRUE),
               pqm_moment(9, 0, 1, 1, lower.tail = FALSE),
               pqm_moment(40, 0, 1, 1, lower.tail = FALSE, log.p = TRUE)))
cat("\nTail cases: formula versus Quenmark\n")
print(format(cases, digits = 10), row.names = FALSE)
