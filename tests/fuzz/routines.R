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
a_count <- function() {
  if (stats::runif(1) < 0.1) return(either_type(near_limit(count_limits)))
  sample(list(0L, 1L, 5L, 100L, 1, 7.9, 1000), 1L)[[1]]
}
# One small gated model per process, compiled on first use.
fuzz_models <- new.env(parent = emptyenv())
gated_model_pointer <- function() {
  if (is.null(fuzz_models$gated)) {
    text <- "model { g ~ dbern(0.5)\n b ~ dnorm(0, 1)\n z ~ dqm_gate(b, g)\n y ~ dnorm(b * g, 1) }"
    fuzz_models$gated <- rjags::jags.model(textConnection(text), data = list(y = 0.3, z = 0),
                                           n.adapt = 0, quiet = TRUE)
  }
  fuzz_models$gated$ptr()
}
# And one small model with a declared block: a normal part and a precision.
blocked_model_pointer <- function() {
  if (is.null(fuzz_models$blocked)) {
    text <- paste("model { a ~ dnorm(0, 1)\n s ~ dgamma(1, 1)\n za ~ dqm_block(a, 1)",
                  "zs ~ dqm_block(s, 1)\n y ~ dnorm(a, s) }", sep = "\n ")
    fuzz_models$blocked <- rjags::jags.model(textConnection(text),
                                             data = list(y = 0.3, za = 0, zs = 0),
                                             n.adapt = 0, quiet = TRUE)
  }
  fuzz_models$blocked$ptr()
}

lower_factor <- function(K) {
  L <- matrix(stats::rnorm(K * K), K, K)
  L[upper.tri(L)] <- 0
  diag(L) <- stats::rexp(K) + 0.1
  L
}

# And one with a finite tag beside a marker whose target is an expression.
tagged_model_pointer <- function() {
  if (is.null(fuzz_models$tagged)) {
    text <- paste("model { k ~ dcat(p)\n b ~ dnorm(0, 1)\n z ~ dqm_gate(2 * b, k)",
                  "y ~ dnorm(b * k, 1)\n Quenmark_finite_1 <- qm_finite_tag(k) }", sep = "\n ")
    fuzz_models$tagged <- rjags::jags.model(textConnection(text),
                                            data = list(y = 0.3, z = 0, p = c(0.5, 0.5)),
                                            n.adapt = 0, quiet = TRUE)
  }
  fuzz_models$tagged$ptr()
}

# Beyond R's int range a size stays a double (as.integer would make it NA).
either_type <- function(x) {
  if (flag() && all(abs(x) <= .Machine$integer.max)) as.integer(x) else as.double(x)
}

# LKJ dimensions: mostly small, now and then at a limit (pool.R), where no
# u of K (K - 1) / 2 values fits in memory.
lkj_dimension <- function() {
  if (stats::runif(1) < 0.25) near_limit(dimension_limits) else sample(1:8, 1L)
}
holdable <- function(K) K * (K - 1) / 2 <= long_length
lkj_u <- function(K) {
  m <- K * (K - 1) / 2
  if (!holdable(K)) {
    # u of another length, or no draws at all: a matrix with no rows and m
    # columns, which the routine returns at once.
    if (m <= .Machine$integer.max && flag()) return(matrix(numeric(0), 0L, m))
    return(stats::runif(some_length()))
  }
  if (flag()) return(stats::runif(m))
  # K = 1: any number of draws is an empty matrix, also at the limits.
  draws <- if (m == 0 && stats::runif(1) < 0.3) {
    near_limit(count_limits[count_limits <= .Machine$integer.max])
  } else {
    sample(c(0L, 1L, 3L, 17L, 50L), 1L)
  }
  matrix(stats::runif(draws * m), draws, m)
}
# A permutation up to the largest dimension limit (a few hundred KB).
lkj_position <- function(K) {
  if (K > 2^17) return(either_type(seq_len(some_length())))
  either_type(sample.int(K))
}
lkj_alpha_of <- function(K) {
  if (!holdable(K)) return(stats::rexp(some_length()) + 0.05)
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
    K <- lkj_dimension()
    list(u = lkj_u(K), K = either_type(K))
  },
  Quenmark_lkj_cholesky_from_u_ordered = function() {
    K <- lkj_dimension()
    list(u = lkj_u(K), K = either_type(K), position = lkj_position(K))
  },
  Quenmark_lkj_log_prior_u = function() {
    K <- lkj_dimension()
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
    # Now and then a dimension at the routine's limit of 65535; the factors
    # of such a size are too large to compute, so half of those calls carry
    # a value the routine refuses before it allocates.
    large <- stats::runif(1) < 0.15
    K <- if (large) sample(c(65534L, 65535L, 65536L, 65537L), 1L) else sample(1:12, 1L)
    draws <- sample(c(1L, 2L, 17L, 300L), 1L)
    args <- list(rho = stats::runif(draws, -0.05, 0.95),
                 coordinates = cumsum(sample(1:3, K, replace = TRUE)), equicorrelation = flag())
    if (large && flag()) {
      j <- sample.int(2L, 1L)
      args[[j]] <- insert_at_random(args[[j]], sample(c(NA, NaN, Inf, -Inf), 1L))
    }
    args
  },
  # A lower factor with a positive diagonal, rows of points and a mean
  # shared by the rows or one per row.
  Quenmark_mnorm_chol_d = function() {
    K <- sample(1:6, 1L)
    rows <- sample(c(0L, 1L, 3L, 40L), 1L)
    x <- if (rows == 1L && flag()) some_values(K) else matrix(some_values(rows * K), rows, K)
    list(x = x, mu = if (flag()) stats::rnorm(K) else matrix(stats::rnorm(max(rows, 1L) * K), max(rows, 1L), K),
         L = lower_factor(K), log = flag())
  },
  Quenmark_mnorm_chol_r = function() {
    K <- sample(1:6, 1L)
    list(n = a_count(), mu = stats::rnorm(K), L = lower_factor(K))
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
  # The gate report reads a model rjags compiled; from there the fuzzer also
  # hands it pointers of other kinds.
  Quenmark_gate_declarations = function() {
    list(model_pointer = sample(list(gated_model_pointer(), new("externalptr")), 1L)[[1]])
  },
  Quenmark_block_declarations = function() {
    list(model_pointer = sample(list(blocked_model_pointer(), gated_model_pointer(),
                                     new("externalptr")), 1L)[[1]])
  },
  Quenmark_marker_declarations = function() {
    list(model_pointer = sample(list(blocked_model_pointer(), tagged_model_pointer(),
                                     new("externalptr")), 1L)[[1]])
  },
  Quenmark_finite_declarations = function() {
    list(model_pointer = sample(list(tagged_model_pointer(), gated_model_pointer(),
                                     new("externalptr")), 1L)[[1]])
  },
  # Only ever a query: setting the OpenMP thread count of the fuzzing process
  # would change its state for later calls. See restrict_arguments().
  Quenmark_jags_threads = function() {
    list(libraries = sample(list("libgomp.so.1", c("libquenmark-fuzz-absent.so", "libgomp.so.1"),
                                 character(0)), 1L)[[1]],
         threads = NA_integer_)
  },
  # Only ever a stop, which does nothing while nothing is diverted: a start
  # would send the fuzzing process's own standard error, on which each call
  # is marked, into a file. See restrict_arguments().
  Quenmark_divert_output = function() {
    list(start = FALSE,
         path = sample(list(tempfile("quenmark-fuzz-"), "", file.path(tempdir(), "absent", "x"),
                            character(0)), 1L)[[1]])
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

# Summaries of chains: a list of matrices of one shape, the chains now and
# then too short to split, slowly mixing, tied or not finite.
convergence_chains <- function() {
  iterations <- sample(c(0L, 1L, 3L, 4L, 7L, 50L, 301L), 1L)
  quantities <- sample(c(0L, 1L, 3L, 10L), 1L)
  lapply(seq_len(sample(c(1L, 2L, 4L), 1L)), function(chain) {
    x <- matrix(stats::rnorm(iterations * quantities), iterations, quantities)
    if (length(x) > 0L) {
      kind <- sample.int(4L, 1L)
      if (kind == 2L) x[] <- stats::rpois(length(x), 1)
      if (kind == 3L) x[] <- apply(x, 2L, cumsum)
      if (kind == 4L) x[sample.int(length(x), 1L)] <- sample(special_doubles, 1L)
    }
    x
  })
}
routine_templates$Quenmark_convergence_statistics <- function() {
  list(chains = convergence_chains(), probs = stats::runif(sample(c(0L, 1L, 3L), 1L)))
}

# Routines whose output grows with an argument: the number of doubles they
# would allocate for these arguments. Counts are legitimately honoured (n
# draws for n = 1e9 is 8 GB, and takes long), so the fuzzer does not ask for
# more than allocation_budget doubles. (scripts/sanitize.sh also caps any one
# allocation at 2 GB.) Each routine checks its arguments before it
# allocates, and a call that it refuses allocates nothing, however large the
# sizes it names: such calls are let through, so that the checks themselves
# meet the sizes at their limits. Only refusals that are certain count here;
# where a check is not modelled, the call is taken to pass it.
allocation_budget <- 2e7

numeric_type <- function(x) typeof(x) %in% c("double", "integer")
# Refused by the reader of a numeric scalar.
scalar_refused <- function(x) !numeric_type(x) || length(x) != 1L
# Refused by the reader of a numeric vector.
vector_refused <- function(x) !numeric_type(x)
# The values alone, as the C code reads them: R's arithmetic would refuse a
# lying "dim" or dispatch on a class.
bare <- function(x) {
  attributes(x) <- NULL
  x
}
all_finite <- function(x) all(is.finite(bare(x)))

# The count as the reader of a count takes it (one value, converted to int):
# 0 for a refused argument, which allocates nothing either.
as_count <- function(x) {
  if (!is.atomic(x) && !is.list(x) && !is.expression(x)) return(0)
  if (length(x) != 1L) return(0)
  value <- tryCatch(suppressWarnings(as.double(as.integer(x[[1]]))), error = function(e) NA)
  if (length(value) != 1L || is.na(value)) 0 else max(value, 0)
}
# The recycled generators take a vector of another length than 1 for its
# length, as rnorm does.
draw_count <- function(x) {
  vector_types <- c("logical", "integer", "double", "complex", "character", "raw", "list",
                    "expression")
  if (typeof(x) %in% vector_types && length(x) != 1L) length(x) else as_count(x)
}
# The count is read first; any refused parameter then ends the call.
draws_allocation <- function(count, parameters, refused) {
  if (count == 0 || any(vapply(parameters, refused, NA))) 0 else count
}

# The extents of a two-integer "dim" that the routine accepts: both
# non-negative and their product the length. NULL when u is no matrix, NA
# when the routine refuses its shape.
matrix_extents <- function(u) {
  d <- attr(u, "dim", exact = TRUE)
  if (typeof(d) != "integer" || length(d) != 2L) return(NULL)
  if (anyNA(d) || any(d < 0L) || as.double(d[1]) * d[2] != length(u)) return(NA)
  as.double(d)
}

# K is read as one int, 1 or more; position, when given, must be numeric of
# length K; u must be numeric with K (K - 1) / 2 values per draw. The bound
# on K is not modelled: no u with that many values fits in memory, and a
# matrix of no draws allocates nothing.
lkj_cholesky_allocation <- function(u, K, position) {
  if (length(K) != 1L) return(0)
  k <- as_count(K)
  if (k == 0) return(0)
  if (!is.null(position) && (vector_refused(position) || length(position) != k)) return(0)
  if (vector_refused(u)) return(0)
  m <- k * (k - 1) / 2
  extents <- matrix_extents(u)
  draws <- if (is.null(extents)) {
    if (length(u) != m) return(0)
    1
  } else {
    if (anyNA(extents) || extents[2] != m) return(0)
    extents[1]
  }
  if (draws == 0) return(0)
  # The result, a scratch factor and the reordering's.
  k^2 * (draws + 2)
}

lkj_log_prior_allocation <- function(u, alpha) {
  if (vector_refused(u) || vector_refused(alpha)) return(0)
  alpha <- as.double(bare(alpha))
  if (!all(is.finite(alpha) & alpha > 0)) return(0)
  extents <- matrix_extents(u)
  if (is.null(extents)) return(if (length(u) != length(alpha)) 0 else 1)
  if (anyNA(extents) || extents[2] != length(alpha)) return(0)
  extents[1]
}

# The numeric types, the flag's length and NA, no draws or coordinates, more
# than 65535 coordinates, and a value that is not finite are all refused
# before the n K K result is allocated.
structured_cholesky_allocation <- function(rho, coordinates, equicorrelation) {
  if (vector_refused(rho) || vector_refused(coordinates)) return(0)
  if ((is.null(equicorrelation) || is.atomic(equicorrelation)) &&
      length(equicorrelation) != 1L) return(0)
  if (typeof(equicorrelation) %in% c("logical", "integer", "double") &&
      length(equicorrelation) == 1L && is.na(bare(equicorrelation))) return(0)
  n <- length(rho)
  K <- length(coordinates)
  if (n == 0 || K == 0 || K > 65535) return(0)
  if (!all_finite(rho) || !all_finite(coordinates)) return(0)
  as.double(n) * K * K
}

# One row of 6 statistics and the quantiles per quantity of a list of double
# matrices of one shape with truthful "dim"s (an empty matrix may name up to
# 2^31 - 1 columns), and about 20 doubles of scratch per draw of a quantity.
convergence_statistics_allocation <- function(chains, probs) {
  if (typeof(chains) != "list" || length(chains) == 0L || vector_refused(probs)) return(0)
  shapes <- lapply(chains, function(chain) {
    if (typeof(chain) == "double") matrix_extents(chain) else NULL
  })
  if (any(vapply(shapes, function(e) is.null(e) || anyNA(e), NA))) return(0)
  if (length(unique(shapes)) != 1L) return(0)
  20 * length(chains) * shapes[[1]][1] + shapes[[1]][2] * (6 + length(probs))
}

allocation_of <- function(name, args) {
  switch(name,
    Quenmark_moment_r = , Quenmark_invmoment_r = , Quenmark_invgamma_r =
      draws_allocation(as_count(args[[1]]), args[-1], scalar_refused),
    Quenmark_moment_r_recycled = , Quenmark_invmoment_r_recycled = ,
    Quenmark_invgamma_r_recycled =
      draws_allocation(draw_count(args[[1]]), args[-1], vector_refused),
    Quenmark_structured_cholesky = structured_cholesky_allocation(args[[1]], args[[2]], args[[3]]),
    Quenmark_lkj_cholesky_from_u = lkj_cholesky_allocation(args[[1]], args[[2]], NULL),
    Quenmark_lkj_cholesky_from_u_ordered =
      lkj_cholesky_allocation(args[[1]], args[[2]], args[[3]]),
    Quenmark_lkj_log_prior_u = lkj_log_prior_allocation(args[[1]], args[[2]]),
    Quenmark_convergence_statistics = convergence_statistics_allocation(args[[1]], args[[2]]),
    # n x K draws and as many normal deviates; K is the order of L.
    Quenmark_mnorm_chol_r = 2 * as_count(args[[1]]) * sqrt(max(length(args[[3]]), 1)),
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
  # divert_output starts diverting the process's standard output and error
  # only for a start that is one logical TRUE; such a start becomes a stop.
  # Every refused start (another type, length, NA) is kept.
  if (name == "Quenmark_divert_output" && length(args) == 2L) {
    start <- args[[1]]
    if (typeof(start) == "logical" && length(start) == 1L && isTRUE(.subset(start, 1L))) {
      args[1] <- list(FALSE)
    }
  }
  args
}
