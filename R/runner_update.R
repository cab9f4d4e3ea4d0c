#' Extend a fit, once or until the chains have converged
#'
#' `update()` runs every chain of a fit `n.iter` iterations further and
#' appends the draws (and readouts and log densities): the result is the fit
#' that one longer run with the same seed would have given.
#'
#' The chains run where the fit's ran: in this process, on the same
#' cluster, or as futures under the plan in force. A chain continues exactly
#' where it stopped because its compiled model is kept where it ran: in this
#' process (`cluster = FALSE`), in its worker of the caller's cluster, which
#' the fit remembers, or in its worker of the runner's own cluster, which
#' stays with the fit (see `cluster` in [qm_jags()]). JAGS can dump the
#' values and the generator's state of a chain, but not the tuning its
#' samplers adapted (a slice sampler's width, say), and a model rebuilt from
#' the dump samples on with different tuning. The models of the four most
#' recent fits are kept in each process (`options(Quenmark.live_fits = )`).
#' Where the model is gone (a fit run as futures, whose workers keep
#' nothing, a fit whose own workers were stopped, a fit read from a file, an
#' older fit), the chain is compiled again, with the modules the fit
#' recorded, from the state kept in the fit, with the same stream of random
#' numbers, and goes on from the iteration where the fit's chain stopped. A fit with `n.adapt = 0` has samplers that never adapt (the
#' adaptation is ended before the burn-in), so such a chain gives exactly
#' the draws of one longer run. Otherwise its samplers adapt again for
#' `n.adapt` iterations, which are not recorded, so the new draws continue
#' the chain correctly but are not those of one longer run. A message says
#' when this happens.
#'
#' Each chain is taken over or compiled again on its own, so an extension
#' that an interrupt cut short, after some chains had moved on, leaves the
#' fit as it was: extending it again continues every chain from the fit's
#' end.
#'
#' `qm_autorun()` extends a fit, each time by as many iterations as it has
#' recorded (or by `n.iter`), until every monitored quantity has a
#' rank-normalised split R-hat of at most 1.01 and bulk and tail effective
#' sample sizes of at least 100 per chain (the posterior package's
#' definitions, Vehtari et al. 2021), or until `max.iter` further
#' iterations or `max.time` seconds are spent; it says so in a message when
#' the chains converge (unless `quiet`), and warns, naming the quantities,
#' when the budget runs out first. A statistic that is not
#' defined for a quantity does not hold it back: the tail ESS of a 0/1
#' indicator is `NA` (see [summary.qm_jags()]), and such a quantity
#' converges when its R-hat and bulk ESS pass. A quantity that never moves,
#' with one value in every chain, has nothing to converge; one with a draw
#' that is not finite cannot be judged, and is named in a warning rather
#' than extended for ever. No chain can run past `.Machine$integer.max`
#' iterations in all, the most rjags counts.
#'
#' @param object,fit a result of [qm_jags()].
#' @param n.iter iterations to add per chain (for `qm_autorun()`, per
#'   extension; `NULL` doubles the run each time), at most
#'   `.Machine$integer.max`.
#' @param cluster where to run the chains: by default where they ran (the
#'   runner's own workers of the fit, or new ones if those were stopped), or
#'   a new cluster of the runner's own if the caller's cluster they ran on
#'   is no longer open in this session (it was stopped, or the fit was read
#'   from a file), which a message says; see [qm_jags()].
#' @param quiet `TRUE` to show no progress and no messages.
#' @param max.iter,max.time the budget of `qm_autorun()`: further iterations
#'   per chain, and seconds.
#' @param ... not used.
#' @return The extended fit.
#' @examples
#' \donttest{
#' fit <- qm_jags("model { mu ~ dnorm(0, 0.01)
#'                         for (i in 1:5) { y[i] ~ dnorm(mu, 1) } }",
#'                data = list(y = c(1.2, 0.4, 0.9, 1.6, 0.8)), monitor = "mu",
#'                n.chains = 2, n.adapt = 100, n.burnin = 100, n.iter = 200,
#'                cluster = FALSE, seed = 1, quiet = TRUE)
#' fit <- update(fit, n.iter = 300, quiet = TRUE)
#' coda::niter(fit$samples)
#' fit <- qm_autorun(fit, max.iter = 5000, quiet = TRUE)
#' }
#' @name update.qm_jags
#' @export
update.qm_jags <- function(object, n.iter, cluster, quiet = FALSE, ...) {
  started <- clock()
  fit <- object
  if (is.null(fit$job)) stop("this fit cannot be extended: it holds no run.", call. = FALSE)
  n.iter <- whole_number(n.iter, "n.iter", 1)
  check_chain_length(max(fit$chains$iter, fit$job$n.adapt, na.rm = TRUE), n.iter, "'n.iter'")
  if (fit$job$thin > n.iter) stop("'n.iter' must be at least 'thin'.", call. = FALSE)
  if (missing(cluster)) {
    cluster <- fit$cluster
    if (inherits(cluster, "cluster") && !cluster_is_open(cluster)) {
      if (!quiet) {
        message("the cluster the fit ran on is not open in this session, so the chains ",
                "run on a new cluster of the runner's own (update(fit, cluster = FALSE) ",
                "runs them in this process instead)")
      }
      cluster <- NULL
    }
  }
  job <- fit$job
  job$n.iter <- n.iter
  job$n.burnin <- 0L
  job$key <- new_token()
  job$keep <- keeps_chains(cluster)
  job$listed <- TRUE
  requests <- chain_requests(fit$state, from = fit$job$key, from_iter = fit$chains$iter,
                             where = fit$chains$pid)
  run <- run_chains(job, requests, cluster, quiet)
  more <- collect_chains(run$results, job, fit$tags, fit$seed, run$setup, started, TRUE,
                         before = fit)
  more$modules <- job$modules
  more$cluster <- run$cluster
  resumed <- which(more$chains$resumed)
  if (length(resumed) > 0L && !quiet) {
    message("chain", if (length(resumed) > 1L) "s", " ", paste(resumed, collapse = ", "),
            ": the compiled model was gone, so the chain went on from the state kept in ",
            "the fit", if (job$n.adapt > 0L) {
              paste0(", its samplers adapting again for ", job$n.adapt, " unrecorded ",
                     "iterations; the new draws continue the chain but differ from those ",
                     "of one longer run")
            })
  }
  append_fit(fit, more)
}

#' @rdname update.qm_jags
#' @export
qm_autorun <- function(fit, max.iter = Inf, max.time = Inf, n.iter = NULL, cluster,
                       quiet = FALSE) {
  if (!inherits(fit, "qm_jags")) stop("'fit' must be a result of qm_jags().", call. = FALSE)
  budget <- function(x, name) {
    if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0) {
      stop("'", name, "' must be a number of at least 0.", call. = FALSE)
    }
    x
  }
  max.iter <- budget(max.iter, "max.iter")
  max.time <- budget(max.time, "max.time")
  if (!is.null(n.iter)) n.iter <- whole_number(n.iter, "n.iter", 1)
  started <- clock()
  added <- 0
  full <- FALSE
  repeat {
    problems <- convergence_problems(fit$samples)
    failing <- unconverged_quantities(problems)
    if (length(failing) == 0L) break
    recorded <- as.numeric(coda::niter(fit$samples)) * fit$job$thin
    step <- floor(min(if (is.null(n.iter)) recorded else n.iter, max.iter - added))
    left <- max.time - (clock() - started)
    per_iteration <- max(fit$timings$chains[, "sampling"]) / max(1, recorded)
    if (is.finite(left) && per_iteration > 0) step <- min(step, floor(left / per_iteration))
    # rjags counts a chain's iterations as an R integer.
    room <- .Machine$integer.max - max(fit$chains$iter, fit$job$n.adapt, na.rm = TRUE)
    if (room < step) {
      full <- TRUE
      step <- room
    }
    if (step < fit$job$thin) break
    fit <- if (missing(cluster)) {
      update.qm_jags(fit, step, quiet = quiet)
    } else {
      update.qm_jags(fit, step, cluster = cluster, quiet = quiet)
    }
    added <- added + step
  }
  if (length(failing) == 0L && !quiet) {
    message(if (added > 0) {
      paste0("the chains converged after ", format(added, big.mark = ",", scientific = FALSE),
             " more iterations per chain")
    } else {
      "the chains had converged already"
    }, ": R-hat at most 1.01 and bulk and tail ESS of at least 100 per chain for every ",
    "quantity")
  }
  if (length(problems$not_finite) > 0L) {
    warning("convergence cannot be judged for quantities with draws that are not finite: ",
            name_list(problems$not_finite), call. = FALSE)
  }
  if (length(failing) > 0L) {
    warning(if (full) {
      paste0("the chains reached ", .Machine$integer.max, " iterations, the most rjags ",
             "can count, before they converged")
    } else {
      "the budget ran out before the chains converged"
    }, "; not yet converged: ", name_list(failing), call. = FALSE)
  }
  fit
}

name_list <- function(names, shown = 20L) {
  paste0(paste(utils::head(names, shown), collapse = ", "),
         if (length(names) > shown) paste0(" and ", length(names) - shown, " more"))
}

# A fit followed by its extension.
append_fit <- function(fit, more) {
  out <- more
  if (!is.null(fit$samples)) {
    out$samples <- coda::mcmc.list(lapply(seq_along(fit$samples), function(chain) {
      old <- fit$samples[[chain]]
      coda::mcmc(rbind(unclass_mcmc(old), unclass_mcmc(more$samples[[chain]])),
                 start = stats::start(old), thin = coda::thin(old))
    }))
  }
  if (!is.null(fit$readouts)) {
    out$readouts <- stats::setNames(lapply(names(fit$readouts), function(element) {
      joined <- bind_iterations(fit$readouts[[element]], more$readouts[[element]])
      attr(joined, "drawn") <- rbind(attr(fit$readouts[[element]], "drawn"),
                                     attr(more$readouts[[element]], "drawn"))
      attr(joined, "sampler") <- attr(fit$readouts[[element]], "sampler")
      joined
    }), names(fit$readouts))
  }
  if (!is.null(fit$loglik)) out$loglik <- bind_iterations(fit$loglik, more$loglik)
  out$declarations <- fit$declarations
  out$job$n.iter <- fit$job$n.iter + more$job$n.iter
  out$job$n.burnin <- fit$job$n.burnin
  out$timings$chains <- fit$timings$chains + more$timings$chains
  out$timings$workers_setup <- fit$timings$workers_setup + more$timings$workers_setup
  out$timings$total <- fit$timings$total + more$timings$total
  out
}

# Two arrays (iteration, chain, ...) one after the other.
bind_iterations <- function(a, b) {
  d <- dim(a)
  out <- array(NA_real_, c(d[1] + dim(b)[1], d[-1]), dimnames = dimnames(a))
  n <- prod(d[-1])
  flat_a <- matrix(a, nrow = d[1])
  flat_b <- matrix(b, nrow = dim(b)[1])
  out[] <- rbind(flat_a, flat_b)
  out
}
