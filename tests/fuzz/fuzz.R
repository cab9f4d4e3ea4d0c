# Fuzzer of the package's registered .Call routines. Call i of a run is drawn
# from seed and i alone: a routine, then its valid arguments (routines.R),
# then either nothing, one or two arguments replaced by hostile objects or
# mutations (pool.R), every argument hostile, or a wrong argument count.
#
# Calls run in batches, each in a child R process; the child marks every call
# on stderr before making it. A child that dies, hangs or prints a sanitizer
# report points at its last marked call, which is then run alone in a fresh
# process to confirm it; the batch goes on after it. Every finding is printed
# with the R expression that reproduces it and exits the run with status 1.
#
# Meant to run under scripts/sanitize.sh, which builds the sanitized library
# and sets up the sanitizer run time; by hand:
#   Rscript tests/fuzz/fuzz.R --calls 100000 [--seed 1] [--batch 1000]
#       [--call-timeout 60] [--out build/sanitize/fuzz]
#   Rscript tests/fuzz/fuzz.R --replay SEED:INDEX   (one call, here and now)

script_path <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                      value = TRUE)[1]))
fuzz_dir <- dirname(script_path)
source(file.path(fuzz_dir, "pool.R"))
source(file.path(fuzz_dir, "routines.R"))

options(warn = 1)

parse_options <- function(args) {
  options <- list(calls = 5000, seed = 1, batch = 1000, call_timeout = 60,
                  out = file.path("build", "sanitize", "fuzz"), child = NULL, replay = NULL)
  i <- 1L
  while (i <= length(args)) {
    key <- sub("^--", "", args[i])
    key <- gsub("-", "_", key)
    if (!key %in% names(options) || i == length(args)) stop("unknown or incomplete option: ", args[i])
    options[[key]] <- args[i + 1L]
    i <- i + 2L
  }
  for (key in c("calls", "seed", "batch", "call_timeout")) {
    options[[key]] <- as.numeric(options[[key]])
    if (is.na(options[[key]]) || options[[key]] < 0) stop("--", key, " must be a number")
  }
  options
}

# ---------------------------------------------------------------------------
# Calls

case_seed <- function(seed, index) as.integer((seed * 1000003 + index) %% 2147483647)

registered_routines <- function() {
  calls <- getDLLRegisteredRoutines("Quenmark")$.Call
  routines <- lapply(calls, function(r) list(name = r$name, arity = as.integer(r$numParameters)))
  names(routines) <- vapply(routines, `[[`, "", "name")
  # Every registered routine is fuzzed: a new one needs its template. (A
  # template without a routine is left alone, so that older builds can be
  # fuzzed too.)
  missing <- setdiff(names(routines), names(routine_templates))
  if (length(missing)) {
    stop("no fuzz template (tests/fuzz/routines.R) for the registered routine(s) ",
         paste(missing, collapse = ", "))
  }
  routines[order(names(routines))]
}

modes <- c(valid = 0.10, one = 0.55, two = 0.15, hostile = 0.17, arity = 0.03)

# Call `index` of the run with this seed: the routine, its arguments and, for
# the reproducer, where each argument came from.
make_case <- function(seed, index, pool, routines) {
  set.seed(case_seed(seed, index))
  routine <- routines[[sample.int(length(routines), 1L)]]
  for (attempt in 1:50) {
    args <- suppressWarnings(routine_templates[[routine$name]]())
    origins <- rep("valid", length(args))
    mode <- sample(names(modes), 1L, prob = modes)
    if (routine$arity == 0L && mode != "arity") mode <- "valid"
    from_pool <- function() {
      k <- sample.int(length(pool), 1L)
      list(value = pool[[k]], origin = paste0("pool$", names(pool)[k]))
    }
    # Half of the perturbations mutate the valid value. A value with a
    # shape loses it half of those times: a lying "dim" is the one fault
    # that R's own functions never let through. An empty matrix with an
    # extent at a size limit is only given another "dim": R's own functions
    # (factor, t, as.list) would allocate along that extent.
    perturb <- function(j) {
      if (stats::runif(1) < 0.5) {
        extents <- dim(args[[j]])
        shaped <- !is.null(extents) && (stats::runif(1) < 0.5 || any(extents > long_length))
        k <- if (shaped) match("lying_dim", names(mutations)) else sample.int(length(mutations), 1L)
        value <- tryCatch(mutations[[k]](args[[j]]), error = function(e) NULL,
                          warning = function(w) NULL)
        if (!is.null(value)) return(list(value = value, origin = names(mutations)[k]))
      }
      from_pool()
    }
    positions <- switch(mode,
      valid = integer(0), arity = integer(0),
      one = sample.int(length(args), 1L),
      two = sample.int(length(args), min(2L, length(args))),
      hostile = seq_along(args))
    for (j in positions) {
      replacement <- if (mode == "hostile") from_pool() else perturb(j)
      args[j] <- list(replacement$value)
      origins[j] <- replacement$origin
    }
    if (mode == "arity") {
      if (length(args) > 0L && stats::runif(1) < 0.5) {
        args <- args[-length(args)]
        origins <- origins[-length(origins)]
      } else {
        extra <- from_pool()
        args <- c(args, list(extra = extra$value))
        origins <- c(origins, extra$origin)
      }
    }
    args <- restrict_arguments(routine$name, args)
    if (length(args) != routine$arity ||
        allocation_of(routine$name, unname(args)) <= allocation_budget) break
    if (attempt == 50) {
      args <- suppressWarnings(routine_templates[[routine$name]]())
      origins <- rep("valid", length(args))
      mode <- "valid"
    }
  }
  list(seed = seed, index = index, routine = routine$name, mode = mode, args = args,
       origins = origins, torture = stats::runif(1) < 1 / 200)
}

# A call with the wrong number of arguments names the routine as a string:
# R checks the count against the routine table only when it looks the name
# up, not when it is handed the symbol object. A missing PROTECT shows only
# when the collector runs at the wrong moment; gctorture makes it run at
# every allocation, and AddressSanitizer then sees the freed memory of a
# large vector being used.
call_case <- function(case) {
  call <- if (case$mode == "arity") {
    c(list(case$routine), unname(case$args), list(PACKAGE = "Quenmark"))
  } else {
    c(list(get(case$routine, envir = asNamespace("Quenmark"))), unname(case$args))
  }
  if (case$torture) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
  }
  do.call(.Call, call, quote = TRUE)
}

# Runs the call and says how it ended: "value", "error" or "slow". A routine
# that checks for interrupts is stopped by the time limit; one that does not
# is stopped by the parent's timeout.
run_case <- function(case, call_timeout) {
  setTimeLimit(elapsed = call_timeout, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  outcome <- tryCatch({
    suppressWarnings(call_case(case))
    "value"
  }, error = function(e) {
    if (grepl("reached elapsed time limit", conditionMessage(e), fixed = TRUE)) "slow"
    else "error"
  })
  setTimeLimit(elapsed = Inf)
  outcome
}

# One line about an argument: where it came from, its type, length and
# attributes (a forged "dim" shows here, while its source is serialized).
describe <- function(x, origin) {
  attributes <- attributes(x)
  shown <- vapply(names(attributes), function(name) {
    value <- attributes[[name]]
    text <- if (is.atomic(value) && length(value) <= 4L) deparse(value) else
      sprintf("<%s[%d]>", typeof(value), length(value))
    paste(name, "=", paste(text, collapse = ""))
  }, "")
  sprintf("#   %s: %s[%d]%s", origin, typeof(x), length(x),
          if (length(shown)) paste0(", ", paste(shown, collapse = ", ")) else "")
}

reproducer <- function(case) {
  lines <- c(
    sprintf("# Fuzz call %d of seed %g: %s, mode %s%s.", case$index, case$seed, case$routine,
            case$mode, if (case$torture) ", under gctorture" else ""),
    if (length(case$args)) "# Arguments:",
    if (length(case$args)) unlist(Map(describe, case$args, case$origins)),
    sprintf("# Replay: scripts/sanitize.sh --no-build --no-tests --replay %g:%d", case$seed,
            case$index),
    "library(Quenmark)",
    if (case$torture) "gctorture(TRUE)",
    sprintf(".Call(%s%s%s)",
            if (case$mode == "arity") deparse(case$routine) else paste0("Quenmark:::", case$routine),
            paste0(",\n  ", vapply(case$args, argument_source, ""), collapse = ""),
            if (case$mode == "arity") ",\n  PACKAGE = \"Quenmark\"" else ""),
    if (case$torture) "gctorture(FALSE)")
  paste(lines, collapse = "\n")
}

# ---------------------------------------------------------------------------
# Child: runs calls from..to in this process.

run_child <- function(options) {
  range <- as.numeric(strsplit(options$child, ":", fixed = TRUE)[[1]])
  suppressPackageStartupMessages(library(Quenmark))
  # With the module loaded, the finite readout's preparation has the
  # module's samplers to put in place, as in real use.
  load_quenmark_module()
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  pool <- hostile_pool()
  routines <- registered_routines()
  counts <- list()
  for (index in seq(range[1], range[2])) {
    case <- make_case(options$seed, index, pool, routines)
    cat("@@call ", format(index, scientific = FALSE), "\n", sep = "", file = stderr())
    outcome <- run_case(case, options$call_timeout)
    if (outcome == "slow") cat("@@slow: no result within ", options$call_timeout, " s\n",
                               sep = "", file = stderr())
    key <- paste(case$routine, outcome)
    counts[[key]] <- (if (is.null(counts[[key]])) 0 else counts[[key]]) + 1
  }
  cat("@@end\n", file = stderr())
  for (key in names(counts)) cat("@@count ", key, " ", counts[[key]], "\n", sep = "")
}

# ---------------------------------------------------------------------------
# Parent: batches, findings and the summary.

finding_pattern <- paste(c("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "ERROR: UndefinedBehaviorSanitizer", "runtime error:",
                           "stack imbalance", "caught segfault", "caught illegal",
                           "caught bus error", "terminate called", "@@slow"), collapse = "|")

rscript <- file.path(R.home("bin"), "Rscript")

# Runs calls from..to in a child; returns its exit status, stderr lines and
# stdout lines.
spawn <- function(options, from, to, timeout, work) {
  err <- file.path(work, "child.err")
  out <- file.path(work, "child.out")
  args <- c(sprintf("--kill-after=%d", 10L), sprintf("%d", as.integer(ceiling(timeout))),
            shQuote(rscript), "--no-save", shQuote(script_path),
            "--child", sprintf("%.0f:%.0f", from, to), "--seed", format(options$seed),
            "--call-timeout", format(options$call_timeout))
  started <- Sys.time()
  status <- suppressWarnings(system2("timeout", args, stdout = out, stderr = err))
  # timeout's own status, 124 (or 137 after --kill-after), is also what a
  # process killed by SIGKILL for some other reason ends with.
  waited <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  list(status = status, timed_out = status %in% c(124L, 137L) && waited >= timeout - 1,
       err = readLines(err, warn = FALSE), out = readLines(out, warn = FALSE))
}

# Splits a child's stderr at the call markers: what came before the first
# call, a list of (index, lines) per call, and what came after the last call
# returned (NULL when it never did).
segments_of <- function(err) {
  end <- match("@@end", err)
  tail_lines <- if (is.na(end)) NULL else err[-seq_len(end)]
  if (!is.na(end)) err <- err[seq_len(end - 1L)]
  marker <- grepl("^@@call [0-9]+$", err)
  group <- cumsum(marker)
  calls <- lapply(split(seq_along(err)[group > 0], group[group > 0]), function(rows) {
    list(index = as.numeric(sub("^@@call ", "", err[rows[1]])), lines = err[rows[-1]])
  })
  list(before = err[group == 0], calls = unname(calls), after = tail_lines)
}

# What a report says, without addresses, pids or frame numbers: findings with
# the same signature are one fault.
signature_of <- function(routine, lines, status) {
  pick <- function(pattern) {
    hit <- grep(pattern, lines, value = TRUE)
    if (length(hit)) hit[1] else NULL
  }
  text <- pick("^SUMMARY: ") %||% pick("runtime error:") %||% pick("stack imbalance") %||%
    pick("caught (segfault|illegal|bus)") %||% pick("terminate called") %||%
    pick("^@@slow") %||% pick("^\\[") %||% sprintf("child ended with status %s", status)
  text <- gsub("0x[0-9a-f]+", "", text)
  text <- gsub("^==[0-9]+==", "", text)
  text <- gsub("[0-9]+ then [0-9]+", "", text)
  paste0(routine, ": ", trimws(sub("^@@", "", text)))
}
`%||%` <- function(a, b) if (is.null(a)) b else a

status_text <- function(child) {
  if (child$timed_out) "no result within the timeout (hang)"
  else if (child$status > 128L) sprintf("killed by signal %d", child$status - 128L)
  else sprintf("exit status %d", child$status)
}

run_parent <- function(options) {
  started <- Sys.time()
  work <- options$out
  dir.create(work, recursive = TRUE, showWarnings = FALSE)
  unlink(file.path(work, "finding-*.R"))
  suppressPackageStartupMessages(loadNamespace("Quenmark"))
  routines <- registered_routines()
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  pool <- hostile_pool()
  calls <- options$calls
  batch <- max(1, options$batch)
  # Calls take milliseconds; the timeout leaves room for the start-up and for
  # one call that needs all of its own time limit.
  batch_timeout <- 120 + options$call_timeout + 0.1 * batch
  cat(sprintf("fuzz: %.0f calls of %d routines, seed %g, batches of %.0f, output in %s\n",
              calls, length(routines), options$seed, batch, work))

  findings <- list()
  counts <- list()
  notes <- character(0)
  add_finding <- function(index, lines, status, alone, where = sprintf("call %.0f", index)) {
    case <- if (is.na(index)) NULL else make_case(options$seed, index, pool, routines)
    signature <- signature_of(if (is.null(case)) "process exit" else case$routine, lines, status)
    findings[[length(findings) + 1L]] <<- list(index = index, case = case, lines = lines,
                                               status = status, signature = signature,
                                               alone = alone, where = where)
    cat(sprintf("  finding at %s: %s\n", where, signature))
  }

  next_call <- 1
  while (next_call <= calls) {
    first_call <- next_call
    last <- min(calls, next_call + batch - 1)
    batch_start <- Sys.time()
    child <- spawn(options, next_call, last, batch_timeout, work)
    segments <- segments_of(child$err)
    for (line in grep("^@@count ", child$out, value = TRUE)) {
      parts <- strsplit(line, " ", fixed = TRUE)[[1]]
      key <- paste(parts[2], parts[3])
      counts[[key]] <- (if (is.null(counts[[key]])) 0 else counts[[key]]) + as.numeric(parts[4])
    }
    if (any(grepl(finding_pattern, segments$before))) {
      cat(segments$before, sep = "\n")
      stop("the child reported a fault before its first call (see above)")
    }
    marked <- segments$calls
    if (length(marked) == 0L) {
      cat(child$err, sep = "\n")
      stop("the child made no call (", status_text(child), "); its stderr is above")
    }
    returned <- !is.null(segments$after)
    # Reports within calls that returned: stack imbalance, slow calls, and
    # sanitizer reports that let the process go on.
    for (k in seq_along(marked)) {
      s <- marked[[k]]
      if ((returned || k < length(marked)) && any(grepl(finding_pattern, s$lines))) {
        add_finding(s$index, s$lines, 0L, alone = NA)
      }
    }
    if (returned) {
      # Every call returned; a fault now happened as the process ended.
      if (child$status != 0L || any(grepl(finding_pattern, segments$after))) {
        add_finding(NA, c(segments$after, sprintf("[%s]", status_text(child))),
                    child$status, alone = NA,
                    where = sprintf("the exit of the process that ran calls %.0f-%.0f",
                                    next_call, last))
      }
      next_call <- last + 1
    } else {
      # The last marked call did not return. Run it alone to confirm.
      suspect <- marked[[length(marked)]]
      alone <- spawn(options, suspect$index, suspect$index, 120 + options$call_timeout, work)
      alone_segments <- segments_of(alone$err)$calls
      alone_lines <- if (length(alone_segments)) alone_segments[[1]]$lines else alone$err
      alone_failed <- alone$status != 0L || any(grepl(finding_pattern, alone_lines))
      if (child$timed_out && !alone_failed) {
        notes <- c(notes, sprintf("batch from call %.0f timed out at call %.0f, which alone ran fine",
                                  next_call, suspect$index))
      } else if (alone_failed) {
        add_finding(suspect$index, c(alone_lines, sprintf("[%s]", status_text(alone))),
                    alone$status, alone = TRUE)
      } else {
        add_finding(suspect$index, c(suspect$lines, sprintf("[%s]", status_text(child))),
                    child$status, alone = FALSE)
      }
      next_call <- suspect$index + 1
    }
    cat(sprintf("  calls %.0f-%.0f: %s (%.1f s)\n", first_call, next_call - 1,
                if (returned) "done" else "child stopped",
                as.numeric(difftime(Sys.time(), batch_start, units = "secs"))))
  }

  report(findings, counts, notes, options, work, started)
}

report <- function(findings, counts, notes, options, work, started) {
  elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  if (length(counts)) {
    table <- do.call(rbind, lapply(names(counts), function(key) {
      parts <- strsplit(key, " ", fixed = TRUE)[[1]]
      data.frame(routine = parts[1], outcome = parts[2], calls = counts[[key]])
    }))
    wide <- stats::xtabs(calls ~ routine + outcome, table)
    cat("\nCalls per routine and outcome (batches that ended normally):\n")
    print(wide)
  }
  for (note in notes) cat("note:", note, "\n")
  signatures <- unique(vapply(findings, `[[`, "", "signature"))
  for (k in seq_along(signatures)) {
    same <- Filter(function(f) f$signature == signatures[k], findings)
    first <- same[[1]]
    cat(sprintf("\nFINDING %d: %s\n", k, signatures[k]))
    cat(sprintf("  %d time(s): %s%s\n", length(same),
                paste(head(vapply(same, `[[`, "", "where"), 10), collapse = ", "),
                if (length(same) > 10) ", ..." else ""))
    if (!is.null(first$case)) {
      cat(sprintf("  first at %s, %s\n", first$where,
                  if (isTRUE(first$alone)) "reproduced alone in a fresh process"
                  else if (identical(first$alone, FALSE)) "NOT reproduced alone (depends on earlier calls of its batch)"
                  else "reported while the call returned"))
      text <- reproducer(first$case)
      file <- file.path(work, sprintf("finding-%d.R", k))
      writeLines(text, file)
      shown <- if (nchar(text) > 3000) paste0(substr(text, 1, 3000), "\n  ... (full text in ",
                                              file, ")") else text
      cat("  reproducer (", file, "):\n", sep = "")
      cat(paste0("    ", strsplit(shown, "\n", fixed = TRUE)[[1]]), sep = "\n")
    }
    cat("  report:\n")
    # Frames from R's own library on are the same for every call: each
    # stack is cut at its first frame outside the package.
    lines <- first$lines[nzchar(first$lines) & !grepl("^=+$", first$lines)]
    shadow <- cumsum(grepl("^Shadow bytes around", lines)) - cumsum(grepl("==ABORTING", lines))
    lines <- lines[shadow == 0]
    frames <- grepl("^ +#[0-9]+ ", lines)
    in_r <- frames & grepl("libR\\.so|libc\\.so|/exec/R|libc_start|_start ", lines)
    seen_r <- stats::ave(as.integer(in_r), cumsum(!frames), FUN = cumsum) > 0
    lines <- lines[!(seen_r & frames)]
    lines <- ifelse(nchar(lines) > 300, paste(substr(lines, 1, 300), "..."), lines)
    cat(paste0("    ", head(lines, 40)), sep = "\n")
    if (length(lines) > 40) cat("    ...\n")
  }
  cat(sprintf("\nfuzz: %.0f calls, seed %g, %.0f s: %d finding(s) in %d distinct fault(s)\n",
              options$calls, options$seed, elapsed, length(findings), length(signatures)))
  if (length(findings)) quit(status = 1)
}

# ---------------------------------------------------------------------------
# Replay: one call in this process, printed first.

run_replay <- function(options) {
  parts <- as.numeric(strsplit(options$replay, ":", fixed = TRUE)[[1]])
  suppressPackageStartupMessages(library(Quenmark))
  load_quenmark_module()
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  case <- make_case(parts[1], parts[2], hostile_pool(), registered_routines())
  text <- reproducer(case)
  cat(if (nchar(text) > 3000) paste0(substr(text, 1, 3000), "\n...") else text, "\n")
  result <- tryCatch(call_case(case), error = function(e) e)
  if (inherits(result, "error")) cat("R error:", conditionMessage(result), "\n")
  else utils::str(result)
}

opts <- parse_options(commandArgs(TRUE))
if (!is.null(opts$child)) {
  run_child(opts)
} else if (!is.null(opts$replay)) {
  run_replay(opts)
} else {
  run_parent(opts)
}
