# The joint move ("Quenmark::GateJointMove") on data that say nothing about
# the coefficient, one slab at a time: each pair has its own logistic
# likelihood whose covariate is 0, so the posterior of (g, beta) is its
# prior: P(g = 1) = w and beta follows its slab whatever g is. For every slab
# of JAGS's bugs module and of this module, truncated or not, tagged or not,
# the table shows P(g = 1) with its Monte Carlo standard error (coda's
# effective size), z against w, the MCSE relative to that of the untagged
# dnorm(0, 1) pair, the longest run of g in one state, and the p-value of a
# Kolmogorov-Smirnov test of the thinned beta draws against the slab's cdf.
#
# Run: Rscript bench/joint_move_slabs.R [iterations] [seed] [observations]
#      (with the package installed; default 40000 iterations, seed 1, and 3
#      observations per pair: more make the log density larger and its
#      rounding coarser)

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})
load_quenmark_module()
options(width = 200)

args <- commandArgs(trailingOnly = TRUE)
n_iter <- if (length(args) >= 1) as.integer(args[1]) else 40000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 1L
n_obs <- if (length(args) >= 3) as.integer(args[3]) else 3L
w <- 0.3

truncated <- function(cdf, lo, hi) function(q) {
  q <- pmin(pmax(q, lo), hi)
  (cdf(q) - cdf(lo)) / (cdf(hi) - cdf(lo))
}
plaplace <- function(q) ifelse(q < 0, 0.5 * exp(q), 1 - 0.5 * exp(-q))
# dgen.gamma(r, lambda, b): (lambda x)^b ~ Gamma(r, 1).
pgengamma <- function(r, lambda, b) function(q) stats::pgamma((lambda * pmax(q, 0))^b, r)
ppareto <- function(alpha, c) function(q) ifelse(q < c, 0, 1 - (c / q)^alpha)
# dweib(v, lambda): density v lambda x^(v - 1) exp(-lambda x^v).
pweib <- function(v, lambda) function(q) stats::pweibull(q, v, lambda^(-1 / v))

slabs <- list(
  list("dnorm(0, 1)", stats::pnorm),
  list("dnorm(0, 1) T(0, )", truncated(stats::pnorm, 0, Inf)),
  list("dnorm(1, 0.5) T(-1, 2)", truncated(function(q) stats::pnorm(q, 1, sqrt(2)), -1, 2)),
  list("dt(0, 1, 3)", function(q) stats::pt(q, 3)),
  list("dt(0, 1, 3) T(-1, )", truncated(function(q) stats::pt(q, 3), -1, Inf)),
  list("dunif(-2, 2)", function(q) stats::punif(q, -2, 2)),
  list("dgamma(2, 2)", function(q) stats::pgamma(q, 2, 2)),
  list("dgamma(2, 2) T(0.5, 3)", truncated(function(q) stats::pgamma(q, 2, 2), 0.5, 3)),
  list("dbeta(2, 3)", function(q) stats::pbeta(q, 2, 3)),
  list("dbeta(2, 3) T(0.2, )", truncated(function(q) stats::pbeta(q, 2, 3), 0.2, 1)),
  list("dchisqr(2)", function(q) stats::pchisq(q, 2)),
  list("dchisqr(5) T(, 6)", truncated(function(q) stats::pchisq(q, 5), 0, 6)),
  list("ddexp(0, 1)", plaplace),
  list("ddexp(0, 1) T(-1, 2)", truncated(plaplace, -1, 2)),
  list("dexp(1)", stats::pexp),
  list("dexp(2) T(0.5, )", truncated(function(q) stats::pexp(q, 2), 0.5, Inf)),
  list("df(3, 5)", function(q) stats::pf(q, 3, 5)),
  list("dgen.gamma(2, 1.5, 0.8)", pgengamma(2, 1.5, 0.8)),
  list("dlnorm(0, 1)", stats::plnorm),
  list("dlnorm(0, 1) T(0.5, 4)", truncated(stats::plnorm, 0.5, 4)),
  list("dlogis(0, 1)", stats::plogis),
  list("dnchisqr(3, 1)", function(q) stats::pchisq(q, 3, 1)),
  list("dpar(3, 1)", ppareto(3, 1)),
  list("dweib(2, 1)", pweib(2, 1)),
  list("dweib(2, 1) T(0.3, )", truncated(pweib(2, 1), 0.3, Inf)),
  list("dqm_invgamma(3, 2)", function(q) pqm_invgamma(q, 3, 2)),
  list("dqm_invgamma(3, 2) T(0.5, 2)", truncated(function(q) pqm_invgamma(q, 3, 2), 0.5, 2)),
  list("dqm_moment(1, 0.5, 2)", function(q) pqm_moment(q, 1, 0.5, 2)),
  list("dqm_moment(1, 0.5, 2) T(-0.5, 1.5)",
       truncated(function(q) pqm_moment(q, 1, 0.5, 2), -0.5, 1.5)),
  list("dqm_invmoment(-1, 2, 1, 3)", function(q) pqm_invmoment(q, -1, 2, 1, 3)),
  list("dqm_invmoment(-1, 2, 1, 3) T(-3, 4)",
       truncated(function(q) pqm_invmoment(q, -1, 2, 1, 3), -3, 4)))

# Every slab twice: untagged, then with a readout tag on its activity.
cases <- c(lapply(slabs, function(s) c(s, tagged = FALSE)),
           lapply(slabs, function(s) c(s, tagged = TRUE)))
p <- length(cases)
pairs <- vapply(seq_len(p), function(j) paste0(
  "  beta[", j, "] ~ ", cases[[j]][[1]], "\n",
  "  zero[", j, "] ~ dqm_gate(beta[", j, "], g[", j, "])\n",
  "  logit(q[", j, "]) <- 0.4 + x0 * beta[", j, "] * g[", j, "]\n",
  "  for (i in 1:n) { y[", j, ", i] ~ dbern(q[", j, "]) }\n",
  if (cases[[j]]$tagged) paste0("  Quenmark_finite_", j, " <- qm_finite_tag(g[", j, "])\n")),
  "")
text <- paste0("model {\n  for (j in 1:p) { g[j] ~ dbern(w) }\n", paste(pairs, collapse = ""),
               "}\n")
data <- list(p = p, n = n_obs, w = w, x0 = 0, zero = rep(0, p),
             y = matrix(rep_len(c(1, 0, 1), n_obs), p, n_obs, byrow = TRUE))
model <- jags.model(textConnection(text), data = data,
                    inits = list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = seed),
                    n.chains = 1, n.adapt = 0, quiet = TRUE)
samplers <- list.samplers(model)
joint <- names(samplers) == "Quenmark::GateJointMove"
cat("pairs on the joint move:", sum(joint), "of", p, "\n")
invisible(adapt(model, 500, end.adaptation = TRUE, progress.bar = "none"))
update(model, 500, progress.bar = "none")
time <- system.time(draws <- jags.samples(model, c("g", "beta"), n.iter = n_iter,
                                          progress.bar = "none"))[["elapsed"]]
g <- matrix(draws$g, p)
beta <- matrix(draws$beta, p)

longest_run <- function(x) max(rle(x)$lengths)
thin <- seq(1, n_iter, by = 20)
rows <- lapply(seq_len(p), function(j) {
  mean_g <- mean(g[j, ])
  ess <- coda::effectiveSize(coda::mcmc(g[j, ]))
  mcse <- stats::sd(g[j, ]) / sqrt(ess)
  data.frame(slab = cases[[j]][[1]], tag = cases[[j]]$tagged, p_g1 = round(mean_g, 4),
             mcse = signif(mcse, 2), z = round((mean_g - w) / mcse, 1),
             longest_run = longest_run(g[j, ]),
             ks_p = signif(suppressWarnings(stats::ks.test(beta[j, thin], cases[[j]][[2]])$p.value), 2))
})
table <- do.call(rbind, rows)
table$mcse_ratio <- round(table$mcse / table$mcse[1], 2)
cat("iterations:", n_iter, " seed:", seed, " observations per pair:", n_obs, " sampling seconds:", round(time, 1),
    " prior P(g = 1):", w, "\n")
print(table, row.names = FALSE)
