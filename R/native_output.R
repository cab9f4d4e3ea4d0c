# What native code prints while a chain runs. JAGS's maths library prints
# its warnings ("full precision may not have been achieved in 'qbeta'")
# straight to the process's standard output, past R: in a worker they land
# in its outfile or are lost, in this process they reach the console with
# no chain named. Around each step of a chain the process's standard output
# and error are sent to a file; its lines travel back with the chain's
# result and the caller raises them as warnings that name the chains.

# Lines printed during the current guarded step, gathered by diverted().
printed_output <- new.env(parent = emptyenv())
printed_output$lines <- character(0)

# The value of body(), with what native code prints meanwhile added to
# printed_output$lines. R's own output and messages are held and given out
# after the descriptors are back, so that they are shown as before. Where
# nothing can be diverted (another diversion is running, or the platform
# has no descriptors to divert), body() runs as it is; where the file
# cannot be made (the session's temporary folder was removed and cannot be
# made again, or cannot be written to), it runs as it is with a warning,
# since the chain itself can still run.
diverted <- function(body, folder = session_temp_folder()) {
  path <- tempfile("Quenmark-printed-", tmpdir = folder)
  started <- tryCatch(.Call(Quenmark_divert_output, TRUE, path), error = function(e) e)
  if (inherits(started, "error")) {
    # Named by the folder, not the file, so that the steps of a chain
    # give one warning.
    warning("what native code prints goes to the process's output, not diverted: ",
            "no file can be made in '", folder, "' (",
            sub("[.]$", "", sub(".*: ", "", conditionMessage(started))), ")", call. = FALSE)
    return(body())
  }
  if (!isTRUE(started)) return(body())
  held <- character(0)
  messages <- list()
  output <- textConnection("held", "w", local = TRUE)
  sink(output)
  sinks <- sink.number()
  on.exit({
    while (sink.number() >= sinks) sink()
    close(output)
    .Call(Quenmark_divert_output, FALSE, path)
    printed_output$lines <- c(printed_output$lines, read_printed(path))
    unlink(path)
    if (length(held) > 0L) cat(held, sep = "\n")
    for (m in messages) message(m)
  })
  withCallingHandlers(body(), message = function(m) {
    messages[[length(messages) + 1L]] <<- m
    invokeRestart("muffleMessage")
  })
}

# The session's temporary folder; one that was removed under a long session
# (by a cleaner of /tmp, say) or can no longer be written to is made anew.
session_temp_folder <- function() {
  tryCatch(suppressWarnings(tempdir(check = TRUE)), error = function(e) tempdir())
}

read_printed <- function(path) {
  if (!file.exists(path) || isTRUE(file.size(path) == 0)) return(character(0))
  lines <- tryCatch(readLines(path, warn = FALSE), error = function(e) character(0))
  lines <- trimws(gsub("[\r\t]", " ", lines), "right")
  lines[nzchar(trimws(lines))]
}

# Each distinct line once, with the number of times it was printed, in the
# order of first appearance.
count_lines <- function(lines) {
  if (length(lines) == 0L) return(NULL)
  distinct <- unique(lines)
  stats::setNames(tabulate(match(lines, distinct), length(distinct)), distinct)
}

# Two such counts as one.
add_counts <- function(a, b) {
  both <- c(a, b)
  if (length(both) == 0L) return(NULL)
  summed <- rowsum(as.numeric(both), names(both), reorder = FALSE)
  stats::setNames(as.integer(summed[, 1]), rownames(summed))
}
