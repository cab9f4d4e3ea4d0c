# Shared by the LKJ tests: an independent, slow reference construction.

# The correlation matrix of partial correlations z = 2u - 1 in the package's
# row-by-row layout, built the slow way: L[r, c] = z * (remaining row length).
corr_from_u <- function(u, K) {
  L <- diag(0, K)
  L[1, 1] <- 1
  t <- 0
  for (r in seq_len(K)[-1]) {
    rest <- 1
    for (c in seq_len(r - 1)) {
      t <- t + 1
      z <- 2 * u[t] - 1
      L[r, c] <- z * sqrt(rest)
      rest <- rest * (1 - z^2)
    }
    L[r, r] <- sqrt(rest)
  }
  L %*% t(L)
}

# An object whose "dim" disagrees with its length cannot be made with dim<-,
# but unserialize() of damaged data makes one; so can other packages' C code.
with_lying_dim <- function(values, dim, object = matrix(values, 1)) {
  text <- rawToChar(serialize(object, NULL, ascii = TRUE))
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  # The dim attribute is written as an integer vector of length 2 after the
  # tag "dim": replace its two values.
  at <- which(lines == "dim")
  stopifnot(length(at) == 1L, lines[at + 2L] == "2")
  lines[at + 3L:4L] <- ifelse(is.na(dim), "NA", as.character(dim))
  unserialize(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")))
}
