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
      stop("no finite readout for '", tags$element[i], "': ",
           readout_reason(results[[1]]$gates, tags$tag[i]), call. = FALSE)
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
  code <- read_model(text)$code
  taken <- as.numeric(regmatches(code, gregexpr("(?<=Quenmark_finite_)[0-9]+", code,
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
