# Processes of this user whose environment holds a token: PSOCK workers and
# the workers a future plan starts inherit the environment of the process
# that starts them.
processes_with <- function(token) {
  pids <- suppressWarnings(as.integer(basename(Sys.glob("/proc/[0-9]*"))))
  pids <- setdiff(pids[!is.na(pids)], Sys.getpid())
  holds <- vapply(pids, function(pid) {
    # Warnings are muffled, not caught: a caught one would leave the half
    # opened connection behind.
    environ <- tryCatch(suppressWarnings(readBin(file.path("/proc", pid, "environ"),
                                                 "raw", 1e6)),
                        error = function(e) raw(0))
    length(environ) > 0L && grepl(token, rawToChar(environ[environ != as.raw(0)]), fixed = TRUE)
  }, TRUE)
  pids[holds]
}
