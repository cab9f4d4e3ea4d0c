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

# Vector parameters: every parameter as long as x against scalar parameters,
# per element, for d, p, q and r of each prior (target: ratio at most 2).
# "equal" repeats the scalar values, so the numeric work is the same and
# the ratio is the cost of recycling; "varied" spreads the values around
# them, which also changes the numeric work per element (the gamma
# functions are cheaper at some shapes, such as 2.5, than at their
# neighbours), so its ratio is no measure of recycling.
per_element_ns <- function(seconds) 1e9 * seconds / n
spread <- function(value, width) value * (1 + width * (runif(n) - 0.5))
order_mix <- rep_len(c(1, 2), n)
vrows <- list()
# The three calls take turns within each run, so that a change of load on
# the machine during the benchmark falls on all three alike.
vector_case <- function(prior, what, scalar, equal, varied) {
  calls <- list(scalar, equal, varied)
  for (f in calls) f()  # warm-up
  times <- replicate(reps, vapply(calls, function(f) system.time(f())[["elapsed"]], 0))
  median_of <- apply(times, 1, stats::median)
  s <- median_of[1]
  e <- median_of[2]
  v <- median_of[3]
  vrows[[length(vrows) + 1]] <<- data.frame(
    prior = prior, what = what, scalar_ns = per_element_ns(s), equal_ns = per_element_ns(e),
    equal_ratio = e / s, varied_ns = per_element_ns(v), varied_ratio = v / s)
}

av <- rep(a, n); sv <- rep(s, n)
aw <- spread(a, 0.4); sw <- spread(s, 0.4)
vector_case("invgamma", "d (log)", function() dqm_invgamma(x, a, s, log = TRUE),
            function() dqm_invgamma(x, av, sv, log = TRUE),
            function() dqm_invgamma(x, aw, sw, log = TRUE))
vector_case("invgamma", "p", function() pqm_invgamma(x, a, s),
            function() pqm_invgamma(x, av, sv), function() pqm_invgamma(x, aw, sw))
vector_case("invgamma", "q", function() qqm_invgamma(p, a, s),
            function() qqm_invgamma(p, av, sv), function() qqm_invgamma(p, aw, sw))
vector_case("invgamma", "r", function() rqm_invgamma(n, a, s),
            function() rqm_invgamma(n, av, sv), function() rqm_invgamma(n, aw, sw))

# Moment prior: location 0.5, tau 2, order 2; varied orders are 1 and 2.
m0 <- 0.5; t0 <- 2; k0 <- 2
mv <- rep(m0, n); tv <- rep(t0, n); kv <- rep(k0, n)
mw <- spread(m0, 0.4); tw <- spread(t0, 0.4)
z <- rqm_moment(n, m0, t0, k0)
vector_case("moment", "d (log)", function() dqm_moment(z, m0, t0, k0, log = TRUE),
            function() dqm_moment(z, mv, tv, kv, log = TRUE),
            function() dqm_moment(z, mw, tw, order_mix, log = TRUE))
vector_case("moment", "p", function() pqm_moment(z, m0, t0, k0),
            function() pqm_moment(z, mv, tv, kv), function() pqm_moment(z, mw, tw, order_mix))
vector_case("moment", "q", function() qqm_moment(p, m0, t0, k0),
            function() qqm_moment(p, mv, tv, kv), function() qqm_moment(p, mw, tw, order_mix))
vector_case("moment", "r", function() rqm_moment(n, m0, t0, k0),
            function() rqm_moment(n, mv, tv, kv), function() rqm_moment(n, mw, tw, order_mix))

# Inverse moment prior: the same, with df 3.
d0 <- 3
dv <- rep(d0, n); dw <- spread(d0, 0.4)
w <- rqm_invmoment(n, m0, t0, k0, d0)
vector_case("invmoment", "d (log)", function() dqm_invmoment(w, m0, t0, k0, d0, log = TRUE),
            function() dqm_invmoment(w, mv, tv, kv, dv, log = TRUE),
            function() dqm_invmoment(w, mw, tw, order_mix, dw, log = TRUE))
vector_case("invmoment", "p", function() pqm_invmoment(w, m0, t0, k0, d0),
            function() pqm_invmoment(w, mv, tv, kv, dv),
            function() pqm_invmoment(w, mw, tw, order_mix, dw))
vector_case("invmoment", "q", function() qqm_invmoment(p, m0, t0, k0, d0),
            function() qqm_invmoment(p, mv, tv, kv, dv),
            function() qqm_invmoment(p, mw, tw, order_mix, dw))
vector_case("invmoment", "r", function() rqm_invmoment(n, m0, t0, k0, d0),
            function() rqm_invmoment(n, mv, tv, kv, dv),
            function() rqm_invmoment(n, mw, tw, order_mix, dw))

vtable <- do.call(rbind, vrows)
cat(sprintf("\nVector parameters: ns per element on %g elements (median of %d runs)\n", n, reps))
print(format(vtable, digits = 3), row.names = FALSE)
cat(sprintf("Largest equal-values ratio: %.2f (target at most 2)\n", max(vtable$equal_ratio)))
