#' Quenmark: tail-exact priors, LKJ correlation priors and declared samplers
#' for JAGS
#'
#' Quenmark is an R package whose one shared library is also a module,
#' "Quenmark", for the JAGS Gibbs sampler, used from R through rjags. It adds
#' priors that stay exact far into their tails, an LKJ correlation prior with
#' its transforms, marker distributions with which a model declares how some
#' of its nodes are sampled, the samplers that act on them, and a readout of
#' the exact conditional probabilities of discrete nodes; and R functions for
#' the same distributions and transforms.
#'
#' @section Loading the module:
#' ```
#' library(rjags)
#' library(Quenmark)
#' load_quenmark_module()
#' ```
#' Loading the package loads the module, so a model that uses the names
#' below can be compiled with [rjags::jags.model()] straight away.
#' [load_quenmark_module()] loads it again after
#' `rjags::unload.module("Quenmark")` (or a front end that unloaded it), and
#' puts the finite sampler in the one place where it works;
#' `rjags::load.module("Quenmark")` alone does not.
#'
#' @section Model-language names:
#' \describe{
#'   \item{Priors}{`dqm_invgamma(shape, scale)`,
#'     `dqm_moment(location, tau, order)` and
#'     `dqm_invmoment(location, tau, order, df)`, each also with `T(lower,
#'     upper)` truncation (see [dqm_invgamma()], [dqm_moment()] and
#'     [dqm_invmoment()] for the densities);
#'     [`dqm_lkj_cpc(alpha)`][dqm_lkj_cpc], the LKJ prior on canonical
#'     partial correlations; [`dqm_mnorm_chol(mu, L)`][dqm_mnorm_chol], the
#'     multivariate normal with covariance `L %*% t(L)`.}
#'   \item{LKJ transforms}{[`qm_lkj_cholesky(u, K)`][qm_lkj_cholesky], the
#'     **upper-triangular** Cholesky factor;
#'     [`qm_lkj_cholesky_ordered(u, K, position)`][qm_lkj_cholesky_ordered],
#'     the same for reordered variables; [`qm_lkj_corr(u, K)`][qm_lkj_corr],
#'     the correlation matrix;
#'     [`qm_lkj_cov_cholesky(u, sigma)`][qm_lkj_cov_cholesky], the
#'     **lower-triangular** factor of the covariance with scales sigma, the
#'     way to write an LKJ covariance model.}
#'   \item{Sampler declarations}{[`dqm_gate(target, activity)`][dqm_gate]
#'     and [`dqm_block(target, block)`][dqm_block], marker distributions of
#'     observed nodes with the value 0.}
#'   \item{Finite readout tags}{[`qm_finite_tag(k)`][qm_finite_tag] and
#'     [`qm_finite_witness_tag(k, witness)`][qm_finite_tag].}
#' }
#' JAGS also makes a function `logdensity.qm_<name>` of each distribution
#' `dqm_<name>`.
#'
#' @section Samplers:
#' \describe{
#'   \item{"Quenmark::CollapsedSelection"}{the gated pairs of a normal
#'     regression, or of a logistic or binomial one with a logit link (see
#'     [dqm_gate]), all in one sampler: each activity with every gated
#'     coefficient of a normal slab integrated out, then the active
#'     coefficients jointly; a pair with a moment slab is drawn on its own
#'     from the same statistics (its activity with its coefficient
#'     integrated out, then the coefficient); a logistic likelihood is made
#'     normal first by Polya-Gamma augmentation.}
#'   \item{"Quenmark::CollapsedGate"}{a node with a valid [dqm_gate] whose
#'     activity is a `dbern` node gating it alone, normal or moment slab,
#'     normal likelihood: the activity with the node integrated out, then the
#'     node from its exact conditional.}
#'   \item{"Quenmark::GateJointMove"}{the other such pairs: a
#'     Metropolis-Hastings flip of activity and node, then the gated slice
#'     update.}
#'   \item{"Quenmark::GatedSlice"}{nodes with a valid [dqm_gate]: a slice
#'     update while the gate is open, a draw from the prior while it is
#'     closed.}
#'   \item{"Quenmark::GaussianBlock"}{the normal part of each block of two
#'     or more nodes declared with [dqm_block] (see the section on moves
#'     there): an exact joint draw from the Cholesky factor of its
#'     conditional precision.}
#'   \item{"Quenmark::CollapsedBlock"}{such a block with one to four
#'     members besides its normal part, scalar and continuous (one alone not a
#'     `dgamma` precision drawn exactly), when the normal part's means are
#'     bilinear in them and the part: a slice update of each of those members
#'     in turn with the normal part integrated out, then the normal part's
#'     exact draw.}
#'   \item{"Quenmark::BlockPrecision"}{the one member of such a block left
#'     besides its normal part when it is a `dgamma` precision of normal
#'     terms only: an exact draw from its gamma conditional.}
#'   \item{"Quenmark::GradientBlock"}{the rest of such blocks, when two or
#'     more members remain, or whole blocks with no normal part, whose part
#'     of the graph the module compiles with exact gradients: one No-U-Turn
#'     transition of the whole block an iteration, on an unconstrained
#'     scale.}
#'   \item{"Quenmark::FactorSlice"}{the blocks, or rests of blocks, that the
#'     gradient move does not take, and every [dqm_lkj_cpc] node outside a
#'     block: adaptive slice updates along learned axes on an unconstrained
#'     scale.}
#'   \item{"Quenmark::Finite"}{`dcat` and `dbern` nodes tagged with
#'     [qm_finite_tag]: exact enumeration that keeps the conditional
#'     probabilities for [finite_readout()].}
#' }
#' `rjags::list.samplers(model)` shows which sampler took which node.
#'
#' @section R functions:
#' \describe{
#'   \item{Priors}{`dqm_invgamma()`, `pqm_invgamma()`, `qqm_invgamma()`,
#'     `rqm_invgamma()`; the same four for `_moment` and `_invmoment`;
#'     `nonlocal_log_interval_mass()` and `nonlocal_truncated_quantile()`
#'     (see [dqm_invgamma()] and [dqm_moment()]).}
#'   \item{LKJ}{[lkj_alpha()], the shapes of an LKJ(eta) prior;
#'     [lkj_cholesky()], lower Cholesky factors from draws of u;
#'     [lkj_corr()] and [lkj_mean_corr()], correlation matrices and their
#'     posterior mean from draws of u (matrices or coda objects);
#'     [lkj_log_prior()]; [structured_cholesky()], factors of
#'     compound-symmetry and Markov correlation matrices;
#'     [qm_lkj_cov_cholesky()], the covariance factor;
#'     [dqm_mnorm_chol()] and [rqm_mnorm_chol()], the multivariate normal
#'     through that factor.}
#'   \item{Running chains}{[qm_jags()] compiles and runs the chains (in
#'     parallel, on a cluster, as futures or in this process) and reports
#'     which declarations took effect; [update()][update.qm_jags] extends a
#'     fit from where its chains stopped, and [qm_autorun()] extends it until
#'     the chains have converged; [qm_dic()] gives the DIC, and with
#'     `loglik =` the fit also has `loo::loo()`, `loo::waic()` and
#'     `loo::loo_compare()` methods.}
#'   \item{Methods of a fit}{[summary()][summary.qm_jags] and `print()`,
#'     [plot()][summary.qm_jags], `coda::as.mcmc.list()` and
#'     `posterior::as_draws()`.}
#'   \item{Module and readout}{[load_quenmark_module()];
#'     [finite_readout()]; [jags_module_dir()] and [install_jags_module()],
#'     the module for JAGS run outside this R process (the terminal, and the
#'     front ends that start it).}
#'   \item{Utilities}{[draw_fingerprint()], [decimal_read()],
#'     [jags_threads()].}
#' }
#'
#' @useDynLib Quenmark, .registration = TRUE
"_PACKAGE"
