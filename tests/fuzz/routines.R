# Valid calls of every registered .Call routine, as the package's R functions
# make them, with random but valid values. The fuzzer starts from these and
# perturbs them. Each template returns the named argument list.

# A numeric vector of a length that is sometimes long enough for guarded
# memory (see pool.R), with now and then a special value.
some_length <- function() sample(c(0L, 1L, 2L, 3L, 5L, 17L, 40L, 100L, 1000L), 1L)
some_values <- function(n = some_length(), scale = 10) {
  x <- stats::rnorm(n) * scale
  if (n > 0L && stats::runif(1) < 0.3) x[sample.int(n, 1L)] <- sample(special_doubles, 1L)
  x
}
some_probabilities <- function(n = some_length(), log_p = FALSE) {
  p <- stats::runif(n)
  if (log_p) log(p) else p
}
flag <- function() stats::runif(1) < 0.5
positive <- function() stats::rexp(1) + sample(c(1e-8, 0.01, 1, 100), 1L)
an_order <- function() sample(c(1, 2, 3, 4, 1L, 2L), 1L)
a_count <- function() sample(list(0L, 1L, 5L, 100L, 1, 7.9, 1000), 1L)[[1]]
either_type <- function(x) if (flag()) as.integer(x) else as.double(x)

lkj_u <- function(K) {
  m <- K * (K - 1) / 2
  if (flag()) return(stats::runif(m))
  draws <- sample(c(0L, 1L, 3L, 17L, 50L), 1L)
  matrix(stats::runif(draws * m), draws, m)
}
lkj_alpha_of <- function(K) {
  column <- unlist(lapply(seq_len(K - 1), seq_len))
  stats::rexp(1) + 0.05 - 1 + (K - column + 1) / 2
}

moment_parameters <- function() {
  list(location = stats::rnorm(1), tau = positive(), order = an_order())
}
invmoment_parameters <- function() c(moment_parameters(), list(df = positive()))
tails <- function() list(lower.tail = flag(), log.p = flag())

routine_templates <- list(
  Quenmark_lkj_cholesky_from_u = function() {
    K <- sample(1:8, 1L)
    list(u = lkj_u(K), K = either_type(K))
  },
  Quenmark_lkj_cholesky_from_u_ordered = function() {
    K <- sample(1:8, 1L)
    list(u = lkj_u(K), K = either_type(K), position = either_type(sample.int(K)))
  },
  Quenmark_lkj_log_prior_u = function() {
    K <- sample(1:8, 1L)
    list(u = lkj_u(K), alpha = lkj_alpha_of(K))
  },
  Quenmark_moment_d = function() {
    c(list(x = some_values()), moment_parameters(), list(log = flag()))
  },
  Quenmark_moment_p = function() {
    c(list(q = some_values()), moment_parameters(), tails())
  },
  Quenmark_moment_q = function() {
    t <- tails()
    c(list(p = some_probabilities(log_p = t$log.p)), moment_parameters(), t)
  },
  Quenmark_moment_r = function() c(list(n = a_count()), moment_parameters()),
  Quenmark_invmoment_d = function() {
    c(list(x = some_values()), invmoment_parameters(), list(log = flag()))
  },
  Quenmark_invmoment_p = function() {
    c(list(q = some_values()), invmoment_parameters(), tails())
  },
  Quenmark_invmoment_q = function() {
    t <- tails()
    c(list(p = some_probabilities(log_p = t$log.p)), invmoment_parameters(), t)
  },
  Quenmark_invmoment_r = function() c(list(n = a_count()), invmoment_parameters()),
  Quenmark_nonlocal_log_interval_mass = function() {
    n <- some_length()
    lower <- some_values(n)
    invmoment <- flag()
    p <- if (invmoment) invmoment_parameters() else c(moment_parameters(), list(df = NA_real_))
    c(list(lower = lower, upper = lower + stats::rexp(n)), p, list(invmoment = invmoment))
  },
  Quenmark_nonlocal_truncated_quantile = function() {
    ends <- sort(sample(c(-Inf, Inf, stats::rnorm(2) * 3), 2L))
    invmoment <- flag()
    p <- if (invmoment) invmoment_parameters() else c(moment_parameters(), list(df = NA_real_))
    c(list(p = some_probabilities(), lower = ends[1], upper = ends[2]), p,
      list(invmoment = invmoment))
  },
  Quenmark_invgamma_d = function() {
    list(x = abs(some_values()), shape = positive(), scale = positive(), log = flag())
  },
  Quenmark_invgamma_p = function() {
    c(list(q = abs(some_values()), shape = positive(), scale = positive()), tails())
  },
  Quenmark_invgamma_q = function() {
    t <- tails()
    c(list(p = some_probabilities(log_p = t$log.p), shape = positive(), scale = positive()), t)
  },
  Quenmark_invgamma_r = function() list(n = a_count(), shape = positive(), scale = positive()),
  Quenmark_structured_cholesky = function() {
    K <- sample(1:12, 1L)
    draws <- sample(c(1L, 2L, 17L, 300L), 1L)
    list(rho = stats::runif(draws, -0.05, 0.95),
         coordinates = cumsum(sample(1:3, K, replace = TRUE)), equicorrelation = flag())
  },
  Quenmark_draw_fingerprint = function() {
    values <- some_values()
    list(values = switch(sample.int(3L, 1L), values, as.integer(round(values)), values > 0))
  },
  Quenmark_native_range_environment = function() list(),
  Quenmark_decimal_read = function() {
    values <- some_values()
    list(text = sprintf(sample(c("%.17g", "%g", "%a", "%.3f"), 1L), values))
  },
  Quenmark_prepare_finite_readout = function() list(),
  # Only ever a query: setting the OpenMP thread count of the fuzzing process
  # would change its state for later calls. See restrict_arguments().
  Quenmark_jags_threads = function() {
    list(libraries = sample(list("libgomp.so.1", c("libquenmark-fuzz-absent.so", "libgomp.so.1"),
                                 character(0)), 1L)[[1]],
         threads = NA_integer_)
  })

# The priors' routines with every numeric argument recycled take the same
# arguments; each parameter is then now and then a vector of its own length.
recycled_parameter <- function(name, n) {
  switch(name,
    location = stats::rnorm(n),
    order = as.double(sample(1:4, n, replace = TRUE)),
    stats::rexp(n) + 0.01)
}
recycle <- function(args) {
  for (name in intersect(names(args), c("location", "tau", "order", "df", "shape", "scale"))) {
    if (flag()) {
      n <- sample(c(0L, 2L, 3L, 17L, 40L, length(args[[1]])), 1L)
      args[[name]] <- recycled_parameter(name, n)
    }
  }
  # A number of draws that is a vector stands for its length, as in rnorm.
  if (names(args)[1] == "n" && stats::runif(1) < 0.3) {
    args[["n"]] <- stats::runif(sample(c(0L, 2L, 17L, 40L), 1L))
  }
  args
}
for (prior in c("moment", "invmoment", "invgamma")) {
  for (kind in c("d", "p", "q", "r")) {
    local({
      scalar <- routine_templates[[sprintf("Quenmark_%s_%s", prior, kind)]]
      routine_templates[[sprintf("Quenmark_%s_%s_recycled", prior, kind)]] <<-
        function() recycle(scalar())
    })
  }
}

# Routines whose output grows with an argument: the number of doubles they
# would allocate for these arguments. Counts are legitimately honoured (n
# draws for n = 1e9 is 8 GB, and takes long), so the fuzzer does not ask for
# more than allocation_budget doubles; every other hostile value still
# reaches them. (scripts/sanitize.sh also caps any one allocation at 2 GB.)
allocation_budget <- 2e7

as_count <- function(x) {
  if (!is.atomic(x) && !is.list(x)) return(0)
  if (length(x) != 1L) return(0)
  value <- tryCatch(suppressWarnings(as.double(as.integer(x[[1]]))), error = function(e) NA)
  if (length(value) != 1L || is.na(value)) 0 else max(value, 0)
}
# The row count of a two-extent integer "dim", read as C code that trusts it
# would read it (NA and negative counts as unsigned numbers).
draws_in <- function(u) {
  d <- attr(u, "dim", exact = TRUE)
  if (!is.integer(d) || length(d) != 2L) return(1)
  rows <- if (is.na(d[1])) 2^31 else as.double(d[1])
  if (rows < 0) rows + 2^32 else rows
}
allocation_of <- function(name, args) {
  switch(name,
    Quenmark_moment_r = , Quenmark_invmoment_r = , Quenmark_invgamma_r = as_count(args[[1]]),
    # A vector of another length than 1 stands for its length.
    Quenmark_moment_r_recycled = , Quenmark_invmoment_r_recycled = ,
    Quenmark_invgamma_r_recycled =
      if (length(args[[1]]) != 1L) length(args[[1]]) else as_count(args[[1]]),
    Quenmark_structured_cholesky =
      if (all(vapply(args[1:2], typeof, "") %in% c("integer", "double"))) {
        as.double(length(args[[1]])) * as.double(length(args[[2]]))^2
      } else 0,
    Quenmark_lkj_cholesky_from_u = , Quenmark_lkj_cholesky_from_u_ordered =
      draws_in(args[[1]]) * as_count(args[[2]])^2 + as_count(args[[2]])^2,
    Quenmark_lkj_log_prior_u = draws_in(args[[1]]),
    0)
}

# Arguments that must stay harmless whatever the fuzzer draws. jags_threads
# sets the thread count of an OpenMP run time already loaded in the process
# when 'threads' is one positive integer; such a value is replaced by NA, a
# query. Every refused value (wrong type, length, NA, zero, negative) is
# kept. Library names are left to the fuzzer: they are only looked up among
# the libraries already loaded (dlopen with RTLD_NOLOAD), never loaded.
restrict_arguments <- function(name, args) {
  if (name == "Quenmark_jags_threads" && length(args) == 2L) {
    threads <- args[[2]]
    if (typeof(threads) == "integer" && length(threads) == 1L &&
        !is.na(.subset(threads, 1L)) && .subset(threads, 1L) > 0L) {
      args[2] <- list(NA_integer_)
    }
  }
  args
}
