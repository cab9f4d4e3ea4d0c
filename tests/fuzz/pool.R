# The fuzzer's pool of hostile R objects, and the mutations that turn a valid
# argument into a nearly valid one. Base R only; the pool is the same in
# every process (it is built under its own seed).

# R serves vectors of up to 128 bytes from its own pages, inside which
# AddressSanitizer sees no bounds; only longer vectors come from malloc with
# guarded ends. Data whose end a routine might read past is therefore made
# longer than that: 17 doubles or more.
guarded_length <- 40L

# Vectors stay at or below this length, so that no single call needs much
# memory or time.
long_length <- 10000L

# An object carrying an attribute that R's own setters refuse (a "dim" that
# disagrees with the length, names of the wrong length, a class on the wrong
# type): the value goes in under a stand-in name, and the name is changed in
# the ascii serialization, which unserialize() takes as it is.
forge_attribute <- function(x, name, value) {
  stand_in <- "quenmark.fuzz.stand.in"
  # R reads the first attribute of a name: the old one must go.
  attr(x, name) <- NULL
  attr(x, stand_in) <- value
  text <- rawToChar(serialize(x, NULL, ascii = TRUE))
  from <- sprintf("\n%d\n%s\n", nchar(stand_in), stand_in)
  to <- sprintf("\n%d\n%s\n", nchar(name), name)
  stopifnot(grepl(from, text, fixed = TRUE))
  unserialize(charToRaw(sub(from, to, text, fixed = TRUE)))
}

forge_dim <- function(x, dim) forge_attribute(x, "dim", dim)

# Sizes at the edges of what the routines accept or can count, drawn on
# purpose: a size check that is off by one, or a product of sizes formed in
# too narrow a type, shows only there. Dimensions: the largest a routine
# takes (65535) and its neighbours, and the k at which k^2, k (k - 1) or
# k (k - 1) / 2 reaches 2^31 or 2^32 (int and unsigned overflow) or 2^28
# (its doubles then fill 2^31 bytes), with the k just below.
first_reaching <- function(f, limit) {
  low <- 1
  high <- 2^20
  while (high - low > 1) {
    middle <- (low + high) %/% 2
    if (f(middle) >= limit) high <- middle else low <- middle
  }
  high
}
dimension_limits <- local({
  products <- list(function(k) k * k, function(k) k * (k - 1), function(k) k * (k - 1) / 2)
  firsts <- unlist(lapply(products, function(f) {
    vapply(c(2^28, 2^31, 2^32), function(limit) first_reaching(f, limit), 0)
  }))
  sort(unique(c(firsts - 1, firsts, 65534, 65535, 65536)))
})
# Counts (of draws, of rows): the same neighbourhood of 65535, and 2^28,
# 2^29, 2^31 and 2^32 with their neighbours (2^28 doubles are 2^31 bytes).
count_limits <- sort(unique(c(65535, 65536, 65537,
                              rep(2^c(28, 29, 31, 32), each = 3) + c(-1, 0, 1))))
near_limit <- function(sizes = c(dimension_limits, count_limits)) {
  sizes[sample.int(length(sizes), 1L)]
}

# Dims that lie about a vector of length n (or describe it oddly): more or
# fewer cells than n, missing or negative extents, the wrong type, and three
# extents. Row counts stay small enough that a routine trusting them does not
# allocate gigabytes before it reads out of bounds, except for row counts
# near the limits: with no columns they describe an empty vector truthfully,
# and the fuzzer lets them through only where the routine refuses them
# before allocating (allocation_of in routines.R).
lying_dims <- function(n) {
  list(
    c(n + 1L, 1L), c(1L, n + 1L), c(n, 2L), c(2L, n), c(3L, n), c(17L, n),
    c(n * 4L, 3L), c(3L, n * 4L),
    c(100L, 100L), c(1000L, 28L), c(0L, n), c(n, 0L), c(0L, 0L),
    c(NA_integer_, 1L), c(1L, NA_integer_), c(-1L, -n), c(-1L, 3L),
    c(.Machine$integer.max, 3L), c(3L, .Machine$integer.max),
    c(65536L, 0L), c(65535L, n), c(268435455L, 0L), c(268435456L, 0L), c(268435457L, 0L),
    c(268435456L, n), c(.Machine$integer.max, 0L),
    c(2L, 3L, 4L), integer(0), as.double(c(n + 1, 1)), c(n + 0.5, 1), c("2", "3"),
    c(TRUE, TRUE))
}

# Every special double and integer in one place, for vectors that mix them.
special_doubles <- c(NA, NaN, Inf, -Inf, 0, -0, .Machine$double.xmax, -.Machine$double.xmax,
                     .Machine$double.xmin, 4.9406564584124654e-324, -4.9406564584124654e-324,
                     .Machine$double.eps, 1 - .Machine$double.neg.eps, 2^53, 2^53 + 2,
                     2^31, -2^31, 2^32, 1e308, 1e-308, 0.5, 1, -1)
special_integers <- c(NA, .Machine$integer.max, -.Machine$integer.max, 0L, 1L, -1L, 2L,
                      46341L, 46342L, 65535L, 65536L, 65537L, 268435456L)

# The pool: a named list, so that a reproducer can say which object it used.
hostile_pool <- function() {
  old_seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old_seed)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old_seed, envir = globalenv()))
  set.seed(20240917L)
  n <- guarded_length
  half <- rep(0.5, n)

  scalars <- list(
    null = NULL,
    na_logical = NA, na_integer = NA_integer_, na_real = NA_real_,
    na_character = NA_character_, na_complex = NA_complex_,
    nan = NaN, inf = Inf, minus_inf = -Inf, minus_zero = -0,
    double_max = .Machine$double.xmax, minus_double_max = -.Machine$double.xmax,
    double_min = .Machine$double.xmin, denormal_min = 4.9406564584124654e-324,
    epsilon = .Machine$double.eps, below_one = 1 - .Machine$double.neg.eps,
    two_53 = 2^53, two_53_plus = 2^53 + 2, two_31 = 2^31, minus_two_31 = -2^31,
    two_32 = 2^32, big_fraction = 1e15 + 0.5, ten_9 = 1e9,
    zero = 0, one = 1, minus_one = -1, half = 0.5, two_and_a_half = 2.5,
    integer_max = .Machine$integer.max, integer_min = -.Machine$integer.max,
    integer_max_less_one = .Machine$integer.max - 1L,
    integer_zero = 0L, integer_one = 1L, integer_minus_one = -1L, integer_two = 2L,
    integer_three = 3L, integer_46341 = 46341L, integer_65536 = 65536L,
    integer_65537 = 65537L, integer_92682 = 92682L,
    integer_16384 = 16384L, integer_23171 = 23171L, integer_46342 = 46342L,
    integer_65534 = 65534L, integer_65535 = 65535L, double_65535 = 65535,
    integer_two_28_less = 268435455L, integer_two_28 = 268435456L,
    integer_two_28_plus = 268435457L, two_28 = 2^28, two_32_less = 2^32 - 1,
    true = TRUE, false = FALSE)

  empty <- list(
    double_empty = numeric(0), integer_empty = integer(0), logical_empty = logical(0),
    character_empty = character(0), list_empty = list(), complex_empty = complex(0),
    raw_empty = raw(0), factor_empty = factor(character(0)))

  long <- list(
    uniform_long = runif(long_length),
    half_long = rep(0.5, long_length),
    normal_long = rnorm(long_length),
    huge_long = rnorm(long_length) * 1e300,
    specials_long = sample(special_doubles, long_length, replace = TRUE),
    sequence_long = seq_len(long_length),
    integers_long = sample(special_integers, long_length, replace = TRUE),
    na_long = rep(NA_real_, long_length),
    logical_long = sample(c(TRUE, FALSE, NA), long_length, replace = TRUE),
    character_long = format(rnorm(long_length)),
    list_long = as.list(runif(1000)),
    specials_guarded = sample(special_doubles, n, replace = TRUE),
    half_guarded = half,
    uniform_guarded = runif(n),
    integer_guarded = seq_len(n),
    ascending_guarded = cumsum(runif(n)),
    specials_short = special_doubles,
    integers_short = special_integers)

  text <- list(
    empty_string = "", one_string = "1", half_string = "0.5", word = "abc",
    big_string = "1e308", overflow_string = "1e309", underflow_string = "1e-400",
    nan_string = "NaN", inf_string = "-inf", hex_string = "0x1p-1074",
    padded_string = " 1", trailing_string = "1 ", comma_string = "1,5",
    nan_payload_string = "nan(123)", plus_string = "+.5", accented = "\u00e9t\u00e9",
    arabic_digit = "\u0661", long_digits = strrep("9", 100000),
    long_zeros = paste0("0.", strrep("0", 5000), "1"),
    library_name = "libgomp.so.1", missing_library = "libquenmark-fuzz-absent.so",
    strings_with_na = c("1", NA, "2.5", ""))

  lists <- list(
    list_one = list(1), list_null = list(NULL), list_mixed = list(1, "a", NULL),
    list_nested = list(list(list())), list_named = list(u = 0.5, K = 2),
    data_frame = data.frame(x = 1:3, y = c(0.1, 0.2, 0.3)))

  factors <- list(
    factor_letters = factor(c("a", "b")), factor_numbers = factor(c("0.5", "0.25")),
    factor_integers = factor(1:3), factor_na = factor(c("1", NA)),
    factor_one = factor("1"))

  matrices <- list(
    zero_rows = matrix(numeric(0), 0, 3), zero_columns = matrix(numeric(0), 3, 0),
    zero_by_zero = matrix(numeric(0), 0, 0), zero_rows_integer = matrix(integer(0), 0, 1),
    many_rows_no_columns = matrix(numeric(0), 10000, 0),
    small_matrix = matrix(runif(6), 2, 3), half_matrix = matrix(0.5, 20, 3),
    wide_half_matrix = matrix(0.5, 2, 28), column_matrix = matrix(0.5, n, 1),
    array_3d = array(0.5, c(2, 3, 4)), array_1d = array(0.5, n),
    character_matrix = matrix("0.5", 4, 3), logical_matrix = matrix(TRUE, 4, 3),
    complex_matrix = matrix(0.5 + 0i, 4, 3), list_matrix = matrix(as.list(half[1:6]), 2, 3))

  dims <- lying_dims(n)
  lying <- stats::setNames(lapply(dims, function(d) forge_dim(half, d)),
                           paste0("lying_dim_", seq_along(dims)))
  # A few rows more than the data hold, with the column counts of the LKJ
  # routines (K (K - 1) / 2 for K = 2, ..., 8): a read past the end lands
  # just behind the data, where AddressSanitizer watches.
  columns <- c(1L, 3L, 6L, 10L, 15L, 21L, 28L)
  near <- stats::setNames(lapply(columns, function(m) forge_dim(half, c(n %/% m + 1L, m))),
                          paste0("lying_dim_columns_", columns))
  lying <- c(lying, near)
  lying <- c(lying, list(
    lying_dim_integer = forge_dim(seq_len(n), c(n + 1L, 1L)),
    lying_dim_logical = forge_dim(rep(TRUE, n), c(n, 2L)),
    lying_dim_character = forge_dim(rep("0.5", n), c(n, 2L)),
    lying_dim_short = forge_dim(c(0.5, 0.5, 0.5), c(3L, 3L)),
    lying_dim_empty = forge_dim(numeric(0), c(3L, 3L)),
    lying_dim_empty_wide = forge_dim(numeric(0), c(1L, 28L)),
    lying_dim_long = forge_dim(rep(0.5, long_length), c(long_length + 1L, 1L)),
    lying_names = forge_attribute(half, "names", c("a", "b")),
    factor_class_on_double = forge_attribute(half[1:3], "class", "factor"),
    levels_without_class = forge_attribute(1:3, "levels", "a")))

  decorated <- list(
    named_half = c(a = 0.5), classed_half = structure(half, class = "quenmark_fuzz"),
    date = as.Date("2024-01-01"), with_dimnames = matrix(0.5, 2, 3, dimnames = list(NULL, 1:3)),
    with_extra_attribute = structure(half, extra = list(1, 2)), s4_half = asS4(0.5),
    time_series = stats::ts(half))

  others <- list(
    complex_one = 1 + 2i, complex_special = complex(real = NaN, imaginary = Inf),
    complex_long = complex(real = runif(n), imaginary = 0),
    raw_bytes = as.raw(0:255), raw_one = as.raw(1),
    closure = function(x) x, builtin = sum, special = `if`,
    new_environment = new.env(), global_environment = globalenv(),
    empty_environment = emptyenv(), base_environment = baseenv(),
    symbol = quote(quenmark_fuzz_symbol), call = quote(sin(1)), formula = y ~ x,
    expression = expression(1 + 1), pairlist = as.pairlist(list(a = 1, b = 2)))

  c(scalars, empty, long, text, lists, factors, matrices, lying, decorated, others)
}

# The mutations of a valid argument. Each is function(x) returning a nearly
# valid object; x is the valid value.
insert_at_random <- function(x, value) {
  if (length(x) == 0L) return(value)
  x[sample.int(length(x), 1L)] <- value
  x
}

mutations <- list(
  to_integer = function(x) suppressWarnings(as.integer(x)),
  to_double = function(x) suppressWarnings(as.double(x)),
  to_character = function(x) as.character(x),
  to_logical = function(x) as.logical(x),
  to_complex = function(x) suppressWarnings(as.complex(x)),
  to_list = function(x) as.list(x),
  to_factor = function(x) factor(x),
  wrapped_in_list = function(x) list(x),
  emptied = function(x) x[0],
  lengthened = function(x) rep_len(x, long_length),
  one_more = function(x) c(x, x[1]),
  one_fewer = function(x) x[-1],
  doubled = function(x) c(x, x),
  missing_value = function(x) insert_at_random(x, NA),
  special_value = function(x) insert_at_random(x, sample(special_doubles, 1L)),
  negated = function(x) -x,
  plus_one = function(x) x + 1,
  minus_one = function(x) x - 1,
  scaled_huge = function(x) x * 1e308,
  scaled_tiny = function(x) x * 1e-308,
  at_a_limit = function(x) {
    size <- near_limit()
    if (size <= .Machine$integer.max && stats::runif(1) < 0.5) as.integer(size) else size
  },
  as_column = function(x) as.matrix(x),
  transposed = function(x) t(x),
  dims_dropped = function(x) as.vector(x),
  names_added = function(x) stats::setNames(x, seq_along(x)),
  class_added = function(x) structure(x, class = "quenmark_fuzz"),
  lying_dim = function(x) {
    # A vector or matrix whose "dim" no longer matches its data; mostly with
    # the column count kept, so that checks of the columns alone pass.
    n <- length(x)
    d <- dim(x)
    choices <- if (length(d) == 2L) {
      list(d + c(1L, 0L), d + c(2L, 0L), d * c(2L, 1L), c(d[1] + 100L, d[2]),
           d + c(0L, 1L), d * c(1L, 2L), rev(d + 1L), c(0L, d[2]), c(d[1], 0L),
           c(65536L, d[2]), c(268435456L, d[2]))
    } else {
      lying_dims(max(n, 1L))
    }
    forge_dim(x, choices[[sample.int(length(choices), 1L)]])
  })

# Renders an argument as R source that recreates it exactly: deparsed text
# where that reads back identical, otherwise the object's ascii serialization.
# Only data are deparsed: the text is evaluated to check it.
argument_source <- function(x) {
  if (is.null(x) || ((is.atomic(x) || is.list(x)) && !is.pairlist(x))) {
    for (control in list(c("keepNA", "keepInteger", "niceNames", "showAttributes", "digits17"),
                         c("all", "hexNumeric"))) {
      text <- paste(deparse(x, control = control, width.cutoff = 500L), collapse = "\n")
      back <- tryCatch(eval(parse(text = text), baseenv()), error = function(e) e)
      if (identical(back, x)) return(text)
    }
  }
  sprintf("unserialize(charToRaw(%s))",
          deparse(rawToChar(serialize(x, NULL, ascii = TRUE)), width.cutoff = 500L))
}
