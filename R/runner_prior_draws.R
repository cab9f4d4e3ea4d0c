# The model text from which inits = "dispersed" draws its starting values.
#
# An inverse gamma prior as vague as dqm_invgamma(0.001, 0.001) puts about
# half of its mass above the largest double, so half of its draws cannot be
# represented and the module refuses them. A starting value needs only to
# lie in the support, spread out and then pulled towards JAGS's default
# start, so the draws come from the prior truncated at 1e300 (which keeps
# almost 300 orders of magnitude of it).
drawable_prior_text <- function(text) {
  code <- blank_comments(text)
  calls <- gregexpr("\\bdqm_invgamma[[:space:]]*\\(", code, perl = TRUE)[[1]]
  if (calls[1] < 0) return(text)
  ends <- vapply(seq_along(calls), function(i) {
    matching_paren(code, calls[i] + attr(calls, "match.length")[i] - 1L)
  }, 0L)
  # Bounds the model sets itself stay.
  bounded <- vapply(ends, function(end) {
    grepl("^[[:space:]]*[TI][[:space:]]*\\(", substring(code, end + 1L))
  }, TRUE)
  for (end in rev(ends[!bounded])) {
    text <- paste0(substr(text, 1L, end), " T(, 1e300)", substring(text, end + 1L))
  }
  text
}

# The nodes of the model whose prior a JAGS error names ("... in
# distribution dqm_invgamma"), as "'s2', 'tau[1]'", or "" when it names none.
nodes_of_failed_prior <- function(message, text) {
  distribution <- regmatches(message, regexpr("(?<=in distribution )[A-Za-z0-9_.]+", message,
                                              perl = TRUE))
  if (length(distribution) == 0L) return("")
  relations <- stochastic_relations(text)
  nodes <- unique(paste0(relations$node, relations$index)[relations$dist == distribution])
  if (length(nodes) == 0L) "" else paste0("'", nodes, "'", collapse = ", ")
}
