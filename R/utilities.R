#' Fingerprint of a set of draws
#'
#' Six numbers that stand for a vector of draws: its length, the number of
#' missing values, and four sums (plain, position-weighted, and the absolute
#' values of both) over the non-missing values. The summation order is fixed,
#' so equal inputs give bit-identical fingerprints on any machine.
#'
#' @param values a logical, integer or double vector.
#' @return a double vector of length 6.
draw_fingerprint <- function(values) {
  .Call(Quenmark_draw_fingerprint, values)
}

#' Read decimal numbers independently of the locale
#'
#' Converts strings with "." as the decimal point whatever the process locale
#' is. Strings that are not entirely a number give `NA`.
#'
#' @param text a character vector.
#' @return a double vector of the same length.
decimal_read <- function(text) {
  .Call(Quenmark_decimal_read, text)
}

#' Thread count of an OpenMP run time loaded in the process
#'
#' Reads, and optionally sets, the maximum thread count of an OpenMP run time
#' that some library in this process has already loaded. No library is loaded
#' by this call. JAGS 4.3 itself runs its chains serially, so the setting
#' matters only for engines and libraries that open parallel regions.
#'
#' @param threads `NA` to query only, or a positive whole number to set.
#' @param libraries names of already-loaded libraries to search, in order.
#' @return the maximum thread count before the call, or `NA` when no usable
#'   run time was found.
jags_threads <- function(threads = NA_integer_, libraries = "libgomp.so.1") {
  # Whole numbers within the integer range become integers; anything else is
  # passed on as it is, for the routine to refuse.
  if (is.numeric(threads) && length(threads) == 1L && !is.na(threads) &&
      threads == trunc(threads) && abs(threads) <= .Machine$integer.max) {
    threads <- as.integer(threads)
  } else if (length(threads) == 1L && is.na(threads)) {
    threads <- NA_integer_
  }
  .Call(Quenmark_jags_threads, libraries, threads)
}
