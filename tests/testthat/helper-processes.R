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

# Sends signal to the process pid once it has used `busy` more seconds of
# CPU than now, so that it is surely running a chain rather than starting
# one, however loaded the machine is; in the background, as `kill` after a
# sleep would be.
signal_when_busy <- function(pid, signal, busy = 1) {
  if (!file.exists(sprintf("/proc/%d/stat", pid))) {
    return(system(sprintf("(sleep 2; kill -%s %d) >/dev/null 2>&1", signal, pid), wait = FALSE))
  }
  ticks <- function() sprintf("$(awk '{print $14 + $15}' /proc/%d/stat 2>/dev/null || echo 0)", pid)
  script <- sprintf(paste("start=%s; hz=$(getconf CLK_TCK); i=0;",
                          "while [ $(( %s - start )) -lt $(( %s * hz )) ] && [ $i -lt 1200 ];",
                          "do sleep 0.1; i=$((i + 1)); done; kill -%s %d"),
                    ticks(), ticks(), busy, signal, pid)
  system(sprintf("(%s) >/dev/null 2>&1", script), wait = FALSE)
}

# A socket cluster as the runner makes one: on another port when another
# test process holds parallel's port for this session.
socket_cluster <- function(workers) Quenmark:::socket_cluster(workers)
