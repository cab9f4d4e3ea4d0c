#' Exact conditional probabilities of tagged discrete nodes
#'
#' JAGS samples a discrete node with finite support (`dcat`, `dbern`) by
#' computing its full conditional distribution at every support value and
#' then drawing from it. The module's finite sampler, "Quenmark::Finite",
#' does the same and also keeps that distribution, so that it can be averaged
#' over iterations: a Rao-Blackwellised estimate of, for example, an
#' inclusion probability, whose Monte Carlo error is lower than that of the
#' indicator's average and which stays informative where the indicator is
#' almost always 0.
#'
#' A model marks a node `k` for read-out with a logical node named
#' `Quenmark_finite_` followed by digits (see [qm_finite_tag]):
#' ```
#' Quenmark_finite_1 <- qm_finite_tag(k)
#' Quenmark_finite_2 <- qm_finite_witness_tag(gamma[2], sigma)
#' ```
#' The second form also records, beside every readout, the value of a
#' continuous scalar stochastic node (the witness) at the start of that
#' update. A tag adds nothing to the model (its value is 0), and nothing may
#' depend on it. All tags of one target must name the same witness, or none;
#' otherwise the target is left to JAGS's own samplers.
#'
#' The module must be loaded with [load_quenmark_module()] before the model
#' is compiled: that also puts the module's finite sampler right before
#' JAGS's own "base::Finite", the only place where it works. Readouts are
#' recorded only after adaptation, which the call ends if needed.
#'
#' Through rjags directly, the readout of tag `Quenmark_finite_<d>` is the
#' trace monitor `Quenmark_finite_readout_<d>`: each retained iteration
#' holds, per chain, the K probabilities, their K logarithms, the value
#' drawn, the lowest support value and, with a witness, the witness value;
#' or the single value -1 when no finite sampler of the module owns the
#' target.
#'
#' @param model a model compiled by [rjags::jags.model()].
#' @param tags the digits of the tags to read, as numbers or strings (leading
#'   zeros count: "01" is `Quenmark_finite_01`); by default every
#'   `Quenmark_finite_<digits>` variable of the model.
#' @param n.iter number of iterations to run.
#' @param thin thinning interval: every `thin`-th iteration is recorded.
#' @return A list with one element per tag, named by the tag variable, each a
#'   list of
#'   \item{probability}{array (iteration, chain, value) of the conditional
#'     probabilities of the target's support values, which name the third
#'     dimension;}
#'   \item{log_probability}{the same on the log scale, exact also where the
#'     probability underflows;}
#'   \item{drawn}{matrix (iteration, chain) of the values drawn;}
#'   \item{witness}{matrix (iteration, chain) of the witness values, or
#'     `NULL` for a tag without a witness.}
#'
#'   An error names any tag whose target the module's finite sampler does not
#'   own, with the reason (see [qm_finite_tag] for what qualifies); the model
#'   has then been updated all the same. When the module is not loaded, the
#'   error says so and the model is not updated.
#' @examples
#' load_quenmark_module()
#' model <- rjags::jags.model(textConnection("
#' model {
#'   k ~ dcat(p)
#'   for (i in 1:5) { y[i] ~ dnorm(mu[k], 1) }
#'   Quenmark_finite_1 <- qm_finite_tag(k)
#' }"), data = list(p = c(0.5, 0.3, 0.2), mu = c(-1, 0, 2),
#'                  y = c(0.1, -0.4, 0.3, 1.2, -0.2)),
#' n.chains = 2, quiet = TRUE)
#' readout <- finite_readout(model, n.iter = 500)
#' # Rao-Blackwellised posterior probabilities of k = 1, 2, 3
#' apply(readout$Quenmark_finite_1$probability, 3, mean)
#' @export
finite_readout <- function(model, tags, n.iter, thin = 1) {
  if (!inherits(model, "jags")) {
    stop("'model' must be a model compiled by rjags::jags.model().", call. = FALSE)
  }
  available <- finite_tag_digits(model)
  if (missing(tags)) {
    tags <- available
    if (length(tags) == 0L) {
      stop("the model has no tag variables 'Quenmark_finite_<digits>'.", call. = FALSE)
    }
  }
  tags <- tag_digits(tags)
  unknown <- setdiff(tags, available)
  if (length(unknown) > 0L) {
    stop("the model has no tag variable ", paste0("'Quenmark_finite_", unknown, "'",
                                                   collapse = ", "), ".", call. = FALSE)
  }
  if (!is.numeric(n.iter) || length(n.iter) != 1L || !is.finite(n.iter) || n.iter < 1 ||
      n.iter != trunc(n.iter)) {
    stop("'n.iter' must be a whole number of at least 1.", call. = FALSE)
  }
  if (!is.numeric(thin) || length(thin) != 1L || !is.finite(thin) || thin < 1 ||
      thin != trunc(thin) || thin > n.iter) {
    stop("'thin' must be a whole number from 1 to 'n.iter'.", call. = FALSE)
  }

  # Without the module JAGS knows no readout monitor, and rjags would only
  # report the names as unknown.
  if (!quenmark_module_loaded()) {
    stop("the module 'Quenmark' is not loaded: load it with load_quenmark_module().",
         call. = FALSE)
  }

  monitors <- paste0("Quenmark_finite_readout_", tags)
  samples <- request_readouts(model, monitors, n.iter, thin)
  not_tags <- tags[!monitors %in% names(samples)]
  if (length(not_tags) > 0L) {
    stop(paste0("'Quenmark_finite_", not_tags, "'", collapse = ", "),
         " must be a single node defined by qm_finite_tag() or qm_finite_witness_tag().",
         call. = FALSE)
  }
  unowned <- tags[vapply(monitors, function(m) dim(samples[[m]])[1] == 1L, TRUE)]
  if (length(unowned) > 0L) {
    stop(paste(unowned_reasons(model, unowned), collapse = "\n"), call. = FALSE)
  }
  readouts <- lapply(monitors, function(m) split_records(unclass(samples[[m]])))
  stats::setNames(readouts, paste0("Quenmark_finite_", tags))
}

# The readout monitors' values. rjags warns about each monitor that JAGS
# declines (a variable of the right name that is not a single tag node) and
# stops when it declines them all; such readouts are simply absent here.
request_readouts <- function(model, monitors, n.iter, thin) {
  declined <- function(w) {
    if (grepl("Failed to set trace monitor for Quenmark_finite_readout_",
              conditionMessage(w), fixed = TRUE)) {
      invokeRestart("muffleWarning")
    }
  }
  tryCatch(
    withCallingHandlers(
      rjags::jags.samples(model, monitors, n.iter = n.iter, thin = thin,
                          progress.bar = "none"),
      warning = declined),
    error = function(e) {
      if (grepl("No valid monitors set", conditionMessage(e), fixed = TRUE)) list() else stop(e)
    })
}

# The digits of the model's tag variables, as written.
finite_tag_digits <- function(model) {
  names <- grep("^Quenmark_finite_[0-9]+$", stats::variable.names(model), value = TRUE)
  sub("^Quenmark_finite_", "", names)
}

tag_digits <- function(tags) {
  if (is.numeric(tags)) {
    if (any(!is.finite(tags) | tags < 0 | tags != trunc(tags))) {
      stop("'tags' must hold the digits of 'Quenmark_finite_<digits>' variables.",
           call. = FALSE)
    }
    tags <- format(tags, scientific = FALSE, trim = TRUE)
  }
  if (!is.character(tags) || length(tags) == 0L || anyNA(tags) ||
      !all(grepl("^[0-9]+$", tags))) {
    stop("'tags' must hold the digits of 'Quenmark_finite_<digits>' variables.", call. = FALSE)
  }
  unique(tags)
}

# One monitor's records, dim (D, iteration, chain), into named pieces. A
# record holds K probabilities, K log probabilities, the value drawn, the
# lowest support value and, when D is odd, the witness.
split_records <- function(records) {
  D <- dim(records)[1]
  has_witness <- D %% 2L == 1L
  K <- (D - 2L - has_witness) %/% 2L
  values <- records[2L * K + 2L, 1L, 1L] + seq_len(K) - 1L
  by_value <- function(rows) {
    out <- aperm(records[rows, , , drop = FALSE], c(2L, 3L, 1L))
    dimnames(out) <- list(iteration = NULL, chain = NULL, value = format(values, trim = TRUE))
    out
  }
  pick <- function(row) {
    out <- records[row, , , drop = TRUE]
    matrix(out, nrow = dim(records)[2], dimnames = list(iteration = NULL, chain = NULL))
  }
  list(probability = by_value(seq_len(K)),
       log_probability = by_value(K + seq_len(K)),
       drawn = pick(2L * K + 1L),
       witness = if (has_witness) pick(D) else NULL)
}
