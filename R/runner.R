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
#'   chain, a function of no argument or of `chain` that returns one (called
#'   once per chain, under a generator set from the chain's stream: see
#'   `seed`), or `"dispersed"`. With `NULL` every chain starts from JAGS's default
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
#' @param cluster `NULL` for a PSOCK cluster of the runner's own, of one
#'   worker per chain (up to the number of cores); a cluster from the
#'   `parallel` package, open in this session, left running; `"future"` to
#'   run each chain as a future under the plan set with `future::plan()`
#'   (see the README's "Running chains"); or `FALSE` to run the chains in
#'   the calling process, with a progress bar in an interactive session.
#'
#'   The runner's own workers stay with the fit: they keep the chains'
#'   compiled models, so that [update.qm_jags()] and [qm_autorun()] go on
#'   from them as cheaply as on a cluster of the caller's. The workers of the
#'   `getOption("Quenmark.kept_clusters", 2)` most recent such fits are
#'   kept; older ones are stopped, and so are a fit's once no copy of it is
#'   left in the session (or when the session ends). With the option at 0
#'   the workers are stopped after each run.
#'
#'   The caller drives the chains of a socket cluster in pieces, a small
#'   message each way; on sockets without TCP_NODELAY every one can wait
#'   40 ms for a delayed acknowledgement, which can make a small fit ten
#'   times slower or more than on the runner's own cluster. An open
#'   cluster's sockets cannot be changed; make yours with
#'   `options(socketOptions = "no-delay")` set, and its workers told the
#'   same:
#'   `parallel::makePSOCKcluster(n, rscript_args = c("-e",
#'   shQuote("options(socketOptions = 'no-delay')")))`.
#' @param seed `NULL` (a seed drawn from R's generator), or a number of at
#'   most `.Machine$integer.max` in size, as [set.seed()] takes. An `inits`
#'   function that draws from R's generator is called under R's
#'   L'Ecuyer-CMRG generator set from a substream of its chain's stream, so
#'   that its values too depend on `seed` alone; the caller's generator is
#'   left as it was.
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
#'   holds "deviance", "dic" is added. Modules change the draws: a module's
#'   samplers can take nodes from JAGS's own (glm's take a linear model's
#'   coefficients). A chain is compiled with these modules alone, wherever
#'   it runs, and the fit records them for [update.qm_jags()]; but with
#'   `NULL` a module that the session loaded for something else (another
#'   package, say) changes a later fit with the same seed. Name the modules
#'   for a fit that does not depend on the session.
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
#'   1e9). A node that holds several values, such as the CPCs of
#'   [dqm_lkj_cpc], joins whole, through one marker on its first element;
#'   naming only some of its elements is an error. A node joins at most one
#'   block, and a block needs two or more nodes; the declarations report
#'   says which moves the block got.
#' @return An object of class "qm_jags": a list of
#'   \item{samples}{a [coda::mcmc.list()] of the monitored variables;}
#'   \item{readouts}{a list named by element, each an array (iteration,
#'     chain, value) of the conditional probabilities of the support values,
#'     with attribute "drawn", the matrix (iteration, chain) of the values
#'     drawn;}
#'   \item{samplers}{the samplers, as [rjags::list.samplers()] (listed once,
#'     for the first chain: JAGS chooses them from the model's graph, the
#'     same in every chain);}
#'   \item{declarations}{a data frame of the declarations and their fate;}
#'   \item{timings}{seconds per chain (compile and adapt, burn-in,
#'     sampling), the start-up of the workers and the total wall time;}
#'   \item{seed}{the seed used;}
#'   \item{modules}{the modules the chains were compiled with;}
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
  data <- check_data(data)
  if (missing(monitor)) monitor <- character(0)
  check_records(monitor, readout, loglik)
  monitor <- expand_monitor(monitor, text, data)
  n.chains <- whole_number(n.chains, "n.chains", 1)
  n.adapt <- whole_number(n.adapt, "n.adapt", 0)
  n.burnin <- whole_number(n.burnin, "n.burnin", 0)
  n.iter <- whole_number(n.iter, "n.iter", 1)
  thin <- whole_number(thin, "thin", 1)
  if (thin > n.iter) stop("'thin' must be at most 'n.iter'.", call. = FALSE)
  check_chain_length(0, c(n.adapt, n.burnin, n.iter), "n.adapt + n.burnin + n.iter")
  modules <- runner_modules(modules, monitor)
  seed <- check_seed(seed)

  if (identical(inits, "dispersed")) {
    load_runner_modules(modules)
    inits <- dispersed_inits(text, data, n.chains, seed, modules)
  }
  streams <- chain_streams(seed, n.chains)
  chain_inits <- merge_inits(inits, n.chains, streams)
  warn_shared_streams(chain_inits)
  requests <- chain_requests(chain_inits, streams)
  declared <- declare_blocks(text, data, request_inits(requests[[1]]), blocks, modules)
  text <- declared$text
  data <- declared$data

  tags <- NULL
  if (length(readout) > 0L) {
    load_runner_modules(modules)
    tags <- readout_tags(text, data, request_inits(requests[[1]]), unique(readout))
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
              keep = keeps_chains(cluster), listed = FALSE)
  run <- run_chains(job, requests, cluster, quiet)
  fit <- collect_chains(run$results, job, tags, seed, run$setup, started, quiet)
  fit$modules <- modules
  fit$cluster <- run$cluster
  warn_convergence(fit)
  fit
}

# Whether the chains' compiled models stay where they ran, for update():
# not in a future's worker, which may be gone once it has answered, nor in
# the runner's own cluster when it is not kept.
keeps_chains <- function(cluster) {
  !identical(cluster, "future") &&
    (!is.null(cluster) || kept_cluster_limit() > 0)
}

# Runs the chains of a job in this process (cluster = FALSE), on the
# runner's own cluster (NULL, or the one a fit kept), on the caller's, or as
# futures (`"future"`); every way takes the same requests (chain_requests()).
# Returns the chains' results, the time taken to start workers, and where
# an extension of the fit runs by default.
run_chains <- function(job, requests, cluster, quiet) {
  if (identical(cluster, "future")) {
    return(list(results = run_on_futures(job, requests, quiet), setup = 0, cluster = "future"))
  }
  if (isFALSE(cluster)) {
    return(list(results = run_in_process(job, requests, quiet), setup = 0, cluster = FALSE))
  }
  if (is.null(cluster) || inherits(cluster, "qm_own_cluster")) {
    return(run_on_own_cluster(job, requests, cluster, quiet))
  }
  if (!inherits(cluster, "cluster")) {
    stop("'cluster' must be NULL, FALSE, \"future\" or a cluster from the parallel package.",
         call. = FALSE)
  }
  if (!cluster_is_open(cluster)) {
    stop("'cluster' is not open in this session: it was stopped, or it was read back ",
         "with a fit from a file. A fit goes on in this process with ",
         "update(fit, cluster = FALSE), or on a new cluster with cluster = NULL.",
         call. = FALSE)
  }
  pids <- sync_cluster(cluster)
  prepare_workers(cluster)
  list(results = run_on_cluster(cluster, job, requests, quiet, pids), setup = 0,
       cluster = cluster)
}

run_in_process <- function(job, requests, quiet) {
  progress <- if (quiet) "none" else getOption("jags.pb", "text")
  n.chains <- length(requests)
  lapply(requests, function(request) {
    if (!quiet && n.chains > 1L) message("chain ", request$chain, " of ", n.chains)
    result <- drive_chain(request$chain, job, request, progress)
    result$pid <- Sys.getpid()
    result
  })
}

# The fit of a run; `before`, the fit a run extends, gives the samplers
# and the declarations, which an extension does not list again.
collect_chains <- function(results, job, tags, seed, setup, started, quiet, before = NULL) {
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
  samplers <- if (is.null(before)) results[[1]]$samplers else before$samplers
  if (!is.null(tags)) readouts <- label_samplers(gather_readouts(results, tags), samplers)
  declarations <- if (is.null(before)) {
    declarations_report(job$text, job$data, samplers, quiet, results[[1]]$gates)
  } else {
    before$declarations
  }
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
