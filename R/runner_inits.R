# Dispersed starting values: each chain starts from its own draw from the
# prior, pulled towards JAGS's default start where the prior is very wide.
#
# The prior draw comes from the model compiled without the observed data
# (markers, whose values the model needs, and censoring indicators stay),
# after a few sweeps of JAGS's own samplers from the default start. A prior
# that is wide, dnorm(0, 1e-6) say, would put a chain thousands of units
# away and a dgamma(0.001, 0.001) precision a hundred orders of magnitude
# off; there the draw is moved towards the default start until it lies
# within `spread` of it (on the log scale, within a factor `ratio`, for a
# positive quantity). Vector nodes (a Dirichlet, a Wishart) are moved as a
# whole, along the straight line to the default, which keeps them inside
# their support.
dispersed_inits <- function(text, data, n.chains, seed, sweeps = 20L, spread = 10,
                            ratio = 100) {
  fail <- function(e) {
    stop("inits = \"dispersed\": no draw from the prior: ", conditionMessage(e), call. = FALSE)
  }
  relations <- stochastic_relations(text)
  kept <- c("dqm_gate", "dqm_block", "dinterval")
  observed <- setdiff(unique(relations$node[!relations$dist %in% kept]),
                      unique(relations$node[relations$dist %in% kept]))
  defaults <- tryCatch(
    compile_text(text, data, list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
                 0L)$state()[[1]],
    error = fail)
  whole <- relations$vector |
    (relations$index == "" & vapply(relations$node, function(n) length(defaults[[n]]) > 1L, TRUE))
  vector_nodes <- unique(relations$node[whole])
  prior_data <- data[setdiff(names(data), observed)]
  lapply(seq_len(n.chains), function(chain) {
    rng <- list(.RNG.name = "base::Mersenne-Twister",
                .RNG.seed = as.integer((seed * 7919 + chain) %% .Machine$integer.max))
    prior <- tryCatch(compile_text(text, prior_data, rng, sweeps)$state()[[1]], error = fail)
    values <- lapply(names(defaults), function(name) {
      pull_in(prior[[name]], defaults[[name]], name %in% vector_nodes, spread, ratio)
    })
    stats::setNames(values, names(defaults))
  })
}

# The node name, the distribution and whether the left side is a vector,
# of every stochastic relation of the model.
stochastic_relations <- function(text) {
  code <- blank_comments(text)
  pattern <- "([A-Za-z][A-Za-z0-9._]*)[[:space:]]*(\\[[^]]*\\])?[[:space:]]*~[[:space:]]*([A-Za-z][A-Za-z0-9_.:]*)"
  found <- regmatches(code, gregexpr(pattern, code, perl = TRUE))[[1]]
  parts <- regmatches(found, regexec(pattern, found, perl = TRUE))
  data.frame(node = vapply(parts, `[`, "", 2L),
             dist = vapply(parts, `[`, "", 4L),
             index = vapply(parts, `[`, "", 3L),
             vector = vapply(parts, function(p) grepl(":", p[3], fixed = TRUE), TRUE),
             stringsAsFactors = FALSE)
}

pull_in <- function(draw, start, whole, spread, ratio) {
  if (is.null(draw) || length(draw) != length(start)) return(start)
  out <- start
  free <- !is.na(start) & !is.na(draw)
  x <- draw[free]
  t <- start[free]
  if (length(x) == 0L) return(out)
  integers <- all(x == round(x)) && all(t == round(t))
  if (whole) {
    far <- max(abs(x - t))
    moved <- if (far > spread) t + (x - t) * spread / far else x
  } else {
    positive <- x > 0 & t > 0
    moved <- x
    on_log <- positive & abs(log(x) - log(t)) > log(ratio)
    moved[on_log] <- exp(log(t[on_log]) + sign(log(x[on_log]) - log(t[on_log])) * log(ratio))
    on_line <- !positive & abs(x - t) > spread
    moved[on_line] <- t[on_line] + sign(x[on_line] - t[on_line]) * spread
  }
  if (integers) moved <- round(moved)
  out[free] <- moved
  out
}
