# Choosing what the runner records and reporting what it used.

# Monitor names with the wildcards * and ? stand for the variables of the
# model whose names they match; the variables are those the model block
# defines (on the left of ~ or <-) and those given as data.
expand_monitor <- function(monitor, text, data = list()) {
  wild <- grepl("[*?]", monitor)
  if (!any(wild)) return(monitor)
  defined <- vapply(read_model(text)$relations, function(r) defined_variable(r[[2]]), "")
  variables <- unique(c(defined[!is.na(defined)], names(data)))
  variables <- variables[!startsWith(variables, "Quenmark_finite_")]
  expanded <- lapply(seq_along(monitor), function(i) {
    if (!wild[i]) return(monitor[i])
    found <- variables[grepl(utils::glob2rx(monitor[i]), variables)]
    if (length(found) == 0L) {
      stop("'monitor' entry '", monitor[i], "' matches no variable of the model.",
           call. = FALSE)
    }
    found
  })
  unique(unlist(expanded))
}

# Evaluates an expression with whatever it prints to the console dropped.
hush_console <- function(expr) {
  value <- NULL
  utils::capture.output(value <- expr)
  value
}

# A monitor that names no variable is an error, as a wildcard that matches
# none is: R stops on a misspelt name rather than run without the column.
# Checked on the compiled chain, before any iteration is recorded.
check_monitor <- function(model, monitor) {
  known <- c(stats::variable.names(model), "deviance")
  unknown <- unique(monitor[!sub("[[:space:]]*\\[.*$", "", monitor) %in% known])
  if (length(unknown) > 0L) {
    stop(paste0("'monitor' entry '", unknown, "' names no variable of the model.",
                collapse = "\n"), call. = FALSE)
  }
  invisible(NULL)
}
