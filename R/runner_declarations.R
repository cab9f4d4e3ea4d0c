# Which declarations of a model took effect. The module's samplers are read
# from list.samplers; the markers, their targets and the verdicts on them
# come from the model JAGS compiled, judged by the module's own rules, so
# the report does not depend on how the model text is laid out.

# Reports already shown this session, by model text.
shown_declarations <- new.env(parent = emptyenv())

declarations_report <- function(text, data, samplers, quiet, gates = NULL) {
  owner <- stats::setNames(rep(names(samplers), lengths(samplers)), unlist(samplers))
  ours <- owner[startsWith(owner, "Quenmark::")]
  markers <- attr(gates, "markers")
  if (is.null(markers)) markers <- marker_declarations(NULL)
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
  blocks <- markers[markers$marker == "dqm_block" & markers$target_is_node, , drop = FALSE]
  out <- lapply(seq_len(nrow(markers)), function(i) {
    m <- markers[i, ]
    if (!m$target_is_node) {
      # JAGS made the expression a node of its own, which the marker marks.
      example <- if (m$marker == "dqm_gate") "dqm_gate(beta, g)" else "dqm_block(beta, 1)"
      return(data.frame(
        node = m$target, declaration = m$marker, status = "ignored",
        reason = paste0("the target is an expression, not a node: a marker's first ",
                        "parameter must be the node itself, as in ", example),
        stringsAsFactors = FALSE))
    }
    sampler <- sampler_of(m$target)
    # A block marker on an element, u[1], declares the whole of an LKJ node u.
    if (is.na(sampler) && m$marker == "dqm_block") {
      whole <- sub("\\[.*$", "", m$target)
      if (whole != m$target) sampler <- sampler_of(whole)
    }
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
    judged <- if (!is.null(gates)) match(m$target, gates$target) else NA_integer_
    reason <- if (m$target_observed) {
      "the target is observed: no sampler updates it"
    } else if (m$marker == "dqm_gate") {
      if (!is.na(judged) && gates$verdict[judged] != "valid") {
        gate_reason(gates[judged, , drop = FALSE])
      } else {
        paste("a valid gate, yet no gate sampler of the module took it (is one of its",
              "factories switched off with rjags::set.factory()?)")
      }
    } else if (m$target %in% markers$target[markers$marker == "dqm_gate"]) {
      "the node also has a gate"
    } else if (m$verdict != "valid") {
      if (grepl("whole number", m$reason, fixed = TRUE) && !is.na(m$block)) {
        sub("the block number", paste("the block number", format(m$block)), m$reason,
            fixed = TRUE)
      } else {
        m$reason
      }
    } else if (m$joins == 0) {
      paste("the target is not a scalar continuous stochastic node with a support of",
            "positive width")
    } else {
      same <- blocks[!is.na(blocks$block) & blocks$block == m$block &
                       blocks$target != m$target, , drop = FALSE]
      lost <- same[same$joins == 0 & !duplicated(same$target), , drop = FALSE]
      if (any(same$joins != 0)) {
        paste("a valid block, yet no block sampler of the module took it (is one of its",
              "factories switched off with rjags::set.factory()?)")
      } else if (nrow(lost) > 0L) {
        why <- ifelse(lost$target %in% markers$target[markers$marker == "dqm_gate"],
                      "a gate", ifelse(lost$verdict != "valid", lost$reason,
                                       "not a scalar continuous node"))
        paste0("a block of one: its only ", if (nrow(lost) > 1L) "partners " else "partner ",
               paste0(lost$target, " (", why, ")", collapse = ", "), " cannot join it")
      } else {
        "a block of one"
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

# Every gate and block marker of a compiled model: its kind, its node, its
# target (an expression's text when the target is not a node) and whether
# the target is observed, and for a
# block marker the block number, the rule's verdict and the block the
# factor slice would put the target in (0 for none).
marker_declarations <- function(model) {
  pointer <- if (is.null(model)) NULL else model$ptr()
  if (is.null(pointer)) {
    return(data.frame(marker = character(0), node = character(0), target = character(0),
                      target_is_node = logical(0), target_observed = logical(0),
                      block = numeric(0), verdict = character(0),
                      reason = character(0), joins = numeric(0), stringsAsFactors = FALSE))
  }
  as.data.frame(.Call(Quenmark_marker_declarations, pointer), stringsAsFactors = FALSE)
}

# The module's samplers that carry out a block.
block_samplers <- c("Quenmark::CollapsedBlock", "Quenmark::GaussianBlock",
                    "Quenmark::BlockPrecision", "Quenmark::GradientBlock",
                    "Quenmark::FactorSlice")

# The module's split of every declared block of a compiled model: one row
# per member, with its move ("exact" for the normal part, "precision" for a
# gamma precision drawn exactly beside it, "collapsed" for a member moved
# with the normal part integrated out, "gradient" for the others when the
# No-U-Turn update draws them, "rest" otherwise) and, for the others, why
# they are not in the normal part and not in a gradient move.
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
  collapsed <- which(!is.na(judged) & rows$declaration == "Quenmark::CollapsedBlock")
  collapsed <- collapsed[blocks$move[judged[collapsed]] == "collapsed"]
  notes[collapsed] <- paste("the rest of its block, moved by a slice with the block's normal part",
                            "integrated out, then the normal part drawn exactly given it; not in",
                            "the normal part:", blocks$reason[judged[collapsed]])
  for (i in which(!is.na(judged) & rows$declaration %in%
                   c("Quenmark::GradientBlock", "Quenmark::FactorSlice"))) {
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
  if (is.na(j) || !(blocks$move[j] %in% c("rest", "collapsed"))) return(NULL)
  partners <- blocks$node[blocks$block == blocks$block[j]]
  if (!any(owner[intersect(partners, names(owner))] == "Quenmark::GaussianBlock")) return(NULL)
  why <- if (blocks$move[j] == "collapsed") {
    paste0(blocks$reason[j], " (the collapsed move Quenmark::CollapsedBlock is switched off, or ",
           "its closed form disagreed with JAGS's densities at the initial values)")
  } else {
    blocks$reason[j]
  }
  data.frame(node = node, declaration = sampler, status = "taken",
             reason = paste("the rest of its block after the normal part, drawn exactly, is this",
                            "node alone, left to JAGS's samplers:", why),
             stringsAsFactors = FALSE)
}

# The module's own verdict on every gate of a compiled model: one row per
# node with a gate marker, with the rule that failed ("valid" when none did)
# and, where some part of the model sees the target through a closed gate,
# the first stochastic node found to do so.
gate_declarations <- function(model) {
  gates <- as.data.frame(.Call(Quenmark_gate_declarations, model$ptr()), stringsAsFactors = FALSE)
  # The blocks and markers travel with the gates, from the first chain to
  # the report.
  attr(gates, "blocks") <- block_declarations(model)
  attr(gates, "markers") <- marker_declarations(model)
  attr(gates, "finite") <- finite_declarations(model)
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
    # The posterior stays exact either way; only the move differs.
    own <- if (nzchar(reason)) {
      paste("drawn jointly by a Metropolis-Hastings move (exact posterior), not in closed form:",
            reason)
    } else ""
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
