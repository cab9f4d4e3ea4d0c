# The wording of what the chains report, told to the user once per fit.

# Each chain runs as a model of one chain, which JAGS calls chain 1; the
# runner labels every message with the chains it came from instead.
without_chain_number <- function(text) {
  trimws(gsub(" in chain 1\\b", "", text))
}

# JAGS's errors as the chains met them, each with what the user can do
# about it where JAGS's own words do not say.
explained_errors <- function(errors, text) {
  errors <- without_chain_number(errors)
  vapply(errors, function(error) {
    node <- regmatches(error, regexec("Error in node ([^\n]+)\nNode inconsistent with parents",
                                      error))[[1]]
    if (length(node) < 2L) return(error)
    relations <- stochastic_relations(text)
    variable <- sub("\\[.*$", "", node[2])
    marker <- relations$dist[relations$node == variable]
    if (!any(marker %in% c("dqm_gate", "dqm_block"))) return(error)
    paste0(error, "\n(", node[2], " is a ", marker[marker %in% c("dqm_gate", "dqm_block")][1],
           " marker: a marker's data value must be 0)")
  }, "", USE.NAMES = FALSE)
}

# Chains the user gave the same generator and seed (or state) draw the same
# numbers: from the same start they are one chain run several times, which
# R-hat cannot see.
warn_shared_streams <- function(chain_inits) {
  streams <- lapply(chain_inits, function(values) {
    rng <- values[intersect(c(".RNG.name", ".RNG.seed", ".RNG.state"), names(values))]
    if (is.null(rng$.RNG.seed) && is.null(rng$.RNG.state)) NULL else rng
  })
  given <- which(!vapply(streams, is.null, TRUE))
  key <- vapply(streams[given], function(rng) paste(deparse(rng), collapse = ""), "")
  for (same in split(given, factor(key, unique(key)))) {
    if (length(same) < 2L) next
    warning(chains_label(same), " are given the same ",
            paste(intersect(c(".RNG.name", ".RNG.seed", ".RNG.state"),
                            names(chain_inits[[same[1]]])), collapse = " and "),
            ": they draw the same random numbers, and from the same start they are copies ",
            "of one chain. Give each chain its own .RNG.seed, or leave the generator to the ",
            "runner.", call. = FALSE)
  }
  invisible(NULL)
}
