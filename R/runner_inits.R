# Dispersed starting values: each chain starts from its own draw from the
# prior, pulled towards JAGS's default start where the prior is very wide.
#
# The prior draw comes from the model compiled without the observed data
# (markers, whose values the model needs, and censoring indicators stay),
# the last of a few sweeps of JAGS's own samplers from the default start. A prior
# that is wide, dnorm(0, 1e-6) say, would put a chain thousands of units
# away and a dgamma(0.001, 0.001) precision a hundred orders of magnitude
# off; there the draw is moved towards the default start until it lies
# within `spread` of it (on the log scale, within a factor `ratio`, for a
# positive quantity). Vector nodes (a Dirichlet, a Wishart) are moved as a
# whole, along the straight line to the default, which keeps them inside
# their support.
dispersed_inits <- function(text, data, n.chains, seed, modules = NULL, sweeps = 20L,
                            spread = 10, ratio = 100) {
  # The draws come from the samplers of the fit's modules alone.
  compile <- function(...) {
    if (is.null(modules)) compile_text(...) else with_modules_only(modules, compile_text(...))
  }
  fail <- function(e) {
    nodes <- nodes_of_failed_prior(conditionMessage(e), text)
    stop("inits = \"dispersed\": no draw from the prior",
         if (nzchar(nodes)) paste0(" of ", nodes), ": ", conditionMessage(e), call. = FALSE)
  }
  relations <- stochastic_relations(text)
  kept <- c("dqm_gate", "dqm_block", "dinterval")
  observed <- setdiff(unique(relations$node[!relations$dist %in% kept]),
                      unique(relations$node[relations$dist %in% kept]))
  defaults <- tryCatch(
    compile(text, data, list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
            0L)$state()[[1]],
    error = fail)
  whole <- relations$vector |
    (relations$index == "" & vapply(relations$node, function(n) length(defaults[[n]]) > 1L, TRUE))
  vector_nodes <- unique(relations$node[whole])
  prior_data <- data[setdiff(names(data), observed)]
  priors <- lapply(seq_len(n.chains), function(chain) {
    rng <- list(.RNG.name = "base::Mersenne-Twister",
                .RNG.seed = as.integer((seed * 7919 + chain) %% .Machine$integer.max))
    tryCatch({
      # JAGS updates a node that no data depend on only while it is
      # monitored; it then draws it from its prior. The adaptation is there
      # so that the sweeps do not stop it with a note.
      model <- suppressWarnings(compile(drawable_prior_text(text), prior_data, rng, sweeps))
      # The note that adaptation stops is about this draw, not the user's run.
      records <- hush_console(rjags::jags.samples(model, names(defaults), n.iter = sweeps,
                                                  progress.bar = "none"))
      lapply(records, function(x) {
        d <- dim(x)
        last <- matrix(unclass(x), ncol = d[length(d) - 1L])[, d[length(d) - 1L]]
        if (length(d) > 3L) array(last, d[seq_len(length(d) - 2L)]) else last
      })
    }, error = fail)
  })
  pulled <- lapply(names(defaults), function(name) {
    pull_in(lapply(priors, `[[`, name), defaults[[name]], name %in% vector_nodes, spread, ratio)
  })
  lapply(seq_len(n.chains), function(chain) {
    stats::setNames(lapply(pulled, `[[`, chain), names(defaults))
  })
}

# The node name, the distribution, the index text and whether the left
# side is a vector, of every stochastic relation of the model.
stochastic_relations <- function(text) {
  relations <- Filter(function(r) identical(r[[1]], as.name("~")), read_model(text)$relations)
  lhs <- lapply(relations, `[[`, 2L)
  indexed <- vapply(lhs, function(e) is.call(e) && identical(e[[1]], as.name("[")), TRUE)
  data.frame(node = vapply(lhs, function(e) defined_variable(e), ""),
             dist = vapply(relations, function(r) {
               if (is.call(r[[3]])) as.character(r[[3]][[1]])[1] else NA_character_
             }, ""),
             index = ifelse(indexed, vapply(lhs, function(e) {
               sub("^[^[]*", "", expression_text(e))
             }, ""), ""),
             vector = vapply(seq_along(lhs), function(k) {
               indexed[k] && any(vapply(as.list(lhs[[k]])[-(1:2)], function(i) {
                 is.call(i) && identical(i[[1]], as.name(":"))
               }, TRUE))
             }, TRUE),
             stringsAsFactors = FALSE)
}

# Every chain's draw of one node, moved towards the default start by one
# factor per element (per node for a vector node) that brings the farthest
# chain to `spread` (or `ratio`), so that the chains keep their order and
# their spread relative to each other.
pull_in <- function(draws, start, whole, spread, ratio) {
  ok <- vapply(draws, function(x) !is.null(x) && length(x) == length(start), TRUE)
  if (!all(ok)) return(rep(list(start), length(draws)))
  free <- !is.na(start) & Reduce(`&`, lapply(draws, function(x) !is.na(x)))
  if (!any(free)) return(rep(list(start), length(draws)))
  t <- start[free]
  x <- do.call(rbind, lapply(draws, function(d) d[free]))
  integers <- all(x == round(x)) && all(t == round(t))
  deviation <- sweep(x, 2L, t)
  if (whole) {
    far <- max(abs(deviation))
    moved <- if (far > spread) sweep(deviation * spread / far, 2L, t, `+`) else x
  } else {
    # A draw so far in a prior's left tail that it underflowed to 0 counts
    # as the smallest positive number.
    positive <- apply(x >= 0, 2L, all) & t > 0
    x[, positive] <- pmax(x[, positive], .Machine$double.xmin)
    deviation <- sweep(x, 2L, t)
    far <- apply(abs(deviation), 2L, max)
    factor <- ifelse(far > spread, spread / far, 1)
    moved <- sweep(sweep(deviation, 2L, factor, `*`), 2L, t, `+`)
    if (any(positive)) {
      log_deviation <- sweep(log(x[, positive, drop = FALSE]), 2L, log(t[positive]))
      log_far <- apply(abs(log_deviation), 2L, max)
      log_factor <- ifelse(log_far > log(ratio), log(ratio) / log_far, 1)
      moved[, positive] <- exp(sweep(sweep(log_deviation, 2L, log_factor, `*`), 2L,
                                     log(t[positive]), `+`))
    }
  }
  if (integers) moved <- round(moved)
  lapply(seq_len(nrow(moved)), function(chain) {
    out <- start
    out[free] <- moved[chain, ]
    out
  })
}

# Independent, reproducible streams: R's L'Ecuyer-CMRG generator is the
# MRG32k3a of JAGS's lecuyer module, and nextRNGStream() jumps 2^127 steps
# as RngStream does, so consecutive streams never overlap. The caller's
# generator is left as it was.
chain_streams <- function(seed, n.chains) {
  keeping_user_generator({
    set.seed(seed, kind = "L'Ecuyer-CMRG")
    stream <- get(".Random.seed", envir = globalenv())
    lapply(seq_len(n.chains), function(chain) {
      if (chain > 1L) stream <<- parallel::nextRNGStream(stream)
      list(.RNG.name = "lecuyer::RngStream", .RNG.state = stream[2:7])
    })
  })
}

# Evaluates `expr`, then puts the caller's generator back as it was.
keeping_user_generator <- function(expr) {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) old_seed <- get(".Random.seed", envir = globalenv())
  old_kind <- RNGkind()
  on.exit({
    RNGkind(old_kind[1], old_kind[2], old_kind[3])
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = globalenv())
    } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  }, add = TRUE)
  expr
}

# Calls an inits function under R's generator set from the chain's stream
# (its first substream, which JAGS's chain does not reach), so that what
# the function draws depends on the seed alone.
call_with_chain_generator <- function(f, stream) {
  keeping_user_generator({
    RNGkind("L'Ecuyer-CMRG")
    state <- get(".Random.seed", envir = globalenv())
    state[2:7] <- as.integer(stream$.RNG.state)
    assign(".Random.seed", parallel::nextRNGSubStream(state), envir = globalenv())
    f()
  })
}

# One list of the user's initial values per chain; a function is called
# once per chain, under a generator set from the chain's stream.
merge_inits <- function(inits, n.chains, streams) {
  user <- if (is.null(inits)) {
    rep(list(list()), n.chains)
  } else if (is.function(inits)) {
    lapply(seq_len(n.chains), function(chain) {
      call_with_chain_generator(function() {
        if ("chain" %in% names(formals(inits))) inits(chain = chain) else inits()
      }, streams[[chain]])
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
    values
  })
}
