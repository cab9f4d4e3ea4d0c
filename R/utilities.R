#' Fingerprint of a set of draws
#'
#' Six numbers that stand for a vector of draws: its length, the number of
#' missing values, and the sums \eqn{\sum x_k}{sum(x[k])},
#' \eqn{\sum k x_k}{sum(k x[k])}, \eqn{\sum |x_k|}{sum(|x[k]|)} and
#' \eqn{\sum |k x_k|}{sum(|k x[k]|)} over the non-missing values
#' (k is the 1-based position). The summation order is fixed, so equal
#' inputs give bit-identical fingerprints on any machine.
#'
#' @param values a logical, integer or double vector.
#' @return A double vector of length 6.
#' @examples
#' draw_fingerprint(c(1, 2, 3))    # 3 0 6 14 6 14
#' draw_fingerprint(c(-1, NA, 2))  # 3 1 1 5 3 7
#' @export
draw_fingerprint <- function(values) {
  .Call(Quenmark_draw_fingerprint, values)
}

#' Read decimal numbers independently of the locale
#'
#' Converts strings to doubles with "." as the decimal point whatever the
#' numeric locale of the process is. A string that is not entirely a number
#' (leading white space is allowed, trailing characters are not) gives `NA`.
#'
#' @param text a character vector.
#' @return A double vector of the same length, without attributes.
#' @examples
#' decimal_read(c("1.5", " 2", "3 ", "1e400", "0x10"))   # 1.5 2 NA Inf 16
#' @export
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
#' @return The maximum thread count before the call, or `NA` when no usable
#'   run time was found.
#' @examples
#' jags_threads()   # the current maximum, or NA without an OpenMP run time
#' @export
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
