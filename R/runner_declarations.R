# Which declarations of a model took effect. The module's samplers are read
# from list.samplers; a marker's target is found by reading the model text
# with R's parser (JAGS's syntax is close enough once truncation is
# dropped), with loop indices evaluated against the data. A marker whose
# target cannot be resolved that way is reported by its expression.

# Reports already shown this session, by model text.
shown_declarations <- new.env(parent = emptyenv())

declarations_report <- function(text, data, samplers, quiet, gates = NULL) {
  owner <- stats::setNames(rep(names(samplers), lengths(samplers)), unlist(samplers))
  ours <- owner[startsWith(owner, "Quenmark::")]
  markers <- marker_statements(text, data)
  rows <- data.frame(node = names(ours), declaration = unname(ours),
                     status = rep("taken", length(ours)), reason = rep("", length(ours)),
                     stringsAsFactors = FALSE)
  rows$reason <- pairing_notes(rows, gates)
  blocks <- attr(gates, "blocks")
  rows$reason <- block_notes(rows, blocks)
  if (nrow(markers) > 0L) {
    rows <- rbind(rows, judge_markers(markers, owner, gates, split_blocks = blocks))
  }
  rows <- rows[order(rows$status, node_order(rows$node)), , drop = FALSE]
  rownames(rows) <- NULL
  report <- format_declarations(rows)
  if (!quiet && length(report) > 0L &&
      !identical(shown_declarations[[text]], report)) {
    assign(text, report, envir = shown_declarations)
    message(paste(report, collapse = "\n"))
  }
  rows
}

judge_markers <- function(markers, owner, gates = NULL, split_blocks = NULL) {
  sampler_of <- function(node) if (node %in% names(owner)) owner[[node]] else NA_character_
  gated <- markers$target[markers$marker == "dqm_gate"]
  blocks <- markers[markers$marker == "dqm_block", , drop = FALSE]
  out <- lapply(seq_len(nrow(markers)), function(i) {
    m <- markers[i, ]
    sampler <- sampler_of(m$target)
    wanted <- if (m$marker == "dqm_gate") gate_samplers else block_samplers
    if (!is.na(sampler) && sampler %in% wanted) return(NULL)
    if (m$marker == "dqm_block" && !is.na(sampler)) {
      lone <- lone_rest(m$target, sampler, owner, split_blocks)
      if (!is.null(lone)) return(lone)
    }
    left <- if (is.na(sampler)) {
      "no sampler of its own (observed, not in the model, or drawn from its prior)"
    } else {
      paste0("sampled by ", sampler)
    }
    same <- markers$target == m$target & markers$marker == m$marker
    judged <- if (!is.null(gates)) match(m$target, gates$target) else NA_integer_
    reason <- if (m$marker == "dqm_gate" && !is.na(judged) && gates$verdict[judged] != "valid") {
      gate_reason(gates[judged, , drop = FALSE])
    } else if (m$marker == "dqm_gate") {
      if (sum(same) > 1L) {
        "two gates on one node"
      } else if (isTRUE(m$activity_sees_target)) {
        "the activity depends on the target"
      } else {
        paste("a malformed gate: a part of the model sees the target whatever the",
              "activity, or the target is not a scalar continuous stochastic node")
      }
    } else {
      members <- unique(blocks$target[!is.na(blocks$block) & blocks$block %in% m$block])
      # Partners that can join the block: neither gated nor marked twice.
      twice <- blocks$target[duplicated(blocks$target)]
      partners <- setdiff(members, c(m$target, gated, twice))
      lost <- setdiff(members, c(m$target, partners))
      if (m$target %in% gated) {
        "the node also has a gate"
      } else if (sum(same) > 1L) {
        "two block markers on one node"
      } else if (is.na(m$block)) {
        "the block number is not fixed when the model is compiled"
      } else if (m$block != round(m$block) || m$block < 1 || m$block > 1e9) {
        paste0("the block number ", format(m$block), " is not a whole number from 1 to 1e9")
      } else if (length(partners) == 0L && length(lost) > 0L) {
        paste0("a block of one: its only ", if (length(lost) > 1L) "partners " else "partner ",
               paste(lost, collapse = ", "), " cannot join it (a gate, or a second marker)")
      } else if (length(partners) == 0L) {
        "a block of one"
      } else {
        paste("the target is not a scalar continuous stochastic node with a support of",
              "positive width")
      }
    }
    # The marker is a child of its target: even ignored, it can keep JAGS
    # from the conjugate sampler the target would have had without it.
    if (!is.na(sampler) && !startsWith(sampler, "Quenmark::") &&
        !grepl("Conjugate", sampler, fixed = TRUE)) {
      reason <- paste0(reason, "; the marker, a child of the node, may be why JAGS chose ",
                       sampler, " over a conjugate sampler")
    }
    data.frame(node = m$target, declaration = m$marker, status = "ignored",
               reason = paste0(left, ": ", reason), stringsAsFactors = FALSE)
  })
  do.call(rbind, c(list(data.frame(node = character(0), declaration = character(0),
                                    status = character(0), reason = character(0))), out))
}

# The module's samplers that carry out a block.
block_samplers <- c("Quenmark::GaussianBlock", "Quenmark::BlockPrecision", "Quenmark::FactorSlice")

# The module's split of every declared block of a compiled model: one row
# per member, with its move ("exact" for the normal part, "precision" for a
# gamma precision drawn exactly beside it, "rest" for the others) and, for
# the others, why they are not in the normal part.
block_declarations <- function(model) {
  as.data.frame(.Call(Quenmark_block_declarations, model$ptr()), stringsAsFactors = FALSE)
}

# Why a block member is drawn by the factor slice rather than exactly.
block_notes <- function(rows, blocks) {
  notes <- rows$reason
  if (is.null(blocks) || nrow(rows) == 0L) return(notes)
  judged <- match(rows$node, blocks$node)
  precision <- which(!is.na(judged) & rows$declaration == "Quenmark::BlockPrecision")
  notes[precision] <- paste("the rest of its block, a gamma precision of normal terms, drawn",
                            "exactly given the normal part")
  for (i in which(!is.na(judged) & rows$declaration == "Quenmark::FactorSlice")) {
    j <- judged[i]
    notes[i] <- if (blocks$move[j] == "exact") {
      "not drawn exactly: the factory Quenmark::GaussianBlock is switched off"
    } else if (any(blocks$move[blocks$block == blocks$block[j]] == "exact")) {
      paste("not in the block's normal part, drawn exactly:", blocks$reason[j])
    } else {
      paste("the block has no normal part to draw exactly:", blocks$reason[j])
    }
  }
  notes
}

# The one member left of a block once its normal part is drawn exactly goes
# to JAGS's own samplers: the declaration took effect all the same.
lone_rest <- function(node, sampler, owner, blocks) {
  if (is.null(blocks)) return(NULL)
  j <- match(node, blocks$node)
  if (is.na(j) || blocks$move[j] != "rest") return(NULL)
  partners <- blocks$node[blocks$block == blocks$block[j]]
  if (!any(owner[intersect(partners, names(owner))] == "Quenmark::GaussianBlock")) return(NULL)
  data.frame(node = node, declaration = sampler, status = "taken",
             reason = paste("the rest of its block after the normal part, drawn exactly, is this",
                            "node alone, left to JAGS's samplers:", blocks$reason[j]),
             stringsAsFactors = FALSE)
}

# The module's own verdict on every gate of a compiled model: one row per
# node with a gate marker, with the rule that failed ("valid" when none did)
# and, where some part of the model sees the target through a closed gate,
# the first stochastic node found to do so.
gate_declarations <- function(model) {
  gates <- as.data.frame(.Call(Quenmark_gate_declarations, model$ptr()), stringsAsFactors = FALSE)
  # The blocks travel with the gates, from the first chain to the report.
  attr(gates, "blocks") <- block_declarations(model)
  gates
}

gate_reason <- function(row) {
  switch(row$verdict,
         target_seen_when_closed = paste0(row$reason, " (", row$witness, " depends on it)"),
         activity_fixed = paste0(row$reason, " (", row$activity, ")"),
         row$reason)
}

# The module's samplers that carry out a gate.
gate_samplers <- c("Quenmark::CollapsedSelection", "Quenmark::CollapsedGate",
                   "Quenmark::GateJointMove", "Quenmark::GatedSlice")

# Why a gated pair is not drawn on the exact path: the joint move names what
# the exact path lacks, the gated slice why the pair is not drawn jointly,
# and an exact pair why it is not drawn together with the other gated
# coefficients of its children. So does a joint move when that has a reason
# of its own (a logistic pair, which would be drawn with them but for it).
pairing_notes <- function(rows, gates) {
  notes <- rep("", nrow(rows))
  if (is.null(gates) || nrow(rows) == 0L || is.null(gates$pairing)) return(notes)
  judged <- match(rows$node, gates$target)
  for (i in which(!is.na(judged))) {
    reason <- gates$pairing_reason[judged[i]]
    selection <- if (is.null(gates$selection)) "" else gates$selection[judged[i]]
    if (identical(selection, "taken")) {
      selection <- "the factory Quenmark::CollapsedSelection is switched off"
    }
    together <- if (nzchar(selection)) {
      paste("not drawn with the other gated coefficients:", selection)
    } else ""
    own <- if (nzchar(reason)) paste("joint move, not exact:", reason) else ""
    if (nzchar(reason) && grepl(reason, selection, fixed = TRUE)) together <- ""
    notes[i] <- switch(rows$declaration[i],
      "Quenmark::GateJointMove" = paste(c(own, together)[nzchar(c(own, together))], collapse = "; "),
      "Quenmark::GatedSlice" = if (nzchar(reason)) paste("not drawn with its activity:", reason) else "",
      "Quenmark::CollapsedGate" = together,
      "")
  }
  notes
}

format_declarations <- function(rows) {
  if (nrow(rows) == 0L) return(character(0))
  taken <- rows[rows$status == "taken", , drop = FALSE]
  ignored <- rows[rows$status == "ignored", , drop = FALSE]
  lines <- character(0)
  if (nrow(taken) > 0L) {
    by_sampler <- split(taken$node, taken$declaration)
    lines <- c("Declarations in effect:",
               paste0("  ", names(by_sampler), ": ",
                      vapply(by_sampler, paste, "", collapse = ", ")))
    noted <- taken[nzchar(taken$reason), , drop = FALSE]
    if (nrow(noted) > 0L) {
      lines <- c(lines, paste0("  ", noted$node, " (", noted$declaration, "): ", noted$reason))
    }
  }
  if (nrow(ignored) > 0L) {
    what <- ifelse(ignored$declaration == "dqm_gate", "gate on ", "block marker on ")
    lines <- c(lines, "Declarations ignored:",
               paste0("  ", what, ignored$node, ": ", ignored$reason))
  }
  lines
}

# The dqm_gate and dqm_block statements: marker, target node, block number.
marker_statements <- function(text, data) {
  none <- data.frame(marker = character(0), target = character(0), block = numeric(0),
                     activity_sees_target = logical(0), stringsAsFactors = FALSE)
  if (!grepl("dqm_gate|dqm_block", text)) return(none)
  model_block <- read_model(text)$block
  if (is.null(model_block)) return(none)
  env <- list2env(data, parent = baseenv())
  parents <- logical_parents(model_block)
  found <- list()
  walk <- function(expr, env) {
    if (!is.call(expr)) return(invisible())
    head <- as.character(expr[[1]])[1]
    if (head == "{") {
      for (e in as.list(expr)[-1]) walk(e, env)
    } else if (head == "for") {
      if (!grepl("dqm_gate|dqm_block", paste(deparse(expr[[4]]), collapse = ""))) return()
      range <- tryCatch(eval(expr[[3]], env), error = function(e) NULL)
      if (is.null(range)) {
        walk(expr[[4]], env)
      } else {
        for (value in range) {
          inner <- new.env(parent = env)
          assign(as.character(expr[[2]]), value, envir = inner)
          walk(expr[[4]], inner)
        }
      }
    } else if (head == "~" && is.call(expr[[3]]) &&
               as.character(expr[[3]][[1]])[1] %in% c("dqm_gate", "dqm_block")) {
      call <- expr[[3]]
      block <- NA_real_
      if (identical(as.character(call[[1]]), "dqm_block") && length(call) >= 3L) {
        block <- tryCatch(as.numeric(eval(call[[3]], env))[1], error = function(e) NA_real_)
      }
      sees <- NA
      if (identical(as.character(call[[1]]), "dqm_gate") && length(call) >= 3L) {
        sees <- variable_of(call[[2]]) %in% ancestors(all.vars(call[[3]]), parents)
      }
      found[[length(found) + 1L]] <<- data.frame(
        marker = as.character(call[[1]]),
        target = node_name(call[[2]], env) %||% expression_text(call[[2]]), block = block,
        activity_sees_target = sees, stringsAsFactors = FALSE)
    }
    invisible()
  }
  walk(model_block, env)
  if (length(found) == 0L) none else do.call(rbind, found)
}

# The variables each logical variable is computed from, by name: whether an
# activity depends on its target is judged by variable, which may see a
# dependence between elements where there is none, never the reverse.
logical_parents <- function(expr) {
  parents <- list()
  walk <- function(expr) {
    if (!is.call(expr)) return(invisible())
    head <- as.character(expr[[1]])[1]
    if (head == "{") {
      for (e in as.list(expr)[-1]) walk(e)
    } else if (head == "for") {
      walk(expr[[4]])
    } else if (head %in% c("<-", "=")) {
      name <- variable_of(expr[[2]])
      parents[[name]] <<- union(parents[[name]], all.vars(expr[[3]]))
    }
    invisible()
  }
  walk(expr)
  parents
}

ancestors <- function(names, parents) {
  seen <- character(0)
  while (length(names) > 0L) {
    seen <- union(seen, names)
    names <- setdiff(unlist(parents[names], use.names = FALSE), seen)
  }
  seen
}

variable_of <- function(expr) {
  while (is.call(expr)) expr <- expr[[2]]
  as.character(expr)
}

# Ranks of node names in the model's own order: by variable, then by index
# as numbers ("b[2]" before "b[10]"), the first index varying fastest.
node_order <- function(nodes) {
  if (length(nodes) == 0L) return(integer(0))
  variable <- sub("\\[.*", "", nodes)
  numbers <- lapply(strsplit(gsub("[][]", "", sub("^[^[]*", "", nodes)), ","), as.numeric)
  width <- max(lengths(numbers), 1L)
  keys <- lapply(seq_len(width), function(k) {
    vapply(numbers, function(n) if (length(n) >= k) n[k] else -Inf, 0)
  })
  order(do.call(order, c(list(variable), rev(keys))))
}
