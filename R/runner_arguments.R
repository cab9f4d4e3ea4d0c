# Checks of the runner's arguments.

check_data <- function(data) {
  if (is.data.frame(data)) data <- as.list(data)
  if (!is.list(data) || (length(data) > 0L && is.null(names(data)))) {
    stop("'data' must be a named list.", call. = FALSE)
  }
  data
}

check_records <- function(monitor, readout, loglik) {
  if (!is.character(monitor) || anyNA(monitor)) {
    stop("'monitor' must be a character vector of variable names.", call. = FALSE)
  }
  if (length(monitor) == 0L && length(readout) == 0L && length(loglik) == 0L) {
    stop("nothing to record: give 'monitor', 'readout' or 'loglik'.", call. = FALSE)
  }
  if (!is.null(readout) && (!is.character(readout) || anyNA(readout) ||
                            !all(grepl("^[A-Za-z][A-Za-z0-9._]*$", readout)))) {
    stop("'readout' must name nodes of the model.", call. = FALSE)
  }
  invisible(NULL)
}

# NULL draws a seed from R's generator. set.seed() takes an R integer, and
# warns before it fails on more.
check_seed <- function(seed) {
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
      abs(seed) > .Machine$integer.max) {
    stop("'seed' must be NULL or one number of at most ", .Machine$integer.max,
         " in size (.Machine$integer.max).", call. = FALSE)
  }
  seed
}

# rjags takes iteration counts, and reports a chain's iteration, as R
# integers: no count, and no chain's length, can go past the largest one.
whole_number <- function(x, name, low) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < low || x != trunc(x)) {
    stop("'", name, "' must be a whole number of at least ", low, ".", call. = FALSE)
  }
  if (x > .Machine$integer.max) {
    stop("'", name, "' must be at most ", .Machine$integer.max,
         " (.Machine$integer.max, the largest count rjags takes).", call. = FALSE)
  }
  as.integer(x)
}

# A chain's iterations counted from its compilation, adaptation included.
check_chain_length <- function(so_far, more, what) {
  if (as.numeric(so_far) + sum(as.numeric(more)) > .Machine$integer.max) {
    stop(what, " would take a chain past ", .Machine$integer.max,
         " iterations (.Machine$integer.max), the most rjags can count.", call. = FALSE)
  }
  invisible(NULL)
}

# The modules a chain loads: those given, or those loaded in this session;
# with the deviance monitored, JAGS's dic module, which defines it.
runner_modules <- function(modules, monitor) {
  if (is.null(modules)) modules <- setdiff(rjags::list.modules(), c("basemod", "bugs"))
  if (!is.character(modules) || anyNA(modules)) {
    stop("'modules' must be NULL or a character vector of JAGS module names.", call. = FALSE)
  }
  if ("deviance" %in% monitor) modules <- c(modules, "dic")
  unique(modules)
}
