# Demonstration analysis: which features of a neighbourhood go with the value
# of its houses? Bayesian variable selection on the Boston housing data
# (MASS::Boston, 506 census tracts, 13 candidate predictors), then an LKJ
# prior on the correlations of four of its variables.
#
#   Rscript demonstration.R [output directory]
#
# The figure goes to the output directory (default: "quenmark-demonstration"
# in the working directory), and its path is printed.
#
# Boston rather than datasets::swiss: with 506 rows and 13 predictors it is a
# selection problem with clear signals, clear nulls and two strongly
# correlated predictors (rad and tax), and a chain still takes only about
# 0.1 ms an iteration, so four chains fit within seconds on two cores.

suppressPackageStartupMessages({
  library(rjags)
  library(Quenmark)
})

arguments <- commandArgs(trailingOnly = TRUE)
output_dir <- if (length(arguments) >= 1L) arguments[1] else "quenmark-demonstration"
# Fail before the sampling, not after it.
if (!isTRUE(capabilities("png"))) {
  stop("this R cannot write PNG files (capabilities(\"png\") is FALSE).", call. = FALSE)
}
dir.create(output_dir, recursive = TRUE, showWarnings = FALSE)
if (!dir.exists(output_dir)) {
  stop("cannot create the output directory '", output_dir, "'.", call. = FALSE)
}
load_quenmark_module()

boston <- MASS::Boston
predictors <- setdiff(names(boston), "medv")
# Standardised predictors and response: every coefficient is then in
# standard deviations of log(medv) per standard deviation of its predictor,
# so one prior scale fits them all.
x <- scale(as.matrix(boston[predictors]))
y <- drop(scale(log(boston$medv)))
n <- nrow(x)
p <- ncol(x)

# beta[j] has a moment prior: zero density at 0, so "included but
# negligible" is not a state the chains can settle in. With tau = 0.1 its
# modes are at +-0.45 and it gives |beta| < 0.1 a prior probability below
# 1%. g[j] switches beta[j] on and off through a declared gate, and each
# pair is drawn jointly: g[j] with beta[j] integrated out, then beta[j] given
# g[j] (from its prior while g[j] is 0), by "Quenmark::CollapsedSelection",
# which takes all thirteen pairs as one sampler and computes each pair's
# draw from the regression's sufficient statistics rather than by
# evaluating the model (a normal slab would let it integrate all thirteen
# coefficients out together). The prior
# inclusion probability w is itself unknown, which corrects for the number
# of predictors tried. The error variance has an inverse-gamma(1/2, 1/2)
# prior, worth one observation at the unit variance of the response.
selection_model <- "
model {
  for (j in 1:p) {
    g[j] ~ dbern(w)
    beta[j] ~ dqm_moment(0, tau, 1)
    zero[j] ~ dqm_gate(beta[j], g[j])
    effect[j] <- beta[j] * g[j]
  }
  w ~ dbeta(1, 1)
  intercept ~ dnorm(0, 1)
  sigma2 ~ dqm_invgamma(0.5, 0.5)
  # The linear predictor as one vector node rather than n logical nodes:
  # about 30% less time an iteration here.
  mu[1:n] <- intercept + x %*% effect
  for (i in 1:n) {
    y[i] ~ dnorm(mu[i], 1 / sigma2)
  }
}"

# Half the chains start with every predictor in and half with none, so that
# R-hat sees a chain that stays near where it started.
selection_inits <- function(chain) list(g = rep(chain %% 2, p))

# The runner reports which declarations took effect and each chain as it
# finishes.
cat("Variable selection for log(medv), Boston housing data (n = ", n, ", ", p,
    " predictors)\n", sep = "")
fit <- qm_jags(selection_model,
               data = list(x = x, y = y, n = n, p = p, tau = 0.1, zero = rep(0, p)),
               inits = selection_inits, monitor = c("beta", "sigma2", "w"),
               n.chains = 4, n.adapt = 500, n.burnin = 1000, n.iter = 3000,
               readout = "g", seed = 20261215)

cat("\nSeconds per chain (4 chains, in parallel):\n")
print(round(fit$timings$chains, 2))
cat(sprintf("  starting the workers %.1f s; %.1f s in all\n",
            fit$timings$workers_setup, fit$timings$total))

readouts <- summary(fit)$readouts[paste0("g[", seq_len(p), "]"), ]
draws <- as.matrix(fit$samples)
# An iteration whose drawn g[j] is 1 holds a draw of beta[j] given that it
# is included; in the others beta[j] is a draw from its prior.
mean_if_included <- vapply(seq_len(p), function(j) {
  included <- as.vector(attr(fit$readouts[[paste0("g[", j, "]")]], "drawn")) == 1
  if (any(included)) mean(draws[included, paste0("beta[", j, "]")]) else NA_real_
}, 0)

least_squares <- summary(stats::lm(y ~ x))
lm_t <- least_squares$coefficients[-1, "t value"]
selection <- data.frame(predictor = predictors,
                        inclusion = round(readouts$probability, 4),
                        mcse = signif(readouts$mcse, 2),
                        beta_if_included = round(mean_if_included, 3),
                        Rhat = round(readouts$Rhat, 3),
                        lm_estimate = round(least_squares$coefficients[-1, "Estimate"], 3),
                        lm_t = round(lm_t, 1))
cat("\nInclusion probabilities (Rao-Blackwellised, with their Monte Carlo standard",
    "\nerrors and R-hat; ", coda::niter(fit$samples), " iterations x 4 chains) next ",
    "to least squares on all 13:\n", sep = "")
print(selection, row.names = FALSE)
cat("(R-hat is NA where the conditional probability never moved by more than 1e-6:\n",
    "there is nothing left to converge.)\n", sep = "")

strong <- abs(lm_t) > stats::qt(0.9995, least_squares$df[2])
weak <- abs(lm_t) < stats::qt(0.975, least_squares$df[2])
cat(sprintf("\nlm p < 0.001: %s; smallest inclusion probability among them %.3f\n",
            paste(predictors[strong], collapse = " "), min(readouts$probability[strong])))
cat(sprintf("lm p > 0.05:  %s; largest inclusion probability among them %.3f\n",
            paste(predictors[weak], collapse = " "), max(readouts$probability[weak])))
cat(sprintf("error variance: posterior mean %.4f, least squares %.4f\n",
            mean(draws[, "sigma2"]), least_squares$sigma^2))

figure <- file.path(output_dir, "demonstration.png")
grDevices::png(figure, width = 1500, height = 700, res = 120)
graphics::par(mfrow = c(1, 2), mar = c(4.5, 5.5, 3, 1))
rows <- rev(seq_len(p))
graphics::plot(readouts$probability, rows, xlim = c(0, 1), ylim = c(0.5, p + 0.5),
               pch = 19, yaxt = "n", xlab = "posterior inclusion probability (+-2 MCSE)",
               ylab = "", main = "(a) Which predictors are in the model")
graphics::segments(readouts$probability - 2 * readouts$mcse, rows,
                   readouts$probability + 2 * readouts$mcse, rows, lwd = 2)
graphics::axis(2, at = rows, labels = predictors, las = 1)
graphics::abline(v = 0.5, lty = 3)
# Model size: how many predictors each iteration includes, pooled over the
# chains (bars) and chain by chain (points), which should agree.
sizes <- Reduce(`+`, lapply(paste0("g[", seq_len(p), "]"), function(element) {
  attr(fit$readouts[[element]], "drawn")
}))
support <- 0:p
pooled <- tabulate(factor(sizes, levels = support), nbins = p + 1) / length(sizes)
per_chain <- apply(sizes, 2, function(s) tabulate(factor(s, levels = support), nbins = p + 1) /
                                           length(s))
shown <- support >= min(sizes) - 1 & support <= max(sizes) + 1
centres <- graphics::barplot(pooled[shown], names.arg = support[shown], col = "grey85",
                             ylim = c(0, 1.1 * max(per_chain[shown, ])),
                             xlab = "number of predictors included",
                             ylab = "posterior probability",
                             main = "(b) Model size, 4 chains")
graphics::matpoints(centres, per_chain[shown, , drop = FALSE], pch = 19,
                    col = grDevices::hcl.colors(4, "Dark 3", alpha = 0.8))
graphics::legend("topright", c("pooled", paste("chain", 1:4)), pch = c(15, rep(19, 4)),
                 col = c("grey85", grDevices::hcl.colors(4, "Dark 3")), bg = "white", cex = 0.8)
invisible(grDevices::dev.off())
cat("\nFigure: ", normalizePath(figure), "\n", sep = "")

# LKJ example: the correlations of log(medv) and three of its predictors.
# Rows of a multivariate normal sample enter the likelihood only through
# their mean and their scatter matrix S; with the mean integrated out under a
# flat prior, S is Wishart with n - 1 degrees of freedom and scale Sigma,
# which JAGS writes S ~ dwish(inverse(Sigma), n - 1). One Wishart node in
# place of n dmnorm nodes, each of which takes a log determinant at every
# evaluation, makes an iteration more than a hundred times cheaper.
lkj_model <- "
model {
  u[1:m] ~ dqm_lkj_cpc(alpha[1:m])
  R[1:K, 1:K] <- qm_lkj_corr(u, K)
  for (k in 1:K) {
    s2[k] ~ dqm_invgamma(0.5, 0.5)
    s[k] <- sqrt(s2[k])
  }
  for (j in 1:K) {
    for (k in 1:K) {
      Sigma[j, k] <- s[j] * s[k] * R[j, k]
    }
  }
  S[1:K, 1:K] ~ dwish(inverse(Sigma), n - 1)
}"
variables <- cbind(log_medv = log(boston$medv), as.matrix(boston[c("lstat", "rm", "nox")]))
z <- scale(variables)
K <- ncol(z)
# scale() centres the columns, so crossprod(z) is the scatter matrix.
lkj_fit <- qm_jags(lkj_model,
                   data = list(S = crossprod(z), n = n, K = K, m = K * (K - 1) / 2,
                               alpha = lkj_alpha(K, 1)),
                   monitor = c("u", "s2"), n.chains = 4, n.adapt = 500, n.burnin = 500,
                   n.iter = 2000, seed = 20261216)
posterior <- lkj_mean_corr(lkj_fit)
dimnames(posterior) <- list(colnames(z), colnames(z))
cat("\nLKJ(1) prior on the correlations of ", paste(colnames(z), collapse = ", "),
    ":\nposterior mean correlations (left) and sample correlations (right)\n", sep = "")
print(cbind(round(posterior, 3), " " = NA, round(stats::cor(z), 3)), na.print = "")
u_rhat <- summary(lkj_fit)$quantities[paste0("u[", seq_len(K * (K - 1) / 2), "]"), "Rhat"]
cat(sprintf("largest R-hat of the partial correlations %.3f; %.1f s in all\n",
            max(u_rhat), lkj_fit$timings$total))

cat("\nTail probabilities that the usual formulas lose:\n")
cat(sprintf("  inverse gamma(2, 1e-300): log P(X > 1e300)  Quenmark %.4f   via pgamma %s\n",
            pqm_invgamma(1e300, 2, 1e-300, lower.tail = FALSE, log.p = TRUE),
            format(pgamma(1e-300 / 1e300, 2, lower.tail = TRUE, log.p = TRUE))))
cat(sprintf("  moment(0, 1, 1):          log P(X > 40)     Quenmark %.4f   via pnorm  %s\n",
            pqm_moment(40, 0, 1, 1, lower.tail = FALSE, log.p = TRUE),
            format(log(pnorm(40, lower.tail = FALSE) + 40 * dnorm(40)))))
