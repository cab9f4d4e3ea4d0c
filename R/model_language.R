# Help pages for the names that the module adds to the JAGS model language.
# They are not R objects; each page documents one name as a model uses it.

#' LKJ prior on canonical partial correlations (model language)
#'
#' A JAGS distribution of the module (load it with [load_quenmark_module()]
#' first): a vector node of partial-correlation values in (0, 1) that
#' describes a K x K correlation matrix.
#' ```
#' u[1:m] ~ dqm_lkj_cpc(alpha[1:m])
#' ```
#'
#' The density of u is that of independent symmetric beta laws,
#' \deqn{p(u \mid \alpha) = \prod_{t=1}^{m}
#'   \frac{u_t^{\alpha_t - 1} (1 - u_t)^{\alpha_t - 1}}{B(\alpha_t, \alpha_t)},
#'   \qquad 0 < u_t < 1,}{p(u | alpha) = prod over t of u[t]^(alpha[t] - 1) (1 - u[t])^(alpha[t] - 1) / B(alpha[t], alpha[t]), 0 < u[t] < 1,}
#' and 0 elsewhere; it is the density of u itself, with no Jacobian of the map
#' to the correlation matrix, and the same for every density type JAGS asks
#' for. [lkj_log_prior()] computes its logarithm in R.
#'
#' Each \eqn{z_t = 2u_t - 1} is a canonical partial correlation. The
#' m = K (K - 1) / 2 values are ordered row by row of the lower Cholesky
#' factor: (2, 1), (3, 1), (3, 2), (4, 1), ...; value (r, c) is the partial correlation of
#' variables r and c given variables 1, ..., c - 1. The transforms
#' [qm_lkj_corr], [qm_lkj_cholesky] and [qm_lkj_cholesky_ordered] turn u into
#' the matrix or its factor. With `alpha = lkj_alpha(K, eta)` (see
#' [lkj_alpha()]) the correlation matrix R has the LKJ density, proportional
#' to \eqn{\det(R)^{\eta - 1}}{det(R)^(eta - 1)}.
#'
#' @section Parameters:
#' \describe{
#'   \item{`alpha`}{the beta shapes, a vector of m >= 1 positive finite
#'     values, one per partial correlation; the node u has the same length.}
#' }
#'
#' @section Initial values and prior draws:
#' Without initial values every element starts at 0.5, the median of every
#' symmetric beta law, which is the identity correlation matrix. A u without
#' observed descendants is drawn from its prior, element by element from
#' the beta quantile of a uniform draw. For very small shapes such a draw can
#' round to 0 or 1 in double precision, a correlation of exactly -1 or +1;
#' the model then stops with "An LKJ partial-correlation draw rounded to the
#' boundary of (0, 1): ...". Supply initial values or use a larger `eta`.
#'
#' @section Sampler:
#' The module samples every `dqm_lkj_cpc` node itself with
#' "Quenmark::FactorSlice" (see [dqm_block]): one sampler per node, which
#' moves all values of u jointly on their logit scale,
#' \eqn{\log(u_t / (1 - u_t))}{log(u[t] / (1 - u[t]))}, along axes learned
#' during adaptation, so that every draw stays strictly inside (0, 1).
#' Exceptions: a node that a [dqm_gate] marker names is never taken (a valid
#' gate on a node of one value, K = 2, gives it "Quenmark::GatedSlice"), and
#' a node that belongs to a declared block is sampled with that block, still
#' on the logit scale. A marker takes one value, so a node of several values
#' joins a block through a marker on one of its elements,
#' `zero_u ~ dqm_block(u[1], b)`, which brings the whole of u (two such
#' markers on one node declare nothing). A covariance model with scales and
#' means does best with all of them in one block; see
#' [qm_lkj_cov_cholesky] for the model and [dqm_mnorm_chol] for the
#' likelihood.
#'
#' @name dqm_lkj_cpc
#' @seealso [lkj_alpha()], [lkj_log_prior()], [lkj_corr()] and
#'   [lkj_mean_corr()] for posterior draws; [Quenmark-package].
#' @concept model language
#' @examples
#' load_quenmark_module()
#' set.seed(1)
#' y <- matrix(rnorm(60), 20, 3) %*% chol(matrix(c(1, 0.6, 0, 0.6, 1, 0, 0, 0, 1), 3))
#' model <- rjags::jags.model(textConnection("
#' model {
#'   u ~ dqm_lkj_cpc(alpha)
#'   R[1:3, 1:3] <- qm_lkj_corr(u, 3)
#'   for (i in 1:20) { y[i, 1:3] ~ dmnorm(zero, inverse(R)) }
#' }"), data = list(alpha = lkj_alpha(3, 2), zero = rep(0, 3), y = y),
#' n.adapt = 200, quiet = TRUE)
#' rjags::list.samplers(model)   # Quenmark::FactorSlice takes u
#' samples <- rjags::coda.samples(model, "u", n.iter = 500, progress.bar = "none")
#' lkj_mean_corr(samples)
NULL

#' Upper Cholesky factor of an LKJ correlation matrix (model language)
#'
#' A JAGS function of the module (load it with [load_quenmark_module()]
#' first). It returns the **upper-triangular** Cholesky factor U of the
#' correlation matrix R that the partial-correlation values u describe:
#' ```
#' U[1:K, 1:K] <- qm_lkj_cholesky(u, K)   # t(U) %*% U == R
#' ```
#'
#' U is upper triangular with a non-negative diagonal, and
#' \eqn{U^\top U = R}{t(U) %*% U = R}: it is `t(L)` for the lower factor L
#' that [lkj_cholesky()] returns in R, `U[i, j] = L[j, i]`. Column j of U
#' has unit length. In terms of the partial correlations
#' \eqn{z = 2u - 1} (see [dqm_lkj_cpc] for their order) the entries above
#' the diagonal are
#' \deqn{U_{1j} = z_{j1}, \qquad U_{ij} = z_{ji} \sqrt{1 - \sum_{l < i} U_{lj}^2}
#'   \quad (1 < i < j),}{U[1, j] = z[j, 1], U[i, j] = z[j, i] sqrt(1 - sum over l < i of U[l, j]^2) (1 < i < j),}
#' and the diagonal is \eqn{U_{jj} = \sqrt{1 - \sum_{l < j} U_{lj}^2}}{U[j, j] = sqrt(1 - sum over l < j of U[l, j]^2)},
#' with \eqn{U_{11} = 1}{U[1, 1] = 1}.
#'
#' A model that needs the lower factor uses `t(U)`. Column j of U times
#' `sigma[j]` gives the upper factor of the covariance matrix with standard
#' deviations `sigma` and correlation matrix R.
#'
#' @section Parameters:
#' \describe{
#'   \item{`u`}{a vector of m = K (K - 1) / 2 finite values, typically a
#'     [dqm_lkj_cpc] node. Values at or beyond 0 and 1 are taken as partial
#'     correlations of exactly -1 and +1 (a singular matrix).}
#'   \item{`K`}{the dimension, a whole number from 2 to 65535, fixed when the
#'     model is compiled (data or a constant).}
#' }
#' The value is a K x K matrix, to be assigned to a K x K array such as
#' `U[1:K, 1:K]`. A K that is not fixed or not a whole number stops
#' compilation, and so does a `u` of the wrong length, with the message
#' "Invalid LKJ geometry: ...".
#'
#' @section Sampler:
#' A function has no sampler; its argument `u` is sampled as described on
#' [dqm_lkj_cpc].
#'
#' @name qm_lkj_cholesky
#' @seealso [qm_lkj_cholesky_ordered], [qm_lkj_corr], [lkj_cholesky()] (the
#'   lower factor, in R); [Quenmark-package].
#' @concept model language
#' @examples
#' load_quenmark_module()
#' u <- c(0.75, 0.5, 0.6)
#' model <- rjags::jags.model(textConnection(
#'   "model { U[1:3, 1:3] <- qm_lkj_cholesky(u, 3) }"),
#'   data = list(u = u), quiet = TRUE)
#' U <- matrix(rjags::jags.samples(model, "U", n.iter = 1, progress.bar = "none")$U, 3, 3)
#' U                                 # upper triangular
#' identical(U, t(lkj_cholesky(u, 3)))
#' t(U) %*% U                        # the correlation matrix
NULL

#' Upper Cholesky factor of a reordered LKJ correlation matrix (model language)
#'
#' A JAGS function of the module (load it with [load_quenmark_module()]
#' first). It returns the upper-triangular Cholesky factor of the correlation
#' matrix R that u describes, with its variables put in the order
#' `position`:
#' ```
#' V[1:K, 1:K] <- qm_lkj_cholesky_ordered(u, K, position)
#' # t(V) %*% V == R[position, position]
#' ```
#'
#' V is upper triangular with a non-negative diagonal, and entry `[i, j]` of
#' \eqn{V^\top V}{t(V) %*% V} is `R[position[i], position[j]]`. It is
#' `t(lkj_cholesky(u, K, position))` in R (see [lkj_cholesky()]). With
#' `position = 1:K` it equals [qm_lkj_cholesky].
#'
#' @section Parameters:
#' \describe{
#'   \item{`u`, `K`}{as for [qm_lkj_cholesky]: m = K (K - 1) / 2 finite
#'     values, and the dimension, a fixed whole number from 2 to 65535.}
#'   \item{`position`}{a permutation of 1, ..., K of length K, fixed when the
#'     model is compiled.}
#' }
#' The value is a K x K matrix. A `position` that is not fixed or not a
#' permutation stops compilation.
#'
#' @section Sampler:
#' A function has no sampler; its argument `u` is sampled as described on
#' [dqm_lkj_cpc].
#'
#' @name qm_lkj_cholesky_ordered
#' @seealso [qm_lkj_cholesky], [qm_lkj_corr]; [Quenmark-package].
#' @concept model language
#' @examples
#' load_quenmark_module()
#' u <- c(0.75, 0.5, 0.6)
#' model <- rjags::jags.model(textConnection("model {
#'   V[1:3, 1:3] <- qm_lkj_cholesky_ordered(u, 3, c(3, 1, 2))
#'   R[1:3, 1:3] <- qm_lkj_corr(u, 3)
#' }"), data = list(u = u), quiet = TRUE)
#' out <- rjags::jags.samples(model, c("V", "R"), n.iter = 1, progress.bar = "none")
#' V <- matrix(out$V, 3, 3)
#' R <- matrix(out$R, 3, 3)
#' V                                 # upper triangular
#' all.equal(t(V) %*% V, R[c(3, 1, 2), c(3, 1, 2)])
NULL

#' LKJ correlation matrix (model language)
#'
#' A JAGS function of the module (load it with [load_quenmark_module()]
#' first). It returns the correlation matrix R that the partial-correlation
#' values u describe:
#' ```
#' R[1:K, 1:K] <- qm_lkj_corr(u, K)
#' ```
#'
#' \eqn{R = U^\top U}{R = t(U) %*% U} for U = `qm_lkj_cholesky(u, K)` (see
#' [qm_lkj_cholesky]): \eqn{R_{ij} = \sum_{l \le \min(i, j)} U_{li} U_{lj}}{R[i, j] = sum over l <= min(i, j) of U[l, i] U[l, j]},
#' symmetric, with a diagonal of exactly 1. With u a [dqm_lkj_cpc] node whose
#' shapes are `lkj_alpha(K, eta)`, R has the LKJ(eta) law.
#' [lkj_corr()] gives the same numbers, to the last bit, from draws of u in
#' R.
#'
#' @section Parameters:
#' \describe{
#'   \item{`u`, `K`}{as for [qm_lkj_cholesky]: m = K (K - 1) / 2 finite
#'     values, and the dimension, a fixed whole number from 2 to 65535.}
#' }
#' The value is a K x K matrix.
#'
#' @section Sampler:
#' A function has no sampler; its argument `u` is sampled as described on
#' [dqm_lkj_cpc].
#'
#' @name qm_lkj_corr
#' @seealso [lkj_corr()], [lkj_mean_corr()]; [Quenmark-package].
#' @concept model language
#' @examples
#' load_quenmark_module()
#' model <- rjags::jags.model(textConnection(
#'   "model { R[1:3, 1:3] <- qm_lkj_corr(u, 3) }"),
#'   data = list(u = c(0.75, 0.5, 0.6)), quiet = TRUE)
#' R <- matrix(rjags::jags.samples(model, "R", n.iter = 1, progress.bar = "none")$R, 3, 3)
#' R
#' identical(R, lkj_corr(c(0.75, 0.5, 0.6)))
NULL

#' Gate declaration: a node switched on and off (model language)
#'
#' A marker distribution of the module (load it with
#' [load_quenmark_module()] first) with which a model declares that a node is
#' switched on and off by an activity node, as in spike-and-slab regression:
#' ```
#' beta ~ dnorm(0, 1)
#' active ~ dbern(0.5)
#' zero ~ dqm_gate(beta, active)       # data: zero = 0
#' y[i] ~ dnorm(beta * active * x[i], 1)
#' ```
#'
#' The marker is an observed node with the data value 0. Its density is a
#' point mass at 0 whatever its parameters are,
#' \deqn{p(x \mid \theta, a) = 1 \textrm{ if } x = 0, \quad 0 \textrm{ otherwise}}{p(x | theta, a) = 1 if x = 0, and 0 otherwise}
#' (log density 0 or -Inf), so the marker leaves the posterior unchanged.
#'
#' @section Parameters:
#' \describe{
#'   \item{first, the target}{the gated node itself (not an expression of
#'     it): a scalar, continuous stochastic node.}
#'   \item{second, the activity}{a scalar node. The gate is open while its
#'     current value is not 0 (NaN counts as open) and closed while it is 0.}
#' }
#' The gate is valid when all of these hold:
#' \itemize{
#'   \item the target has exactly one `dqm_gate` marker, observed data equal
#'     to 0;
#'   \item the activity has length 1, is a node the model samples (not a
#'     constant or data), does not depend on the target, and is not upstream
#'     of the target (an activity that sets the target's own prior, as in
#'     `theta ~ dnorm(0, ifelse(g, 0.01, 100))`, needs no gate);
#'   \item with the activity at 0, no stochastic node can see the target
#'     (markers aside). The target may reach the rest of the model only
#'     through values that are 0 whenever the activity is: a product with the
#'     activity as a factor (`beta * active`, `beta[j] * g[j] * x[i]`, or the
#'     element of a vectorised `beta * g`), or the branch of `ifelse(active,
#'     beta, ...)` that the activity selects. This is judged from the model's
#'     graph before sampling starts; other functions pass the target on, so
#'     `theta * (1 - active)` or `theta + 0 * active` make the gate invalid.
#' }
#' A declaration that breaks a rule is ignored, and JAGS picks its usual
#' sampler; [qm_jags()] reports which rule failed.
#'
#' @section Sampler:
#' A pair of a node and its activity is drawn jointly when the gate is
#' valid, the activity is a scalar `dbern` node that gates this node alone,
#' and nothing else has claimed either (one sampler per pair):
#' \itemize{
#'   \item "Quenmark::CollapsedGate", when the slab is `dnorm` or `dqm_moment`
#'     without bounds and every stochastic node that sees the target is
#'     `dnorm` or `dmnorm`, unbounded, with a mean linear in the target and a
#'     precision free of it (as in a normal regression): the activity is
#'     drawn with the target integrated out analytically, then the target
#'     from its exact conditional (normal, or normal times the moment
#'     weight, drawn by rejection) or, while the gate is closed, from its
#'     prior. This is exact Gibbs sampling of the pair; a readout of the
#'     activity records P(activity | all but the target).
#'   \item "Quenmark::GateJointMove", for every other such pair (a
#'     logistic likelihood, a truncated or inverse-moment slab, ...): a
#'     Metropolis-Hastings flip of both (switching on proposes the target
#'     from Student-t laws at the modes of its conditional mixed with its
#'     prior, or from its prior alone where no mode stands out; switching
#'     off, from its prior), then, for a tagged activity, an update of the
#'     activity given the target (its readout records that conditional), then
#'     the gated slice update below.
#' }
#' `rjags::set.factory("Quenmark::CollapsedGate", "sampler", FALSE)` switches
#' both off; [qm_jags()] reports which pairs took which path, and why.
#'
#' Before them, "Quenmark::CollapsedSelection" takes, as one sampler, the
#' pairs of a regression: pairs with a `dnorm` slab whose mean and precision
#' depend on no other pair (the precision may depend on the noise
#' precision, as in `beta[j] ~ dnorm(0, c * tau)`), a `dbern` activity,
#' without bounds, that the model sees only through its target (as in
#' `beta[j] * g[j]`) and whose probability depends on no other pair (a node
#' such as `w ~ dbeta(1, 1)` is fine), and only `dnorm` children, without
#' bounds, that share them, with means linear in all the targets together
#' and precisions free of them (a noise precision sampled elsewhere is
#' fine). Each update reads the children's design (once, when nothing but
#' the pairs and data enter it other than additively), keeps
#' \eqn{X'\Lambda X} and \eqn{X'\Lambda r}, draws each activity in turn from
#' P(activity | the other activities, all but the targets) with every target
#' of the group integrated out, then the active targets jointly from their
#' normal conditional and the others from their priors, and writes the
#' values back once. A readout of an activity records that conditional.
#'
#' Pairs with a `dqm_moment` slab (parameters free of every pair) join the
#' group too, alone or with `dnorm` ones. A moment slab is not conjugate, so
#' each such pair is drawn on its own, first, as "Quenmark::CollapsedGate"
#' draws it: its activity with its target integrated out given the values
#' of all the others, then its target from its exact conditional (normal
#' times the moment weight, or its prior when the activity is 0); but the
#' linear and quadratic terms of its log likelihood come from the group's
#' statistics, \eqn{x_j'\Lambda(r - X_{-j}\beta_{-j})} and
#' \eqn{x_j'\Lambda x_j}, at O(p) a pair rather than by evaluating the
#' model. The `dnorm` targets are then integrated out as above, given the
#' moment targets' new values. A readout of a moment pair's activity
#' records its conditional given the others.
#'
#' The same sampler takes the pairs of a logistic or binomial regression:
#' pairs with slabs and activities as above whose children are all `dbern`
#' or `dbin` nodes, without bounds, with a probability given by a logit link
#' of a predictor linear in all the targets together
#' (`logit(q[i]) <- alpha + inprod(X[i, ], eff)`, or `q[i] <- ilogit(...)`)
#' and a `dbin` size free of them. Each update first draws, for each child,
#' a Polya-Gamma variable
#' \eqn{\omega_i \sim PG(n_i, \eta_i)}{omega_i ~ PG(n_i, eta_i)} at the
#' current linear predictor \eqn{\eta_i} (\eqn{n_i} the size, 1 for
#' `dbern`), given which the likelihood is normal in \eqn{\eta}
#' (pseudo-data \eqn{(y_i - n_i/2) / \omega_i} with precisions
#' \eqn{\omega_i}); then it draws the activities and targets as above,
#' moment pairs included.
#' This is exact Gibbs sampling on the space augmented by \eqn{\omega},
#' and the readout records P(activity | the other activities,
#' \eqn{\omega}, all but the targets). A `dbin` size n costs n
#' Polya-Gamma draws of size 1 a child and update. Another link (probit,
#' cloglog, ...), a probability that is not a link node, or children of
#' other kinds leave the pair to the samplers above.
#'
#' Pairs that do not qualify keep the samplers above, and [qm_jags()]
#' reports why; `rjags::set.factory("Quenmark::CollapsedSelection",
#' "sampler", FALSE)` switches the sampler off and leaves every pair to
#' them.
#'
#' "Quenmark::GatedSlice" takes each other node with a valid gate, one
#' sampler per node. While the gate is open it makes a stepping-out slice update of the
#' node's full conditional, as JAGS's own slice sampler does (initial width 1,
#' adapted during adaptation, at most 10 steps out). While the gate is closed
#' the model does not see the node, so it is redrawn from its prior; a draw
#' that is not finite, or that makes a logical node that depends on it not
#' finite, is dropped and the node keeps its value. During adaptation the
#' sampler also checks that a closed-gate draw leaves the likelihood of the
#' node's stochastic children unchanged, and stops the model with "gated node
#' changes the likelihood while its gate is closed" if not; the rules above
#' make that check a second line of defence only. A node with a gate marker,
#' valid or not, is never put in a [dqm_block] block.
#'
#' @name dqm_gate
#' @seealso [dqm_block]; [Quenmark-package].
#' @concept model language
#' @examples
#' load_quenmark_module()
#' set.seed(1)
#' x <- rnorm(30)
#' y <- 0.3 * x + rnorm(30)
#' model <- rjags::jags.model(textConnection("
#' model {
#'   active ~ dbern(0.5)
#'   beta ~ dnorm(0, 1)
#'   zero ~ dqm_gate(beta, active)
#'   for (i in 1:30) { y[i] ~ dnorm(beta * active * x[i], 1) }
#' }"), data = list(zero = 0, x = x, y = y), quiet = TRUE)
#' rjags::list.samplers(model)   # Quenmark::GatedSlice takes beta
#' samples <- rjags::coda.samples(model, "active", n.iter = 500, progress.bar = "none")
#' mean(unlist(samples))         # posterior inclusion probability
NULL

#' Block declaration: nodes updated jointly (model language)
#'
#' A marker distribution of the module (load it with
#' [load_quenmark_module()] first) with which a model puts scalar nodes into
#' a numbered block that is updated jointly, its normal part by an exact
#' draw and the rest by one adaptive factor slice sampler:
#' ```
#' for (j in 1:J) { z[j] ~ dqm_block(beta[j], 1) }   # data: z = rep(0, J)
#' ```
#' [qm_jags()] writes such markers itself: `blocks = list(c("alpha",
#' "beta"))` declares one block of `alpha` and every element of `beta`.
#'
#' The marker is an observed node with the data value 0. Its density is a
#' point mass at 0 whatever its parameters are,
#' \deqn{p(x \mid \theta, b) = 1 \textrm{ if } x = 0, \quad 0 \textrm{ otherwise}}{p(x | theta, b) = 1 if x = 0, and 0 otherwise}
#' (log density 0 or -Inf), so the marker leaves the posterior unchanged.
#'
#' @section Parameters:
#' \describe{
#'   \item{first, the target}{the node that joins the block, itself (not an
#'     expression of it): a scalar, continuous stochastic node with a fixed
#'     support of positive width.}
#'   \item{second, the block number}{a whole number from 1 to 1e9, fixed when
#'     the model is compiled (data, or a function of data only).}
#' }
#' A target joins block b when it has exactly one `dqm_block` marker, the
#' marker is observed data equal to 0, and the block number is valid. A node
#' that also has a [dqm_gate] marker never joins a block. A declaration that
#' breaks a rule is ignored, and JAGS picks a sampler for the node, but not
#' always the one it would pick without the marker: the marker is a child
#' of its target, and a likelihood that is not conjugate, so a node that
#' would otherwise have a conjugate sampler (bugs::ConjugateNormal, say)
#' can get a slice sampler instead. The runner's declarations report says
#' so where it happens.
#'
#' @section Which move a block gets:
#' The block's move is chosen from its structure. Its normal part is the
#' largest set of members, taken in the model's order, whose joint
#' conditional given the other members is multivariate normal: each has an
#' untruncated `dnorm` prior whose precision does not depend on the other
#' members of the part and whose mean is linear in them (a hierarchical mean
#' may be another member; both may depend on the rest of the block, a scale
#' say), and each stochastic child of the part is an untruncated
#' `dnorm` node, or a `dmnorm` node, whose mean is linear in the part, with
#' a design that does not depend on it, and whose precision (a matrix for
#' `dmnorm`) does not depend on it.
#' "Quenmark::GaussianBlock" draws the normal part jointly and exactly, in
#' every iteration, from the Cholesky factor of its conditional precision,
#' the prior precision plus \eqn{X'\Lambda X}{X' Lambda X}. The design
#' \eqn{X} is read from the children's means at unit steps of the members;
#' when it is data (every other node enters the means additively with fixed
#' coefficients) it is read once, and \eqn{X'\Lambda X}{X' Lambda X} is
#' kept as long as the children's precisions change only by a common
#' factor, so that an update costs \eqn{O(p^3 + np)}{O(p^3 + n p)}.
#'
#' The rest of the block (scales, variances, members that enter nonlinearly
#' or have another prior) is moved in one of three ways. A single remaining
#' member that is a `dgamma` precision of normal terms only (each of its
#' stochastic children a `dnorm` node whose mean does not depend on it and
#' whose precision is a multiple of it, as the noise precision of a
#' regression, or the coefficients' prior precision) is drawn exactly from
#' its gamma conditional by "Quenmark::BlockPrecision", and JAGS visits the
#' two samplers in turn, so the normal part is redrawn exactly after each
#' move of the rest.
#'
#' Otherwise up to four remaining members R, each scalar and continuous
#' with a fixed support, such as the scale of the eight schools model,
#' centred or not, the noise standard deviation of a regression, or the
#' scales of crossed random effects, go with the normal part to
#' "Quenmark::CollapsedBlock" when the part's children are `dnorm` nodes
#' whose means are bilinear in the part and R, with fixed coefficients, as
#' in `mu + tau * eta[j]`. An update moves each member of R in turn by a
#' stepping-out slice update on its density with the normal part integrated
#' out (given R, the part's children have a closed-form normal marginal),
#' on the unconstrained scale of the factor slice below, then draws the
#' normal part exactly given the new R. The design at any R follows from
#' readings made once, so an evaluation costs \eqn{O(p^3)}{O(p^3)} without
#' a pass through the graph (unless a precision depends on R, which is then
#' read again). When the sampler is built, its closed form is checked
#' against JAGS's own densities at a few values of R and of the normal part;
#' where they disagree, or the means are not bilinear, the move falls to the
#' third way. On the eight schools model the collapsed move gets about 1.8
#' times the effective draws of tau per iteration that JAGS's slice sampler
#' given the normal part gets, at a lower cost an iteration.
#'
#' In the third way the rest is updated given the normal part, when two or
#' more members remain, by "Quenmark::GradientBlock" if the module can
#' compile that part of the graph (see the section on gradient moves), and
#' by "Quenmark::FactorSlice" otherwise; a single remaining member is left
#' to JAGS's own samplers.
#' `rjags::set.factory("Quenmark::CollapsedBlock", "sampler", FALSE)` before
#' compiling gives the previous split and its draws. A block
#' with no normal part keeps the factor slice for all its members; a block
#' whose members are all normal is drawn exactly in one step. The runner's
#' declarations report names the sampler of each member and, for a member
#' left out of the normal part, why. `rjags::set.factory(
#' "Quenmark::GaussianBlock", "sampler", FALSE)` before compiling gives the
#' whole block to the factor slice, as in earlier versions (the collapsed
#' move then takes nothing either).
#'
#' @section Gradient moves:
#' "Quenmark::GradientBlock" compiles the members, their deterministic
#' descendants and their stochastic children into a tape that gives the
#' block's log density and its exact gradient, and moves the whole block by
#' one No-U-Turn transition an iteration (multinomial sampling along the
#' trajectory, at most 10 doublings), on the factor slice's unconstrained
#' scale (below) with the Jacobian of its map. During adaptation the step
#' size is tuned by dual averaging to a mean acceptance of 0.8 and the metric
#' (diagonal; dense for blocks of at most 10 values) is set from windows of
#' 25, 50, 100, ... iterations after the first 75; after adaptation both stay
#' fixed. When the block is built and whenever adaptation sets the metric,
#' the tape's log density and gradient are checked against JAGS's own
#' density at the current state and at nearby points; a block whose part of
#' the graph holds a node the tape does not cover, or that fails the check,
#' keeps the factor slice, and the declarations report says which node
#' stopped it. `rjags::set.factory("Quenmark::GradientBlock", "sampler",
#' FALSE)` before compiling gives such blocks back to the factor slice, with
#' its draws exactly.
#'
#' @section Sampler:
#' "Quenmark::FactorSlice" builds one sampler for each block of two or more
#' nodes (a block of one is left to JAGS), and one for each [dqm_lkj_cpc]
#' node. Each value x is moved on an unconstrained scale z: z = x without
#' bounds, z = log(x - lower) or z = log(upper - x) with one bound, and
#' z = log((x - lower) / (upper - x)) with two; the target density includes
#' the Jacobian of that map. An update makes one slice update along each of
#' the block's axes in turn, stepping out over at most 10 widths and then
#' shrinking. During adaptation the sampler keeps running estimates of the
#' mean and covariance of z; at the 100th adaptive update and every 50th
#' after it the axes become the eigenvectors of the covariance, and the
#' initial width along each axis 2.5 standard deviations. After adaptation
#' they stay fixed. A value on a bound of its support, or a block whose
#' density is not finite, stops the model with a message that begins
#' "Factor slice sampler:".
#'
#' @name dqm_block
#' @seealso [dqm_gate]; [Quenmark-package].
#' @concept model language
#' @examples
#' load_quenmark_module()
#' set.seed(1)
#' x <- rnorm(30, mean = 10)    # far from 0: intercept and slope correlate
#' y <- 1 + 0.5 * x + rnorm(30)
#' model <- rjags::jags.model(textConnection("
#' model {
#'   for (j in 1:2) {
#'     b[j] ~ dnorm(0, 0.01)
#'     z[j] ~ dqm_block(b[j], 1)
#'   }
#'   for (i in 1:30) { y[i] ~ dnorm(b[1] + b[2] * x[i], 1) }
#' }"), data = list(z = c(0, 0), x = x, y = y), quiet = TRUE)
#' rjags::list.samplers(model)   # Quenmark::GaussianBlock takes b[1] and b[2]
NULL

#' Finite readout tags (model language)
#'
#' JAGS functions of the module (load it with [load_quenmark_module()] first)
#' with which a model marks a discrete node whose exact conditional
#' probabilities [finite_readout()] reads in every iteration:
#' ```
#' Quenmark_finite_1 <- qm_finite_tag(k)
#' Quenmark_finite_2 <- qm_finite_witness_tag(gamma[2], sigma)
#' ```
#'
#' Both functions return 0 whatever their arguments are; they only mark
#' structure. A tag is a logical node named `Quenmark_finite_` followed by
#' digits and defined by one of the two functions applied directly to its
#' arguments; nothing in the model may depend on it.
#'
#' @section Parameters:
#' \describe{
#'   \item{first, the target}{the node to read, itself (not an expression of
#'     it): a scalar `dcat` or `dbern` stochastic node with a fixed support,
#'     not observed, with at least one observed descendant. JAGS 4.3.1 gives
#'     a node without observed descendants no sampler at all: it draws the
#'     node forward from its prior, and there is nothing to read.}
#'   \item{second, the witness (`qm_finite_witness_tag` only)}{a continuous
#'     scalar stochastic node whose value at the start of each update of the
#'     target is recorded beside the readout. It must lie in the graph that
#'     JAGS samples: observed, or with an observed descendant. All tags of
#'     one target must name the same witness, or none.}
#' }
#'
#' A target that does not qualify, or whose tags do not, is left to JAGS's
#' own samplers; [finite_readout()] then stops with the reason.
#'
#' @section Sampler:
#' "Quenmark::Finite" takes each tagged target. Like JAGS's own
#' "base::Finite" it evaluates the full conditional at every support value
#' and draws from the normalised distribution; it also keeps that
#' distribution for the readout. It takes nodes only while it stands right
#' before "base::Finite" in JAGS's list of sampler factories, where
#' [load_quenmark_module()] puts it. An untagged node is left to JAGS.
#'
#' @name qm_finite_tag
#' @aliases qm_finite_witness_tag
#' @seealso [finite_readout()]; [Quenmark-package].
#' @concept model language
#' @examples
#' load_quenmark_module()
#' model <- rjags::jags.model(textConnection("
#' model {
#'   k ~ dcat(p)
#'   sigma ~ dunif(0.5, 2)
#'   for (i in 1:5) { y[i] ~ dnorm(mu[k], 1 / sigma^2) }
#'   Quenmark_finite_1 <- qm_finite_witness_tag(k, sigma)
#' }"), data = list(p = c(0.5, 0.3, 0.2), mu = c(-1, 0, 2),
#'                  y = c(0.1, -0.4, 0.3, 1.2, -0.2)), quiet = TRUE)
#' rjags::list.samplers(model)   # Quenmark::Finite takes k
#' readout <- finite_readout(model, n.iter = 200)
#' colMeans(readout$Quenmark_finite_1$probability[, 1, ])
#' head(readout$Quenmark_finite_1$witness)
NULL
