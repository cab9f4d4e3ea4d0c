#' Run chains of a model, in parallel or in turn
#'
#' Compiles each chain as its own one-chain JAGS model with the module
#' loaded, in a worker of a `parallel` cluster or in the calling process,
#' and returns the draws, the finite readouts, the samplers JAGS chose and
#' the timings.
#'
#' Every chain gets its own stream of JAGS's "lecuyer::RngStream"
#' generator: consecutive L'Ecuyer-CMRG streams of R's [parallel::nextRNGStream()]
#' started from `seed`. The draws therefore depend on `seed` alone, not on
#' the cluster or on whether the chains run in parallel. User initial values
#' that set `.RNG.name`, `.RNG.seed` or `.RNG.state` are used as given.
#'
#' With `readout = "gamma"` the runner appends a tag
#' `Quenmark_finite_<j> <- qm_finite_tag(gamma[i])` (see [finite_readout()])
#' for every unobserved element of `gamma` to the model, and returns the
#' readouts under the element names, `"gamma[3]"`.
#'
#' Once per model and session, a message reports which declarations took
#' effect: the nodes that the module's samplers took, and the [dqm_gate] and
#' [dqm_block] markers whose target went to another sampler.
#'
#' The warnings of the chains, and the lines that native code prints while
#' a chain runs (such as JAGS's "full precision may not have been achieved
#' in 'qbeta'", which would otherwise land in a worker's log or on the
#' console with no chain named), are given as R warnings, each distinct one
#' once with the chains it came from, a printed line with the number of
#' times it was printed.
#'
#' rjags counts iterations as R integers: `n.adapt`, `n.burnin`, `n.iter`
#' and `thin` are each at most `.Machine$integer.max`, and so is their sum,
#' the length of a chain.
#'
#' @param model a file path, or the model text.
#' @param data a named list of data.
#' @param inits `NULL`, one list for all chains, a list of one list per
#'   chain, a function of no argument or of `chain` that returns one, or
#'   `"dispersed"`. With `NULL` every chain starts from JAGS's default
#'   value of each node (a central value of its prior), so that all chains
#'   start at the same point and R-hat says less than it should.
#'   `"dispersed"` starts each chain from its own draw from the prior, made
#'   with JAGS from the model without its observed data after 20 sweeps
#'   from the default start, and pulled towards the default start where the
#'   prior is very wide: within 10 of it, or within a factor 100 for a
#'   positive quantity (vector nodes are pulled in as a whole). It is not
#'   the default: a start far in a tail can make a model's numerics fail
#'   where the default start does not.
#' @param monitor names of the variables to record (as for
#'   [rjags::coda.samples()]); may be empty when `readout` is given. A name
#'   with the wildcards `*` (any characters) or `?` (one character), such as
#'   `"beta*"`, stands for every variable of the model whose name it
#'   matches. A name that no variable of the model has, like a wildcard
#'   that matches none, is an error, raised before anything is recorded: as
#'   R stops on a misspelt name rather than go on without it.
#' @param n.chains number of chains.
#' @param n.adapt,n.burnin,n.iter iterations of adaptation, of burn-in and
#'   of sampling, per chain. With `n.adapt = 0` the samplers do not adapt at
#'   all: they keep their initial tuning through the burn-in and the
#'   sampling.
#' @param thin thinning interval of the recorded iterations.
#' @param readout `NULL`, or names of `dcat`/`dbern` nodes to read out.
#' @param cluster `NULL` for a PSOCK cluster of one worker per chain (up to
#'   the number of cores) that is stopped afterwards; a cluster from the
#'   `parallel` package, open in this session, left running; `"future"` to
#'   run each chain as a future under the plan set with `future::plan()`
#'   (see the README's "Running chains"); or `FALSE` to run the chains in
#'   the calling process, with a progress bar in an interactive session.
#' @param seed `NULL` (a seed drawn from R's generator), or a number of at
#'   most `.Machine$integer.max` in size, as [set.seed()] takes.
#' @param quiet `TRUE` to show neither progress nor the declarations.
#'   Otherwise chains run in this process show a progress bar in an
#'   interactive session, and chains run on a cluster report how far they
#'   are: each tenth of the
#'   work done with an estimate of the time to go (on a console, one line
#'   rewritten in place), and a line as each chain finishes. The draws do
#'   not depend on it.
#' @param modules the JAGS modules each chain loads (the package's own and
#'   "lecuyer" are always loaded); `NULL` for the modules loaded in this
#'   session ([rjags::list.modules()]), in their order. When `monitor`
#'   holds "deviance", "dic" is added.
#' @param loglik `NULL`, or the name of an observed node whose pointwise
#'   log density is recorded for [loo::loo()] and [loo::waic()] (see
#'   [qm_dic()]).
#' @param blocks `NULL`, or a list of blocks, each a character vector of
#'   the unobserved stochastic nodes to be updated jointly: whole variables
#'   (`"beta"`) or elements of one (`"beta[2]"`, `"beta[1:3]"`). For each
#'   element the runner adds a [dqm_block] marker to the model, so that
#'   `blocks = list(c("alpha", "beta", "tau"))` declares the same block as
#'   hand-written markers with one block number would (the markers are the
#'   data `Quenmark_block_marker`, with block numbers counted down from
#'   1e9). A node joins at most one block, and a block needs two or more
#'   nodes; the declarations report says which moves the block got.
#' @return An object of class "qm_jags": a list of
#'   \item{samples}{a [coda::mcmc.list()] of the monitored variables;}
#'   \item{readouts}{a list named by element, each an array (iteration,
#'     chain, value) of the conditional probabilities of the support values,
#'     with attribute "drawn", the matrix (iteration, chain) of the values
#'     drawn;}
#'   \item{samplers}{the samplers, as [rjags::list.samplers()], when every
#'     chain has the same; otherwise a list of them by chain, named
#'     "chain 1", "chain 2", ...;}
#'   \item{declarations}{a data frame of the declarations and their fate;}
#'   \item{timings}{seconds per chain (compile and adapt, burn-in,
#'     sampling), the start-up of the workers and the total wall time;}
#'   \item{seed}{the seed used;}
#'   \item{loglik}{with `loglik`, the log densities, an array (iteration,
#'     chain, observation);}
#'   \item{job, chains, state, cluster}{what [update.qm_jags()] needs to
#'     extend the fit: the run, where each chain lives and its last state.}
#' A cluster the caller passes in is first brought to a known state: work
#' that an interrupted earlier call left running is waited for and its
#' results dropped. A worker whose process ends is reported with the chain
#' it ran, and so is a worker that stops answering without ending: one that
#' drops its chain (a worker of the parallel package takes an interrupt as
#' the end of the call it runs, and waits for the next), and one that gives
#' no answer for twenty times as long as a piece of its chain should take,
#' and at least `getOption("Quenmark.worker_timeout", 60)` seconds (the
#' first compilation and adaptation, whose time cannot be foreseen, wait as
#' long as they take). An unanswering worker of the runner's own cluster is
#' ended. Under `cluster = "future"`, a future whose worker dies fails its
#' chain in the same way.
#'
#' @seealso [summary.qm_jags()], [plot.qm_jags()], [update.qm_jags()],
#'   [qm_dic()].
#' @examples
#' \donttest{
#' fit <- qm_jags("model { mu ~ dnorm(0, 0.01)
#'                         for (i in 1:5) { y[i] ~ dnorm(mu, 1) } }",
#'                data = list(y = c(1.2, 0.4, 0.9, 1.6, 0.8)), monitor = "mu",
#'                n.chains = 2, n.adapt = 100, n.burnin = 100, n.iter = 500,
#'                cluster = FALSE, seed = 1, quiet = TRUE)
#' summary(fit)
#' }
#' @export
qm_jags <- function(model, data = list(), inits = NULL, monitor, n.chains = 4,
                    n.adapt = 1000, n.burnin = 1000, n.iter = 2000, thin = 1,
                    readout = NULL, cluster = NULL, seed = NULL, quiet = FALSE,
                    modules = NULL, loglik = NULL, blocks = NULL) {
  started <- clock()
  text <- model_text(model)
  if (is.data.frame(data)) data <- as.list(data)
  if (!is.list(data) || (length(data) > 0L && is.null(names(data)))) {
    stop("'data' must be a named list.", call. = FALSE)
  }
  if (missing(monitor)) monitor <- character(0)
  if (!is.character(monitor) || anyNA(monitor)) {
    stop("'monitor' must be a character vector of variable names.", call. = FALSE)
  }
  if (length(monitor) == 0L && length(readout) == 0L && length(loglik) == 0L) {
    stop("nothing to record: give 'monitor', 'readout' or 'loglik'.", call. = FALSE)
  }
  monitor <- expand_monitor(monitor, text, data)
  n.chains <- whole_number(n.chains, "n.chains", 1)
  n.adapt <- whole_number(n.adapt, "n.adapt", 0)
  n.burnin <- whole_number(n.burnin, "n.burnin", 0)
  n.iter <- whole_number(n.iter, "n.iter", 1)
  thin <- whole_number(thin, "thin", 1)
  if (thin > n.iter) stop("'thin' must be at most 'n.iter'.", call. = FALSE)
  check_chain_length(0, c(n.adapt, n.burnin, n.iter), "n.adapt + n.burnin + n.iter")
  if (!is.null(readout) && (!is.character(readout) || anyNA(readout) ||
                            !all(grepl("^[A-Za-z][A-Za-z0-9._]*$", readout)))) {
    stop("'readout' must name nodes of the model.", call. = FALSE)
  }
  modules <- runner_modules(modules, monitor)

  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  # set.seed() takes an R integer, and warns before it fails on more.
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
      abs(seed) > .Machine$integer.max) {
    stop("'seed' must be NULL or one number of at most ", .Machine$integer.max,
         " in size (.Machine$integer.max).", call. = FALSE)
  }
  if (identical(inits, "dispersed")) {
    load_runner_modules(modules)
    inits <- dispersed_inits(text, data, n.chains, seed)
  }
  chain_inits <- merge_inits(inits, n.chains, chain_streams(seed, n.chains))
  warn_shared_streams(chain_inits)
  declared <- declare_blocks(text, data, chain_inits[[1]], blocks, modules)
  text <- declared$text
  data <- declared$data

  tags <- NULL
  if (length(readout) > 0L) {
    load_runner_modules(modules)
    tags <- readout_tags(text, data, chain_inits[[1]], unique(readout))
    text <- paste0(sub("\\}[[:space:]]*$", "", text), "\n",
                   paste0("  ", tags$tag, " <- qm_finite_tag(", tags$element, ")",
                          collapse = "\n"), "\n}\n")
  }
  pointwise <- NULL
  if (length(loglik) > 0L) {
    pointwise <- loglik_nodes(text, data, loglik)
    text <- pointwise$text
  }
  job <- list(text = text, data = data, monitor = monitor, readouts = tags$monitor,
              loglik = pointwise$recording, n.adapt = n.adapt, n.burnin = n.burnin,
              n.iter = n.iter, thin = thin, modules = modules, key = new_token(),
              # A future's worker may be gone once it has answered.
              keep = !is.null(cluster) && !identical(cluster, "future"))
  run <- run_chains(job, chain_requests(chain_inits), cluster, quiet)
  fit <- collect_chains(run$results, job, tags, seed, run$setup, started, quiet)
  fit$cluster <- run$cluster
  warn_convergence(fit)
  fit
}

# rjags takes iteration counts, and reports a chain's iteration, as R
# integers: no count, and no chain's length, can go past the largest one.
whole_number <- function(x, name, low) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < low || x != trunc(x)) {
    stop("'", name, "' must be a whole number of at least ", low, ".", call. = FALSE)
  }
  if (x > .Machine$integer.max) {
    stop("'", name, "' must be at most ", .Machine$integer.max,
         " (.Machine$integer.max, the largest count rjags takes).", call. = FALSE)
  }
  as.integer(x)
}

# A chain's iterations counted from its compilation, adaptation included.
check_chain_length <- function(so_far, more, what) {
  if (as.numeric(so_far) + sum(as.numeric(more)) > .Machine$integer.max) {
    stop(what, " would take a chain past ", .Machine$integer.max,
         " iterations (.Machine$integer.max), the most rjags can count.", call. = FALSE)
  }
  invisible(NULL)
}

# The modules a chain loads: those given, or those loaded in this session;
# with the deviance monitored, JAGS's dic module, which defines it.
runner_modules <- function(modules, monitor) {
  if (is.null(modules)) modules <- setdiff(rjags::list.modules(), c("basemod", "bugs"))
  if (!is.character(modules) || anyNA(modules)) {
    stop("'modules' must be NULL or a character vector of JAGS module names.", call. = FALSE)
  }
  if ("deviance" %in% monitor) modules <- c(modules, "dic")
  unique(modules)
}

# Runs the chains of a job in this process (cluster = FALSE), on a cluster of
# the runner's own (NULL) that is stopped afterwards, on the caller's, or as
# futures; `requests` (chain_requests()) say what each chain starts from.
run_chains <- function(job, requests, cluster, quiet, prefer = NULL) {
  n.chains <- length(requests)
  setup <- 0
  if (identical(cluster, "future")) {
    return(list(results = run_on_futures(n.chains, job, requests, quiet), setup = 0,
                cluster = FALSE))
  }
  if (isFALSE(cluster)) {
    progress <- if (quiet) "none" else getOption("jags.pb", "text")
    results <- lapply(seq_len(n.chains), function(chain) {
      if (!quiet && n.chains > 1L) message("chain ", chain, " of ", n.chains)
      drive_chain(chain, job, requests[[chain]], progress)
    })
    pid <- Sys.getpid()
    for (chain in seq_along(results)) results[[chain]]$pid <- pid
    return(list(results = results, setup = 0, cluster = FALSE))
  }
  own <- is.null(cluster)
  if (own) {
    setup_started <- clock()
    cores <- parallel::detectCores()
    finished <- FALSE
    pids <- integer(0)
    cluster <- NULL
    mark <- new_token()
    on.exit(stop_own_cluster(cluster, pids, finished, mark), add = TRUE)
    cluster <- own_cluster(min(n.chains, if (is.na(cores)) 1L else cores), mark)
    pids <- unlist(parallel::clusterCall(cluster, Sys.getpid))
    prepare_workers(cluster)
    setup <- clock() - setup_started
    prefer <- NULL
  } else if (inherits(cluster, "cluster")) {
    if (!cluster_is_open(cluster)) {
      stop("'cluster' is not open in this session: it was stopped, or it was read back ",
           "with a fit from a file. A fit goes on in this process with ",
           "update(fit, cluster = FALSE), or on a new cluster with cluster = NULL.",
           call. = FALSE)
    }
    pids <- sync_cluster(cluster)
    prepare_workers(cluster)
    if (!is.null(prefer)) prefer <- match(prefer, pids)
  } else {
    stop("'cluster' must be NULL, FALSE, \"future\" or a cluster from the parallel package.",
         call. = FALSE)
  }
  results <- run_on_cluster(cluster, job, requests, quiet, pids, prefer, own)
  finished <- TRUE
  list(results = results, setup = setup, cluster = if (!own) cluster)
}

# Model text from a file or from the text itself.
model_text <- function(model) {
  if (!is.character(model) || length(model) == 0L || anyNA(model)) {
    stop("'model' must be a file path or the model text.", call. = FALSE)
  }
  if (length(model) == 1L && !grepl("[{\n]", model)) {
    if (!file.exists(model)) stop("no model file '", model, "'.", call. = FALSE)
    model <- readLines(model, warn = FALSE)
  }
  paste(model, collapse = "\n")
}

# rjags leaves a connection it is given open; a long session would run out.
compile_text <- function(text, data, inits, n.adapt) {
  connection <- textConnection(text)
  on.exit(close(connection))
  rjags::jags.model(connection, data = data, inits = inits, n.chains = 1,
                    n.adapt = n.adapt, quiet = TRUE)
}

# The draws of one chain as a coda mcmc object, named as coda.samples does.
chain_draws <- function(records, start, thin) {
  if (length(records) == 0L) return(NULL)
  # coda's method for rjags's records comes with rjags's namespace, which a
  # new session that ran every chain elsewhere has not loaded.
  loadNamespace("rjags")
  columns <- lapply(records, function(x) coda::as.mcmc.list(x)[[1]])
  coda::mcmc(do.call(cbind, lapply(columns, unclass_mcmc)), start = start, thin = thin)
}

unclass_mcmc <- function(x) {
  values <- unclass(x)
  attr(values, "mcpar") <- NULL
  values
}

collect_chains <- function(results, job, tags, seed, setup, started, quiet) {
  warn_by_chains(results)
  failed <- which(!vapply(results, function(r) is.null(r$error), TRUE))
  # Chains stopped because another failed are not the news.
  if (any(failed %in% which(!vapply(results, function(r) isTRUE(r$skipped), TRUE)))) {
    failed <- failed[!vapply(results[failed], function(r) isTRUE(r$skipped), TRUE)]
  }
  if (length(failed) > 0L) {
    errors <- explained_errors(vapply(results[failed], `[[`, "", "error"), job$text)
    # An error that several chains hit is told once, with the chains.
    by_error <- split(failed, factor(errors, unique(errors)))
    stop(paste0(vapply(by_error, chains_label, ""), ": ", names(by_error), collapse = "\n"),
         call. = FALSE)
  }
  results <- lapply(results, chain_outputs, job = job)
  draws <- lapply(results, `[[`, "draws")
  samples <- if (!is.null(draws[[1]])) coda::mcmc.list(draws)
  readouts <- NULL
  samplers <- chain_samplers(lapply(results, `[[`, "samplers"))
  if (!is.null(tags)) {
    readouts <- label_samplers(gather_readouts(results, tags), results[[1]]$samplers)
  }
  declarations <- declarations_report(job$text, job$data, results[[1]]$samplers, quiet,
                                      results[[1]]$gates)
  per_chain <- do.call(rbind, lapply(results, `[[`, "timings"))
  rownames(per_chain) <- paste("chain", seq_along(results))
  timings <- list(chains = per_chain,
                  workers_setup = setup,
                  total = proc.time()[["elapsed"]] - started)
  structure(list(samples = samples, readouts = readouts,
                 loglik = gather_loglik(results, job$loglik), samplers = samplers,
                 declarations = declarations, timings = timings, seed = seed,
                 job = job, tags = tags, chains = chain_table(results),
                 state = lapply(results, `[[`, "state")),
            class = "qm_jags")
}

chains_label <- function(chains) {
  paste0(if (length(chains) > 1L) "chains " else "chain ", paste(chains, collapse = ", "))
}

# The chains' warnings and the lines their native code printed, each
# distinct one told once, with the chains it came from; a printed line
# with the number of times it was printed. Past printed_lines_shown
# distinct lines, the rest are counted in one more warning.
warn_by_chains <- function(results) {
  by_chains <- function(per_chain) {
    chains <- rep(seq_along(per_chain), lengths(per_chain))
    messages <- unlist(lapply(per_chain, names))
    split(chains, factor(messages, unique(messages)))
  }
  warned <- lapply(results, function(r) {
    w <- unique(without_chain_number(as.character(r$warnings)))
    stats::setNames(rep(1L, length(w)), w)
  })
  grouped <- by_chains(warned)
  for (w in names(grouped)) warning(chains_label(grouped[[w]]), ": ", w, call. = FALSE)
  printed <- lapply(results, function(r) r$printed %||% integer(0))
  grouped <- by_chains(printed)
  if (length(grouped) == 0L) return(invisible(NULL))
  times <- vapply(names(grouped), function(line) {
    sum(vapply(printed[grouped[[line]]], function(counts) as.numeric(counts[[line]]), 0))
  }, 0)
  shown <- seq_len(min(length(grouped), printed_lines_shown))
  for (i in shown) {
    warning(chains_label(grouped[[i]]), ": ", names(grouped)[i],
            if (times[i] > 1) paste0(" (printed ", format(times[i], big.mark = ",",
                                                          scientific = FALSE), " times)"),
            call. = FALSE)
  }
  rest <- setdiff(seq_along(grouped), shown)
  if (length(rest) > 0L) {
    warning(chains_label(sort(unique(unlist(grouped[rest])))), ": ", length(rest),
            " other distinct lines printed by the model's native code", call. = FALSE)
  }
  invisible(NULL)
}
printed_lines_shown <- 10L

# Where each chain lives and the iteration it stopped at, which an
# extension checks before it takes a live chain over.
chain_table <- function(results) {
  data.frame(chain = seq_along(results),
             pid = vapply(results, function(r) as.integer(r$pid %||% NA_integer_), 0L),
             iter = vapply(results, function(r) as.numeric(r$iter %||% NA_real_), 0),
             resumed = vapply(results, function(r) isTRUE(r$resumed), TRUE))
}

# The draws, readouts and pointwise log densities of one chain's records.
chain_outputs <- function(result, job) {
  records <- result$records
  special <- c(job$readouts, job$loglik$monitor)
  result$draws <- chain_draws(records[setdiff(names(records), special)], result$start, job$thin)
  result$readouts <- lapply(records[intersect(job$readouts, names(records))], unclass)
  if (!is.null(job$loglik)) result$loglik <- records[[job$loglik$monitor]]
  result$records <- NULL
  result
}
