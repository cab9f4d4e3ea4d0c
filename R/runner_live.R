# The steps of one chain, run in whichever process holds the chain: open
# (compile and adapt), advance (burn in or record), close (report the
# samplers and the state). Between steps the compiled model waits in this
# process, so that a caller can drive a chain piece by piece (and show its
# progress) and extend it later from exactly where it stopped: the
# samplers' adapted tuning is part of the compiled model and of nothing
# that JAGS can dump.

live_chains <- new.env(parent = emptyenv())

# Models of this many fits are kept per process; older ones are dropped and
# an extension of such a fit starts again from the state kept in the fit.
live_fit_limit <- function() {
  limit <- getOption("Quenmark.live_fits", 4L)
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit < 0) 4L else limit
}

# A chain's model is kept with the difference between the iteration of the
# run it belongs to and the model's own count: a model compiled again from
# a fit's kept state counts from its own start, yet its draws continue the
# fit's chain where it stopped.
remember_chain <- function(key, chain, model, offset = 0) {
  fit <- live_chains[[key]]
  if (is.null(fit)) {
    fit <- new.env(parent = emptyenv())
    fit$models <- list()
    assign(key, fit, envir = live_chains)
  }
  fit$models[[as.character(chain)]] <- list(model = model, offset = offset)
  fit$used <- Sys.time()
  keys <- ls(live_chains, all.names = TRUE)
  if (length(keys) > live_fit_limit()) {
    used <- vapply(keys, function(k) as.numeric(live_chains[[k]]$used), 0)
    drop <- utils::head(keys[order(used)], length(keys) - live_fit_limit())
    rm(list = setdiff(drop, key), envir = live_chains)
  }
  invisible(model)
}

forget_chain <- function(key, chain) {
  fit <- live_chains[[key]]
  if (is.null(fit)) return(invisible(NULL))
  fit$models[[as.character(chain)]] <- NULL
  if (length(fit$models) == 0L) rm(list = key, envir = live_chains)
  invisible(NULL)
}

# The chain's model and offset if it is still here, still compiled (a model
# read back from a file has lost its engine) and still at the given
# iteration of its run.
find_chain <- function(key, chain, iter = NULL) {
  if (is.null(key)) return(NULL)
  live <- live_chains[[key]]$models[[as.character(chain)]]
  if (is.null(live)) return(NULL)
  at <- tryCatch(live$model$iter(), error = function(e) NA_real_) + live$offset
  if (is.na(at) || (!is.null(iter) && at != iter)) return(NULL)
  live
}

live_chain <- function(key, chain) {
  live <- find_chain(key, chain)
  if (is.null(live)) stop("the compiled chain is no longer in its process.", call. = FALSE)
  live
}

# The value of body(), or list(error = message); warnings, and the lines
# native code printed (see diverted()), are kept, not shown, so that the
# caller can name the chain they came from. A body that diverts the printed
# output itself, piece by piece, says so with `divert = FALSE`.
guarded <- function(body, divert = TRUE) {
  warnings <- character(0)
  keep_warning <- function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
  outer <- printed_output$lines
  printed_output$lines <- character(0)
  on.exit(printed_output$lines <- outer)
  run <- if (divert) function() diverted(body) else body
  result <- tryCatch(withCallingHandlers(run(), warning = keep_warning),
                     error = function(e) list(error = conditionMessage(e)))
  result$warnings <- warnings
  result$printed <- count_lines(printed_output$lines)
  result
}

clock <- function() proc.time()[["elapsed"]]

load_runner_modules <- function(modules = character(0)) {
  for (module in modules) {
    if (identical(module, "Quenmark")) {
      load_quenmark_module()
    } else {
      tryCatch(rjags::load.module(module, quiet = TRUE), error = function(e) {
        stop("the JAGS module '", module, "' could not be loaded: ",
             trimws(conditionMessage(e)), call. = FALSE)
      })
    }
  }
  load_quenmark_module()
  rjags::load.module("lecuyer", quiet = TRUE)
}

# Evaluates `expr` (a compilation) with only the given modules loaded, so
# that a module this process loaded for something else cannot take a node
# (and change the draws); the others are loaded again afterwards.
with_modules_only <- function(modules, expr) {
  extra <- setdiff(rjags::list.modules(), c("basemod", "bugs", "Quenmark", "lecuyer", modules))
  for (module in extra) rjags::unload.module(module, quiet = TRUE)
  on.exit(for (module in extra) rjags::load.module(module, quiet = TRUE))
  expr
}

# What a chain starts from and where it would rather run, the same request
# whichever way it runs:
#   chain   its number;
#   inits   its initial values (to continue a fit, the state the fit kept);
#   stream  its generator, unless the initial values choose one;
#   from    to continue a fit, the fit's key, and
#   iter    the iteration its chain stopped at: the chain of that fit is
#           taken over if it is still in its process at that iteration,
#           otherwise it is compiled again from `inits`;
#   where   the process id of the worker that holds that chain.
chain_requests <- function(inits, streams = NULL, from = NULL, from_iter = NULL,
                           where = NULL) {
  lapply(seq_along(inits), function(chain) {
    values <- inits[[chain]]
    chooses <- any(startsWith(as.character(names(values)), ".RNG."))
    list(chain = chain, inits = values,
         stream = if (!chooses && !is.null(streams)) streams[[chain]],
         from = from, iter = if (!is.null(from)) from_iter[[chain]],
         where = if (!is.null(where)) where[[chain]] else NA_integer_)
  })
}

# The initial values a chain is compiled with.
request_inits <- function(request) c(request$inits, request$stream)

# Compiles and adapts a chain, or takes over the one it continues, and keeps
# it under `key`; `resumed` says that a chain to continue was compiled again.
chain_open <- function(key, job, request) {
  guarded(function() {
    load_runner_modules(job$modules)
    t0 <- clock()
    chain <- request$chain
    live <- find_chain(request$from, chain, request$iter)
    resumed <- !is.null(request$from) && is.null(live)
    if (!is.null(live)) {
      forget_chain(request$from, chain)
    } else {
      model <- with_modules_only(job$modules, compile_text(job$text, job$data,
                                                           request_inits(request),
                                                           job$n.adapt))
      # rjags ends the adaptation after n.adapt > 0 iterations, but with none
      # it never does: the samplers would adapt on through the burn-in, a
      # history that a chain compiled again from its state cannot repeat.
      if (job$n.adapt == 0L) rjags::adapt(model, 0, end.adaptation = TRUE)
      live <- list(model = model,
                   offset = if (is.null(request$iter)) 0 else request$iter - model$iter())
    }
    check_monitor(live$model, job$monitor)
    remember_chain(key, chain, live$model, live$offset)
    list(seconds = clock() - t0, iter = live$model$iter() + live$offset, pid = Sys.getpid(),
         resumed = resumed)
  })
}

# Runs n.iter iterations, recording the monitors when `record` is TRUE.
chain_advance <- function(key, chain, job, n.iter, record, progress = "none") {
  bar <- shows_bar(progress, n.iter)
  guarded(divert = !bar, function() {
    live <- live_chain(key, chain)
    model <- live$model
    t0 <- clock()
    # JAGS announces the end of adaptation on the console; a quiet run
    # keeps it to itself.
    hush <- if (identical(progress, "none")) hush_console else identity
    records <- if (bar) advance_with_bar(model, job, n.iter, record) else
      hush(advance(model, job, n.iter, record, progress))
    list(records = records, seconds = clock() - t0, iter = model$iter() + live$offset)
  })
}

# n.iter iterations of a compiled chain; the records of the monitors when
# `record` is TRUE, otherwise NULL.
advance <- function(model, job, n.iter, record, progress) {
  if (!record) {
    stats::update(model, n.iter, progress.bar = progress)
    return(NULL)
  }
  rjags::jags.samples(model, c(job$monitor, job$readouts, job$loglik$monitor),
                      n.iter = n.iter, thin = job$thin, progress.bar = progress)
}

# Every chain of a model gets the same samplers, which JAGS chooses from the
# model's graph; listing them takes long on a large model, so the first
# chain of a fit lists them, and an extension keeps the fit's.
chain_close <- function(key, chain, job) {
  guarded(function() {
    live <- live_chain(key, chain)
    model <- live$model
    lists <- chain == 1L && !isTRUE(job$listed)
    out <- list(samplers = if (lists) rjags::list.samplers(model),
                gates = if (lists) gate_declarations(model),
                state = model$state(internal = TRUE)[[1]], iter = model$iter() + live$offset)
    if (!job$keep) forget_chain(key, chain)
    out
  })
}

# rjags draws its progress bar between its own steps, while the printed
# output would be diverted; in its place the steps are taken here, each
# diverted on its own, and the same bar is drawn between them.
shows_bar <- function(progress, n.iter) {
  interactive() && !is.null(progress) && !identical(progress, "none") && n.iter >= 100
}

advance_with_bar <- function(model, job, n.iter, record) {
  step <- if (record) job$thin else 1L
  by <- step * ceiling(n.iter / step / 50)
  start <- model$iter()
  bar <- utils::txtProgressBar(start, start + n.iter, initial = start, style = 3, width = 50,
                               char = "*")
  on.exit(close(bar))
  pieces <- list()
  done <- 0
  while (done < n.iter) {
    n <- min(by, n.iter - done)
    piece <- diverted(function() advance(model, job, n, record, "none"))
    if (record) pieces[[length(pieces) + 1L]] <- piece
    done <- done + n
    utils::setTxtProgressBar(bar, start + done)
  }
  if (record) bind_records(pieces)
}

# Joins the records of successive pieces of one chain along the iteration,
# the second-to-last dimension of each monitor's array.
bind_records <- function(pieces) {
  pieces <- Filter(Negate(is.null), pieces)
  if (length(pieces) == 0L) return(NULL)
  if (length(pieces) == 1L) return(pieces[[1]])
  stats::setNames(lapply(names(pieces[[1]]), function(name) {
    parts <- lapply(pieces, `[[`, name)
    first <- parts[[1]]
    d <- dim(first)
    head <- d[seq_len(length(d) - 2L)]
    flat <- do.call(cbind, lapply(parts, function(x) matrix(unclass(x), nrow = prod(head))))
    out <- array(flat, c(head, ncol(flat), 1L))
    names(dim(out)) <- names(d)
    attributes(out) <- c(attributes(out), attributes(first)[setdiff(names(attributes(first)),
                                                                     c("dim", "dimnames"))])
    out
  }), names(pieces[[1]]))
}

# A whole chain in this process (or as one job of a cluster or a future),
# piece by piece as on a cluster so that the draws are the same.
drive_chain <- function(chain, job, request, progress = "none") {
  opened <- chain_open(job$key, job, request)
  result <- new_chain_result(chain, job, opened)
  if (!is.null(result$error)) return(result)
  for (step in c("burnin", "sampling")) {
    n <- result$todo[[step]]
    if (n > 0L) {
      piece <- chain_advance(job$key, chain, job, n, step == "sampling", progress)
      result <- absorb_piece(result, piece, step)
      if (!is.null(result$error)) return(result)
    }
  }
  absorb_close(result, chain_close(job$key, chain, job))
}

new_chain_result <- function(chain, job, opened) {
  n.sampling <- job$n.iter - job$n.iter %% job$thin
  list(chain = chain, error = opened$error, warnings = opened$warnings,
       printed = opened$printed, pid = opened$pid, resumed = isTRUE(opened$resumed),
       start = if (!is.null(opened$iter)) opened$iter + job$n.burnin + job$thin,
       todo = c(burnin = job$n.burnin, sampling = n.sampling),
       done = c(burnin = 0L, sampling = 0L),
       timings = c(compile_adapt = opened$seconds %||% 0, burnin = 0, sampling = 0),
       pieces = list())
}

absorb_piece <- function(result, piece, step) {
  result$warnings <- c(result$warnings, piece$warnings)
  result$printed <- add_counts(result$printed, piece$printed)
  if (!is.null(piece$error)) {
    result$error <- piece$error
    return(result)
  }
  result$timings[[step]] <- result$timings[[step]] + piece$seconds
  if (step == "sampling") result$pieces <- c(result$pieces, list(piece$records))
  result
}

absorb_close <- function(result, closed) {
  result$warnings <- c(result$warnings, closed$warnings)
  result$printed <- add_counts(result$printed, closed$printed)
  if (!is.null(closed$error)) {
    result$error <- closed$error
    return(result)
  }
  result$records <- bind_records(result$pieces)
  result$pieces <- NULL
  result[c("samplers", "gates", "state", "iter")] <- closed[c("samplers", "gates", "state", "iter")]
  result
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# rjags leaves a connection it is given open; a long session would run out.
compile_text <- function(text, data, inits, n.adapt) {
  connection <- textConnection(text)
  on.exit(close(connection))
  rjags::jags.model(connection, data = data, inits = inits, n.chains = 1,
                    n.adapt = n.adapt, quiet = TRUE)
}
