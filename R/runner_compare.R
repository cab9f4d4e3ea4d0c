#' Compare models: DIC, PSIS-LOO and WAIC of qm_jags fits
#'
#' `qm_dic()` runs the fit's chains on, together in one JAGS model in this
#' process, from where they stopped, and reads the mean deviance and the
#' penalty pD from JAGS's own `dic` module ([rjags::dic.samples()], with
#' Plummer's pD, which needs two chains or more). DIC is their sum.
#'
#' PSIS-LOO and WAIC need the log density of each observation at every
#' draw. Name the observed node with `loglik = "y"` in [qm_jags()]: for each
#' relation `y[...] ~ dfoo(...)` of the model the runner then records
#' `logdensity.foo(y[...], ...)`, JAGS's own log density, and keeps it in
#' `fit$loglik`, an array (iteration, chain, observation). A relation that
#' is truncated (`T()`) or censored is refused: its log density would leave
#' out the normalising constant. For a multivariate relation the record is
#' the joint density of the vector. `loo::loo()`, `loo::waic()` and
#' `loo::loo_compare()` then take the fits as they are.
#'
#' @param fit,x a result of [qm_jags()].
#' @param n.iter iterations per chain of the run that measures the deviance.
#' @param ... for `loo()` and `waic()`, passed to [loo::loo()] and
#'   [loo::waic()]; for `loo_compare()`, further fits.
#' @param r_eff relative efficiencies for [loo::loo()]; by default from the
#'   draws ([loo::relative_eff()]).
#' @return `qm_dic()`: an object of class "qm_dic", a list of `deviance`
#'   (the mean deviance), `pD` and `DIC`. `loo()`, `waic()` and
#'   `loo_compare()`: the loo package's objects.
#' @examples
#' \donttest{
#' y <- c(1.2, 0.4, 0.9, 1.6, 0.8)
#' fit <- qm_jags("model { mu ~ dnorm(0, 0.01)
#'                         for (i in 1:5) { y[i] ~ dnorm(mu, 1) } }",
#'                data = list(y = y), monitor = "mu", loglik = "y",
#'                n.chains = 2, n.adapt = 100, n.burnin = 100, n.iter = 500,
#'                cluster = FALSE, seed = 1, quiet = TRUE)
#' qm_dic(fit, n.iter = 500)
#' if (requireNamespace("loo", quietly = TRUE)) loo::loo(fit)
#' }
#' @export
qm_dic <- function(fit, n.iter = 1000) {
  if (!inherits(fit, "qm_jags")) stop("'fit' must be a result of qm_jags().", call. = FALSE)
  n.iter <- whole_number(n.iter, "n.iter", 1)
  if (length(fit$state) < 2L) {
    stop("DIC's penalty pD needs two chains or more.", call. = FALSE)
  }
  job <- fit$job
  load_runner_modules(job$modules)
  rjags::load.module("dic", quiet = TRUE)
  connection <- textConnection(job$text)
  on.exit(close(connection))
  model <- rjags::jags.model(connection, data = job$data, inits = fit$state,
                             n.chains = length(fit$state), n.adapt = job$n.adapt, quiet = TRUE)
  measured <- rjags::dic.samples(model, n.iter = n.iter, type = "pD", progress.bar = "none")
  deviance <- sum(measured$deviance)
  pD <- sum(measured$penalty)
  structure(list(deviance = deviance, pD = pD, DIC = deviance + pD, n.iter = n.iter),
            class = "qm_dic")
}

#' @export
print.qm_dic <- function(x, ...) {
  cat(sprintf("Mean deviance: %.2f\npenalty (pD): %.2f\nDIC:          %.2f\n",
              x$deviance, x$pD, x$DIC))
  invisible(x)
}

#' @rdname qm_dic
#' @exportS3Method loo::loo
loo.qm_jags <- function(x, ..., r_eff = NULL) {
  ll <- pointwise_loglik(x)
  if (is.null(r_eff)) r_eff <- loo::relative_eff(exp(ll), cores = 1)
  loo::loo(ll, ..., r_eff = r_eff)
}

#' @rdname qm_dic
#' @exportS3Method loo::waic
waic.qm_jags <- function(x, ...) {
  loo::waic(pointwise_loglik(x), ...)
}

#' @rdname qm_dic
#' @exportS3Method loo::loo_compare
loo_compare.qm_jags <- function(x, ...) {
  fits <- list(x, ...)
  labels <- vapply(as.list(substitute(list(x, ...)))[-1], function(e) deparse(e)[1], "")
  if (!all(vapply(fits, inherits, TRUE, "qm_jags"))) {
    stop("loo_compare() of qm_jags fits takes only qm_jags fits.", call. = FALSE)
  }
  loo::loo_compare(stats::setNames(lapply(fits, loo.qm_jags), make.unique(labels)))
}

pointwise_loglik <- function(fit) {
  if (is.null(fit$loglik)) {
    stop("the fit recorded no pointwise log density: name the observed node with ",
         "qm_jags(..., loglik = \"y\").", call. = FALSE)
  }
  fit$loglik
}

# Adds, after each relation `node[...] ~ dfoo(...)` of the model, a node
# holding JAGS's log density of that relation at the current draw.
loglik_nodes <- function(text, data, node) {
  if (!is.character(node) || length(node) != 1L || is.na(node) ||
      !grepl("^[A-Za-z][A-Za-z0-9._]*$", node)) {
    stop("'loglik' must name one observed node of the model.", call. = FALSE)
  }
  if (is.null(data[[node]])) {
    stop("'loglik' names '", node, "', which is not in the data: name an observed node.",
         call. = FALSE)
  }
  # Comments and the data block are blanked, not removed, so that positions
  # stay those of the text.
  searchable <- read_model(text)$code
  pattern <- paste0("(?<![A-Za-z0-9._])", gsub(".", "\\.", node, fixed = TRUE),
                    "[[:space:]]*(\\[[^]]*\\])?[[:space:]]*~[[:space:]]*",
                    "(d[A-Za-z0-9_.]+)[[:space:]]*\\(")
  found <- gregexpr(pattern, searchable, perl = TRUE)[[1]]
  if (found[1] < 0) {
    stop("'loglik': the model has no relation '", node, " ~ ...'.", call. = FALSE)
  }
  monitor <- "Quenmark_loglik"
  starts <- attr(found, "capture.start")
  lengths <- attr(found, "capture.length")
  out <- text
  for (k in rev(seq_along(found))) {
    open <- found[k] + attr(found, "match.length")[k] - 1L
    close <- matching_paren(searchable, open)
    index <- substr(text, starts[k, 1], starts[k, 1] + lengths[k, 1] - 1L)
    dist <- substr(text, starts[k, 2], starts[k, 2] + lengths[k, 2] - 1L)
    rest <- substr(searchable, close + 1L, close + 40L)
    if (grepl("^[[:space:]]*[TI][[:space:]]*\\(", rest)) {
      stop("'loglik': the relation for ", node, " is truncated or censored, and ",
           "logdensity.", sub("^d", "", dist), "() would leave out its normalising constant.",
           call. = FALSE)
    }
    args <- substr(text, open + 1L, close - 1L)
    line <- paste0("\n  ", monitor, scalar_index(index), " <- logdensity.", sub("^d", "", dist),
                   "(", node, index, ", ", args, ")\n")
    out <- paste0(substr(out, 1L, close), line, substr(out, close + 1L, nchar(out)))
  }
  list(text = out, recording = list(monitor = monitor, node = node,
                                    observed = !is.na(data[[node]]), shape = dim(data[[node]])))
}

matching_paren <- function(text, open) {
  chars <- strsplit(substr(text, open, nchar(text)), "")[[1]]
  depth <- cumsum((chars == "(") - (chars == ")"))
  at <- which(depth == 0L)[1]
  if (is.na(at)) stop("'loglik': unbalanced parentheses in the model.", call. = FALSE)
  open + at - 1L
}

# A vector relation y[i, 1:3] has one density, stored at [i].
scalar_index <- function(index) {
  if (!nzchar(index)) return("")
  parts <- strsplit(substr(index, 2L, nchar(index) - 1L), ",", fixed = TRUE)[[1]]
  parts <- trimws(parts[!grepl(":", parts, fixed = TRUE)])
  if (length(parts) == 0L) "" else paste0("[", paste(parts, collapse = ","), "]")
}

# The recorded log densities of all chains as an array (iteration, chain,
# observation), without the elements that are not observed.
gather_loglik <- function(results, recording) {
  if (is.null(recording)) return(NULL)
  per_chain <- lapply(results, function(r) {
    x <- r$loglik
    d <- dim(x)
    matrix(unclass(x), nrow = prod(d[seq_len(length(d) - 2L)]))
  })
  first <- results[[1]]$loglik
  d <- dim(first)
  head <- d[seq_len(length(d) - 2L)]
  names <- element_names(recording$node, array(0, head))
  out <- array(NA_real_, c(ncol(per_chain[[1]]), length(per_chain), nrow(per_chain[[1]])),
               dimnames = list(iteration = NULL, chain = NULL, observation = names))
  for (chain in seq_along(per_chain)) out[, chain, ] <- t(per_chain[[chain]])
  keep <- apply(!is.na(out), 3L, all)
  if (length(recording$observed) == dim(out)[3]) {
    keep <- keep & as.vector(recording$observed)
  }
  out[, , keep, drop = FALSE]
}
