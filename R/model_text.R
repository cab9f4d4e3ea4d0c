# The one reader of a model's JAGS text. JAGS's grammar is free-form: a
# statement may run over several lines, and the next one may follow on the
# same line, after a closing brace or with no separator at all. R's parser
# reads the same relations once the text is cut into JAGS's own statements,
# so the text is tokenised here, its statements found from the tokens and
# handed to parse() one per line.
#
# read_model() gives
#   code:       the text with its comments, the declarations (var ...) and
#               the data block blanked, every other character where it was,
#               for the callers that search the text or insert into it;
#   block:      the model block as one R call `{`, loops kept, bounds
#               (T(,), I(,)) dropped; NULL when the text is not JAGS that
#               this reader knows;
#   relations:  the relations (calls of ~, <- or =) of the block, loops
#               unrolled into their bodies.

read_model <- function(text) {
  code <- blank_comments(text)
  tokens <- model_tokens(code)
  block <- NULL
  if (!is.null(tokens)) {
    outside <- outside_model_block(tokens)
    for (span in outside$blank) {
      substring(code, span[1], span[2]) <- strrep(" ", span[2] - span[1] + 1L)
    }
    if (!is.null(outside$body)) block <- parse_statements(tokens[outside$body, , drop = FALSE])
  }
  list(code = code, block = block, relations = flat_relations(block))
}

# Comments (# to the end of the line, and /* */) become spaces, so that the
# positions of everything else stay those of the text.
blank_comments <- function(text) {
  # One pass, so that whichever kind of comment opens first holds the other.
  found <- gregexpr("(?s)#[^\n]*|/\\*.*?(?:\\*/|$)", text, perl = TRUE)[[1]]
  if (found[1] < 0) return(text)
  for (k in seq_along(found)) {
    span <- substr(text, found[k], found[k] + attr(found, "match.length")[k] - 1L)
    substring(text, found[k]) <- gsub("[^\n]", " ", span)
  }
  text
}

# The tokens of the text with their positions: names, numbers, operators
# and brackets; NULL when a character belongs to none of them.
model_tokens <- function(code) {
  pattern <- paste0("([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?",
                    "|[A-Za-z.][A-Za-z0-9._]*",
                    "|<-|<=|>=|==|!=|&&|[|][|]|%[^%\n]*%|[][(){}~+*/^<>=!&|:,;-]")
  found <- gregexpr(pattern, code, perl = TRUE)[[1]]
  if (found[1] < 0) return(NULL)
  lengths <- attr(found, "match.length")
  text <- substring(code, found, found + lengths - 1L)
  # Whatever is not a token must be white space.
  if (grepl("[^[:space:]]", gsub(pattern, "", code, perl = TRUE))) return(NULL)
  data.frame(text = text, start = as.integer(found), end = as.integer(found + lengths - 1L),
             stringsAsFactors = FALSE)
}

# The rows of the tokens inside the model block's braces, and the spans of
# the text outside it that are not model: the declarations and the data
# block.
outside_model_block <- function(tokens) {
  match <- matching_brackets(tokens$text)
  blank <- list()
  body <- NULL
  k <- 1L
  n <- nrow(tokens)
  while (k <= n) {
    word <- tokens$text[k]
    if (word %in% c("model", "data") && k < n && tokens$text[k + 1L] == "{" &&
        !is.na(match[k + 1L])) {
      close <- match[k + 1L]
      if (word == "model") {
        body <- if (close > k + 2L) seq(k + 2L, close - 1L) else integer(0)
      } else {
        blank[[length(blank) + 1L]] <- c(tokens$start[k], tokens$end[close])
      }
      k <- close + 1L
    } else if (word == "var") {
      # Declarations run up to the next block.
      end <- k
      while (end < n && !(tokens$text[end + 1L] %in% c("model", "data"))) end <- end + 1L
      blank[[length(blank) + 1L]] <- c(tokens$start[k], tokens$end[end])
      k <- end + 1L
    } else {
      k <- k + 1L
    }
  }
  list(body = body, blank = blank)
}

# For each opening bracket, the index of the one that closes it (NA for
# other tokens, and for brackets that do not match).
matching_brackets <- function(text) {
  pairs <- c(")" = "(", "]" = "[", "}" = "{")
  match <- rep(NA_integer_, length(text))
  stack <- integer(0)
  for (k in seq_along(text)) {
    t <- text[k]
    if (t %in% pairs) {
      stack <- c(stack, k)
    } else if (t %in% names(pairs)) {
      top <- length(stack)
      if (top == 0L || text[stack[top]] != pairs[[t]]) return(rep(NA_integer_, length(text)))
      match[stack[top]] <- k
      stack <- stack[-top]
    }
  }
  if (length(stack) > 0L) return(rep(NA_integer_, length(text)))
  match
}

# The statements of the block's tokens, parsed by R as one `{` call.
# Statements end where a token that can end an expression meets one that
# can start the next, between braces; the closing parenthesis of a loop's
# header is followed by the loop's body. Bounds after a distribution are
# dropped.
parse_statements <- function(tokens) {
  text <- tokens$text
  match <- matching_brackets(text)
  if (anyNA(match[text %in% c("(", "[", "{")])) return(NULL)
  keep <- rep(TRUE, length(text))
  header_end <- integer(0)
  for (k in seq_along(text)) {
    if (text[k] == "for" && k < length(text) && text[k + 1L] == "(") {
      header_end <- c(header_end, match[k + 1L])
    }
    if (text[k] %in% c("T", "I") && k > 1L && text[k - 1L] == ")" && keep[k - 1L] &&
        k < length(text) && text[k + 1L] == "(") {
      keep[k:match[k + 1L]] <- FALSE
    }
  }
  depth <- cumsum((text %in% c("(", "[")) - (text %in% c(")", "]")))
  ends <- grepl("^[A-Za-z0-9.]", text) | text %in% c(")", "]", "}")
  starts <- grepl("^[A-Za-z.]", text)
  kept <- which(keep)
  pieces <- character(0)
  for (j in seq_along(kept)) {
    k <- kept[j]
    if (j > 1L) {
      prev <- kept[j - 1L]
      boundary <- depth[prev] == 0L && ends[prev] && starts[k] && !(prev %in% header_end)
      pieces <- c(pieces, if (boundary) "\n" else " ")
    }
    pieces <- c(pieces, text[k])
  }
  source <- paste0("{\n", paste(pieces, collapse = ""), "\n}")
  parsed <- tryCatch(parse(text = source, keep.source = FALSE), error = function(e) NULL)
  if (length(parsed) != 1L) return(NULL)
  parsed[[1]]
}

flat_relations <- function(block) {
  found <- list()
  walk <- function(e) {
    if (!is.call(e)) return()
    head <- as.character(e[[1]])[1]
    if (head == "{") {
      for (part in as.list(e)[-1]) walk(part)
    } else if (head == "for" && length(e) == 4L) {
      walk(e[[4]])
    } else if (head %in% c("~", "<-", "=") && length(e) == 3L) {
      found[[length(found) + 1L]] <<- e
    }
  }
  if (!is.null(block)) walk(block)
  found
}

# The variable a left-hand side defines.
defined_variable <- function(lhs) {
  if (is.symbol(lhs)) return(as.character(lhs))
  if (is.call(lhs) && identical(lhs[[1]], as.name("[")) && is.symbol(lhs[[2]])) {
    return(as.character(lhs[[2]]))
  }
  NA_character_
}

# JAGS's name of the node an expression names ("k", "gamma[2]", "b[1,3]"),
# its indices evaluated in `env` (the data, or a loop's counters over the
# data); NULL when the expression is no single node with whole indices.
node_name <- function(expr, env = list()) {
  if (is.symbol(expr)) return(as.character(expr))
  if (!is.call(expr) || !identical(expr[[1]], as.name("[")) || !is.symbol(expr[[2]])) {
    return(NULL)
  }
  index <- lapply(as.list(expr)[-(1:2)], function(i) {
    if (identical(i, quote(expr = ))) return(NULL)
    value <- tryCatch(eval(i, env, baseenv()), error = function(e) NULL)
    if (is.numeric(value) && length(value) == 1L && is.finite(value) && value == trunc(value)) {
      value
    }
  })
  if (any(vapply(index, is.null, TRUE))) return(NULL)
  paste0(as.character(expr[[2]]), "[",
         paste(format(unlist(index), scientific = FALSE, trim = TRUE), collapse = ","), "]")
}

# An expression as the model writes it, on one line.
expression_text <- function(expr) paste(deparse(expr, width.cutoff = 500L), collapse = "")

# Model text from a file or from the text itself.
model_text <- function(model) {
  if (!is.character(model) || length(model) == 0L || anyNA(model)) {
    stop("'model' must be a file path or the model text.", call. = FALSE)
  }
  if (length(model) == 1L && !grepl("[{\n]", model)) {
    if (!file.exists(model)) stop("no model file '", model, "'.", call. = FALSE)
    model <- readLines(model, warn = FALSE)
  }
  paste(model, collapse = "\n")
}
