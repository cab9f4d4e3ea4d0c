# Why the module's finite sampler owns no target of a tag, for the error of
# finite_readout(). JAGS tells R only which samplers it chose; the tag's
# target and witness are read from the model's text, and the reasons follow
# the rules of the sampler factory in the order it applies them. Where the
# text cannot be read the reason falls back to what qualifies.

# Whether the module is loaded in JAGS now; without it no readout can be
# asked for.
quenmark_module_loaded <- function() {
  "Quenmark" %in% rjags::list.modules()
}

# One sentence per tag (digits as written), saying why its target has no
# finite sampler of the module.
unowned_reasons <- function(model, tags) {
  facts <- model_facts(model)
  vapply(tags, function(d) unowned_reason(facts, d), "", USE.NAMES = FALSE)
}

unowned_reason <- function(facts, digits) {
  tag <- paste0("Quenmark_finite_", digits)
  why <- function(...) paste0("no finite readout for '", tag, "': ", ...)
  fallback <- why("the module's finite sampler does not own its target; ",
                  "?qm_finite_tag says which targets, witnesses and tags qualify.")
  definition <- if (is.null(facts$relations)) NULL else tag_definition(facts, tag)
  if (is.null(definition)) return(fallback)

  users <- dependants(facts, tag)
  if (length(users) > 0L) {
    return(why("nothing in the model may depend on a tag, but ",
               paste0("'", users, "'", collapse = ", "), if (length(users) == 1L) " does." else
                 " do."))
  }

  target <- definition$target
  if (is.null(target)) return(fallback)
  kind <- node_kind(facts, target)
  if (kind$type == "data") {
    return(why("its target '", target, "' is data, not a dcat or dbern stochastic node."))
  }
  if (kind$type == "logical") {
    return(why("its target '", target, "' is a logical node, not a dcat or dbern ",
               "stochastic node."))
  }
  if (kind$type == "stochastic" && !kind$distribution %in% c("dcat", "dbern")) {
    return(why("its target '", target, "' follows ", kind$distribution,
               "; only a dcat or dbern node is read."))
  }
  if (kind$type == "stochastic" && is_observed(facts, target)) {
    return(why("its target '", target, "' is observed, and only a node that JAGS ",
               "samples is read."))
  }
  sampler <- sampler_of(facts, target)
  if (kind$type == "stochastic" && is.na(sampler)) {
    return(why("its target '", target, "' has no observed descendant, so JAGS 4.3.1 ",
               "draws it forward from its prior and no sampler updates it."))
  }

  witness_reason <- witness_problem(facts, definition$witness)
  if (!is.null(witness_reason)) return(why(witness_reason))
  split <- witness_disagreement(facts, target)
  if (!is.null(split)) return(why(split))

  placement <- factory_problem()
  if (!is.null(placement)) return(why(placement))
  if (!is.na(sampler) && kind$type == "stochastic") {
    if (claims_first(sampler)) {
      return(why("the sampler '", sampler, "' took its target '", target,
                 "' before the module's finite sampler was asked."))
    }
    return(why("JAGS gave its target '", target, "' to '", sampler, "': the module's ",
               "finite sampler did not stand right before an active 'base::Finite' when ",
               "the model was compiled (load the module with load_quenmark_module(), ",
               "then compile the model)."))
  }
  fallback
}

# --- the model as R reads it ------------------------------------------------

# The relations of the model block, the data, the samplers' nodes and the
# names of the tag variables. relations is NULL when R cannot parse the
# model's text.
model_facts <- function(model) {
  samplers <- rjags::list.samplers(model)
  nodes <- unlist(samplers, use.names = FALSE)
  owners <- rep(names(samplers), lengths(samplers))
  list(relations = model_relations(model$model()),
       data = model$data(),
       sampled = stats::setNames(owners, gsub(" ", "", nodes, fixed = TRUE)),
       tags = paste0("Quenmark_finite_", finite_tag_digits(model)))
}

# The relations of the model block, loops unrolled into their bodies; NULL
# when the text is not JAGS that the reader knows.
model_relations <- function(lines) {
  model <- read_model(paste(lines, collapse = "\n"))
  if (is.null(model$block)) NULL else model$relations
}

# The target and witness of a tag, by its defining relation.
tag_definition <- function(facts, tag) {
  for (r in facts$relations) {
    if (as.character(r[[1]]) == "~" || !identical(defined_variable(r[[2]]), tag)) next
    rhs <- r[[3]]
    if (!is.call(rhs)) return(NULL)
    args <- as.list(rhs)[-1]
    return(list(target = if (length(args) >= 1L) node_name(args[[1]], facts$data),
                witness = if (length(args) == 2L) node_name(args[[2]], facts$data) else NA))
  }
  NULL
}

# The variables defined by relations that use the tag.
dependants <- function(facts, tag) {
  users <- character(0)
  for (r in facts$relations) {
    lhs <- r[[2]]
    index <- if (is.call(lhs)) as.list(lhs)[-(1:2)] else list()
    if (tag %in% all.names(r[[3]]) || tag %in% unlist(lapply(index, all.names))) {
      users <- c(users, defined_variable(lhs))
    }
  }
  unique(users)
}

# How the model defines a node: "stochastic" (with its distribution),
# "logical", "data" (in the data and defined by no relation) or "unknown".
node_kind <- function(facts, node) {
  variable <- sub("\\[.*$", "", node)
  exact <- list()
  same <- list()
  for (r in facts$relations) {
    if (!identical(defined_variable(r[[2]]), variable)) next
    same[[length(same) + 1L]] <- r
    if (identical(node_name(r[[2]], facts$data), node)) exact[[length(exact) + 1L]] <- r
  }
  chosen <- if (length(exact) == 1L) exact else same
  if (length(chosen) == 0L) {
    return(list(type = if (variable %in% names(facts$data)) "data" else "unknown"))
  }
  ops <- unique(vapply(chosen, function(r) as.character(r[[1]]), ""))
  if (!identical(ops, "~")) {
    return(list(type = if (all(ops != "~")) "logical" else "unknown"))
  }
  distributions <- unique(vapply(chosen, distribution_of, ""))
  if (length(distributions) != 1L) return(list(type = "unknown"))
  list(type = "stochastic", distribution = distributions)
}

# The distribution of a stochastic relation, also when it is bounded.
distribution_of <- function(r) {
  rhs <- r[[3]]
  if (is.call(rhs) && as.character(rhs[[1]]) %in% c("%T%", "%I%")) rhs <- rhs[[2]]
  if (is.call(rhs)) as.character(rhs[[1]])[1] else ""
}

# Whether the data give the node a value.
is_observed <- function(facts, node) {
  value <- tryCatch(eval(str2lang(node), facts$data, baseenv()), error = function(e) NULL)
  is.numeric(value) && length(value) == 1L && !is.na(value)
}

# The name of the sampler that updates the node, NA when none does.
sampler_of <- function(facts, node) {
  found <- facts$sampled[node]
  if (is.na(found)) NA_character_ else unname(found)
}

# JAGS's discrete distributions: a witness must be continuous.
discrete_distributions <- c("dbern", "dbetabin", "dbin", "dcat", "dhyper", "dinterval",
                            "dmulti", "dnegbin", "dpois", "dround")

# Why a witness cannot serve, or NULL.
witness_problem <- function(facts, witness) {
  if (is.null(witness) || identical(witness, NA)) return(NULL)
  kind <- node_kind(facts, witness)
  if (kind$type %in% c("data", "logical")) {
    return(paste0("its witness '", witness, "' is not a stochastic node."))
  }
  if (kind$type != "stochastic") return(NULL)
  if (kind$distribution %in% discrete_distributions) {
    return(paste0("its witness '", witness, "' follows ", kind$distribution,
                  "; a witness must be continuous."))
  }
  if (is.na(sampler_of(facts, witness)) && !is_observed(facts, witness)) {
    return(paste0("its witness '", witness, "' has no observed descendant, so it lies ",
                  "outside the graph that JAGS samples."))
  }
  NULL
}

# Why the tags of one target stand aside together, or NULL: the tags that
# could serve name different witnesses.
witness_disagreement <- function(facts, target) {
  named <- character(0)
  for (tag in facts$tags) {
    definition <- tag_definition(facts, tag)
    if (is.null(definition) || !identical(definition$target, target)) next
    if (length(dependants(facts, tag)) > 0L) next
    if (!is.null(witness_problem(facts, definition$witness))) next
    named[tag] <- if (identical(definition$witness, NA)) "none" else
      paste0("'", definition$witness, "'")
  }
  if (length(unique(named)) < 2L) return(NULL)
  paste0("the tags of its target '", target, "' name different witnesses (",
         paste0("'", names(named), "': ", named, collapse = "; "),
         "); all tags of one target must name the same witness, or none.")
}

# What keeps the module's finite sampler from making samplers now, or NULL.
finite_factory <- "Quenmark::Finite"
base_finite <- "base::Finite"

factory_problem <- function() {
  factories <- rjags::list.factories("sampler")
  ours <- which(factories$factory == finite_factory)
  base <- which(factories$factory == base_finite)
  if (length(ours) == 1L && !factories$status[ours]) {
    return("the sampler factory 'Quenmark::Finite' is switched off (rjags::set.factory()).")
  }
  if (length(base) != 1L || !factories$status[base]) {
    return(paste("'base::Finite' is switched off, and the module's finite sampler works only",
                 "right before it."))
  }
  if (length(ours) != 1L || ours + 1L != base) {
    return(paste0("the module's finite sampler does not stand right before 'base::Finite' ",
                  "among JAGS's sampler factories: load the module with ",
                  "load_quenmark_module(), then compile the model again."))
  }
  NULL
}

# Whether a sampler comes from a factory that JAGS asks before the module's
# finite sampler.
claims_first <- function(sampler) {
  factories <- rjags::list.factories("sampler")$factory
  ours <- match(finite_factory, factories)
  at <- match(sampler, factories)
  !is.na(at) && !is.na(ours) && at < ours
}
