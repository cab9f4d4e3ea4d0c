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
#' @param model a file path, or the model text.
#' @param data a named list of data.
#' @param inits `NULL`, one list for all chains, a list of one list per
#'   chain, or a function of no argument or of `chain` that returns one.
#' @param monitor names of the variables to record (as for
#'   [rjags::coda.samples()]); may be empty when `readout` is given.
#' @param n.chains number of chains.
#' @param n.adapt,n.burnin,n.iter iterations of adaptation, of burn-in and
#'   of sampling, per chain.
#' @param thin thinning interval of the recorded iterations.
#' @param readout `NULL`, or names of `dcat`/`dbern` nodes to read out.
#' @param cluster `NULL` for a PSOCK cluster of one worker per chain (up to
#'   the number of cores) that is stopped afterwards; a cluster from the
#'   `parallel` package, left running; `"future"` to run each chain as a
#'   future under the plan set with `future::plan()` (see the README's
#'   "Running chains"); or `FALSE` to run the chains in the calling process,
#'   with rjags's progress bar.
#' @param seed `NULL` (a seed drawn from R's generator), or a number.
#' @param quiet `TRUE` to show neither progress nor the declarations.
#'   Otherwise chains run in this process show rjags's progress bar, and
#'   chains run on a cluster a line each as they finish.
#' @return An object of class "qm_jags": a list of
#'   \item{samples}{a [coda::mcmc.list()] of the monitored variables;}
#'   \item{readouts}{a list named by element, each an array (iteration,
#'     chain, value) of the conditional probabilities of the support values,
#'     with attribute "drawn", the matrix (iteration, chain) of the values
#'     drawn;}
#'   \item{samplers}{the samplers of chain 1, as [rjags::list.samplers()];}
#'   \item{declarations}{a data frame of the declarations and their fate;}
#'   \item{timings}{seconds per chain (compile and adapt, burn-in,
#'     sampling), the start-up of the workers and the total wall time;}
#'   \item{seed}{the seed used.}
#' @seealso [summary.qm_jags()], [plot.qm_jags()].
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
                    readout = NULL, cluster = NULL, seed = NULL, quiet = FALSE) {
  started <- proc.time()[["elapsed"]]
  text <- model_text(model)
  if (is.data.frame(data)) data <- as.list(data)
  if (!is.list(data) || (length(data) > 0L && is.null(names(data)))) {
    stop("'data' must be a named list.", call. = FALSE)
  }
  if (missing(monitor)) monitor <- character(0)
  if (!is.character(monitor) || anyNA(monitor)) {
    stop("'monitor' must be a character vector of variable names.", call. = FALSE)
  }
  if (length(monitor) == 0L && length(readout) == 0L) {
    stop("nothing to record: give 'monitor' or 'readout'.", call. = FALSE)
  }
  count <- function(x, name, low) {
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < low || x != trunc(x)) {
      stop("'", name, "' must be a whole number of at least ", low, ".", call. = FALSE)
    }
    as.integer(x)
  }
  n.chains <- count(n.chains, "n.chains", 1)
  n.adapt <- count(n.adapt, "n.adapt", 0)
  n.burnin <- count(n.burnin, "n.burnin", 0)
  n.iter <- count(n.iter, "n.iter", 1)
  thin <- count(thin, "thin", 1)
  if (thin > n.iter) stop("'thin' must be at most 'n.iter'.", call. = FALSE)
  if (!is.null(readout) && (!is.character(readout) || anyNA(readout) ||
                            !all(grepl("^[A-Za-z][A-Za-z0-9._]*$", readout)))) {
    stop("'readout' must name nodes of the model.", call. = FALSE)
  }

  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed)) {
    stop("'seed' must be NULL or one number.", call. = FALSE)
  }
  chain_inits <- merge_inits(inits, n.chains, chain_streams(seed, n.chains))

  tags <- NULL
  if (length(readout) > 0L) {
    load_runner_modules()
    tags <- readout_tags(text, data, chain_inits[[1]], unique(readout))
    text <- paste0(sub("\\}[[:space:]]*$", "", text), "\n",
                   paste0("  ", tags$tag, " <- qm_finite_tag(", tags$element, ")",
                          collapse = "\n"), "\n}\n")
  }
  job <- list(text = text, data = data, monitor = monitor, readouts = tags$monitor,
              n.adapt = n.adapt, n.burnin = n.burnin, n.iter = n.iter, thin = thin)

  setup <- 0
  if (identical(cluster, "future")) {
    results <- run_on_futures(n.chains, job, chain_inits, quiet)
  } else if (isFALSE(cluster)) {
    progress <- if (quiet) "none" else getOption("jags.pb", "text")
    results <- lapply(seq_len(n.chains), function(chain) {
      if (!quiet && n.chains > 1L) message("chain ", chain, " of ", n.chains)
      run_chain(chain, job, chain_inits[[chain]], progress)
    })
  } else {
    if (is.null(cluster)) {
      setup_started <- proc.time()[["elapsed"]]
      cores <- parallel::detectCores()
      finished <- FALSE
      workers <- integer(0)
      cluster <- parallel::makePSOCKcluster(min(n.chains, if (is.na(cores)) 1L else cores))
      on.exit(stop_own_cluster(cluster, workers, finished), add = TRUE)
      workers <- unlist(parallel::clusterCall(cluster, Sys.getpid))
      prepare_workers(cluster)
      setup <- proc.time()[["elapsed"]] - setup_started
    } else if (inherits(cluster, "cluster")) {
      prepare_workers(cluster)
    } else {
      stop("'cluster' must be NULL, FALSE, \"future\" or a cluster from the parallel package.",
           call. = FALSE)
    }
    results <- tryCatch(
      run_on_cluster(cluster, n.chains, job, chain_inits, quiet),
      error = function(e) {
        stop("a worker failed: ", conditionMessage(e), call. = FALSE)
      })
    finished <- TRUE
  }
  collect_chains(results, job, tags, seed, setup, started, quiet)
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

# Independent, reproducible streams: R's L'Ecuyer-CMRG generator is the
# MRG32k3a of JAGS's lecuyer module, and nextRNGStream() jumps 2^127 steps
# as RngStream does, so consecutive streams never overlap. The caller's
# generator is left as it was.
chain_streams <- function(seed, n.chains) {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) old_seed <- get(".Random.seed", envir = globalenv())
  old_kind <- RNGkind()
  on.exit({
    RNGkind(old_kind[1], old_kind[2], old_kind[3])
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = globalenv())
    } else {
      rm(".Random.seed", envir = globalenv())
    }
  }, add = TRUE)
  set.seed(seed, kind = "L'Ecuyer-CMRG")
  stream <- get(".Random.seed", envir = globalenv())
  lapply(seq_len(n.chains), function(chain) {
    if (chain > 1L) stream <<- parallel::nextRNGStream(stream)
    list(.RNG.name = "lecuyer::RngStream", .RNG.state = stream[2:7])
  })
}

# One list of initial values per chain, with the chain's stream unless the
# user chose a generator.
merge_inits <- function(inits, n.chains, streams) {
  user <- if (is.null(inits)) {
    rep(list(list()), n.chains)
  } else if (is.function(inits)) {
    lapply(seq_len(n.chains), function(chain) {
      if ("chain" %in% names(formals(inits))) inits(chain = chain) else inits()
    })
  } else if (is.list(inits) && length(inits) > 0L && all(vapply(inits, is.list, TRUE)) &&
             is.null(names(inits))) {
    if (length(inits) != n.chains) {
      stop("'inits' holds ", length(inits), " lists for ", n.chains, " chains.",
           call. = FALSE)
    }
    inits
  } else if (is.list(inits)) {
    rep(list(inits), n.chains)
  } else {
    stop("'inits' must be NULL, a list, a list of lists or a function.", call. = FALSE)
  }
  lapply(seq_len(n.chains), function(chain) {
    values <- user[[chain]]
    if (!is.list(values) || (length(values) > 0L && is.null(names(values)))) {
      stop("the initial values of chain ", chain, " are not a named list.", call. = FALSE)
    }
    if (any(startsWith(as.character(names(values)), ".RNG."))) values else c(values, streams[[chain]])
  })
}

load_runner_modules <- function() {
  load_quenmark_module()
  rjags::load.module("lecuyer", quiet = TRUE)
}

# A worker that is told to stop while it runs a chain would finish the chain
# first; after an error or an interrupt its process is ended instead.
stop_own_cluster <- function(cluster, workers, finished) {
  parallel::stopCluster(cluster)
  if (!finished && length(workers) > 0L) tools::pskill(workers)
  invisible(NULL)
}

# Workers see the caller's libraries first, since the package may live in a
# library that only the caller knows of.
prepare_workers <- function(cluster) {
  parallel::clusterCall(cluster, .libPaths, .libPaths())
  parallel::clusterCall(cluster, loadNamespace, "Quenmark")
  invisible(NULL)
}

# Compiles one chain, runs it and returns what it recorded; an error comes
# back as its message, so that the caller can name the chain.
run_chain <- function(chain, job, inits, progress, all_inits = NULL) {
  if (is.null(inits)) inits <- all_inits[[chain]]
  warnings <- character(0)
  keep_warning <- function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
  clock <- function() proc.time()[["elapsed"]]
  result <- tryCatch(withCallingHandlers({
    load_runner_modules()
    t0 <- clock()
    model <- compile_text(job$text, job$data, inits, job$n.adapt)
    t1 <- clock()
    if (job$n.burnin > 0L) {
      stats::update(model, job$n.burnin, progress.bar = progress)
    }
    t2 <- clock()
    start <- model$iter() + job$thin
    records <- rjags::jags.samples(model, c(job$monitor, job$readouts), n.iter = job$n.iter,
                                   thin = job$thin, progress.bar = progress)
    t3 <- clock()
    list(draws = chain_draws(records[setdiff(names(records), job$readouts)], start, job$thin),
         readouts = lapply(records[intersect(job$readouts, names(records))], unclass),
         samplers = if (chain == 1L) rjags::list.samplers(model),
         gates = if (chain == 1L) gate_declarations(model),
         timings = c(compile_adapt = t1 - t0, burnin = t2 - t1, sampling = t3 - t2))
  }, warning = keep_warning), error = function(e) list(error = conditionMessage(e)))
  result$warnings <- warnings
  result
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
  columns <- lapply(records, function(x) coda::as.mcmc.list(x)[[1]])
  coda::mcmc(do.call(cbind, lapply(columns, unclass_mcmc)), start = start, thin = thin)
}

unclass_mcmc <- function(x) {
  values <- unclass(x)
  attr(values, "mcpar") <- NULL
  values
}

collect_chains <- function(results, job, tags, seed, setup, started, quiet) {
  for (chain in seq_along(results)) {
    for (w in unique(results[[chain]]$warnings)) warning("chain ", chain, ": ", w, call. = FALSE)
  }
  failed <- which(!vapply(results, function(r) is.null(r$error), TRUE))
  if (length(failed) > 0L) {
    stop(paste0("chain ", failed, ": ", vapply(results[failed], `[[`, "", "error"),
                collapse = "\n"), call. = FALSE)
  }
  draws <- lapply(results, `[[`, "draws")
  samples <- if (!is.null(draws[[1]])) coda::mcmc.list(draws)
  readouts <- NULL
  samplers <- results[[1]]$samplers
  if (!is.null(tags)) readouts <- label_samplers(gather_readouts(results, tags), samplers)
  declarations <- declarations_report(job$text, job$data, samplers, quiet, results[[1]]$gates)
  per_chain <- do.call(rbind, lapply(results, `[[`, "timings"))
  rownames(per_chain) <- paste("chain", seq_along(results))
  timings <- list(chains = per_chain,
                  workers_setup = setup,
                  total = proc.time()[["elapsed"]] - started)
  structure(list(samples = samples, readouts = readouts, samplers = samplers,
                 declarations = declarations, timings = timings, seed = seed),
            class = "qm_jags")
}

# Each readout carries the name of the sampler that updated its node.
label_samplers <- function(readouts, samplers) {
  owner <- stats::setNames(rep(names(samplers), lengths(samplers)), unlist(samplers))
  for (element in names(readouts)) {
    attr(readouts[[element]], "sampler") <- if (element %in% names(owner)) owner[[element]]
  }
  readouts
}

# The readout arrays (iteration, chain, value) of every element, named by
# the element.
gather_readouts <- function(results, tags) {
  out <- lapply(seq_len(nrow(tags)), function(i) {
    per_chain <- lapply(results, function(r) r$readouts[[tags$monitor[i]]])
    if (any(vapply(per_chain, is.null, TRUE)) ||
        any(vapply(per_chain, function(x) dim(x)[1] == 1L, TRUE))) {
      stop("no finite readout for '", tags$element[i], "': the module's finite sampler ",
           "did not take it (is it a dcat or dbern node?).", call. = FALSE)
    }
    pieces <- lapply(per_chain, split_records)
    first <- pieces[[1]]$probability
    probability <- array(NA_real_, c(dim(first)[1], length(pieces), dim(first)[3]),
                         dimnames = list(iteration = NULL, chain = NULL,
                                         value = dimnames(first)$value))
    for (chain in seq_along(pieces)) probability[, chain, ] <- pieces[[chain]]$probability
    attr(probability, "drawn") <- do.call(cbind, lapply(pieces, `[[`, "drawn"))
    probability
  })
  stats::setNames(out, tags$element)
}

# Tags for every unobserved element of each readout node. The elements are
# found by compiling the model once, with the data and the first chain's
# initial values, without running it.
readout_tags <- function(text, data, inits, nodes) {
  probe <- tryCatch(
    compile_text(text, data, inits, 0L),
    error = function(e) stop("chain 1: ", conditionMessage(e), call. = FALSE))
  state <- probe$state()[[1]]
  taken <- as.numeric(regmatches(text, gregexpr("(?<=Quenmark_finite_)[0-9]+", text,
                                                perl = TRUE))[[1]])
  elements <- unlist(lapply(nodes, function(node) {
    value <- state[[node]]
    if (is.null(value)) {
      stop("readout node '", node, "' is not an unobserved stochastic node of the model.",
           call. = FALSE)
    }
    names <- element_names(node, value)
    names[!is.na(as.vector(value))]
  }))
  first <- if (length(taken) > 0L) max(taken) + 1 else 1
  digits <- format(first + seq_along(elements) - 1, scientific = FALSE, trim = TRUE)
  data.frame(element = elements, tag = paste0("Quenmark_finite_", digits),
             monitor = paste0("Quenmark_finite_readout_", digits), stringsAsFactors = FALSE)
}

# Element names in coda's style, in JAGS's (column-major) order.
element_names <- function(node, value) {
  d <- dim(value)
  if (is.null(d)) {
    if (length(value) == 1L) return(node)
    d <- length(value)
  }
  index <- as.matrix(expand.grid(lapply(d, seq_len)))
  paste0(node, "[", apply(index, 1L, paste, collapse = ","), "]")
}
