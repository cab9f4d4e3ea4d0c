# Why the module's finite sampler owns no target of a tag, for the error of
# finite_readout(). The tags of the compiled model are judged in the module
# by the finite sampler factory's own rule; what the rule cannot see (where
# the factory stands among JAGS's factories, which sampler took the target
# first) is read from rjags.

# Whether the module is loaded in JAGS now; without it no readout can be
# asked for.
quenmark_module_loaded <- function() {
  "Quenmark" %in% rjags::list.modules()
}

# The module's verdict on every finite tag of a compiled model: the tag, its
# target and witness, the rule that failed ("qualifies" when none did) and
# a sentence saying why.
finite_declarations <- function(model) {
  as.data.frame(.Call(Quenmark_finite_declarations, model$ptr()), stringsAsFactors = FALSE)
}

# Why the runner's tag of a readout element has no sampler of the module,
# as the first chain's model judged it.
readout_reason <- function(gates, tag) {
  judged <- attr(gates, "finite")
  row <- if (!is.null(judged)) judged[judged$tag == tag, , drop = FALSE]
  if (!is.null(row) && nrow(row) == 1L && row$verdict != "qualifies") return(row$reason)
  "the module's finite sampler did not take it (is it a dcat or dbern node?)."
}

# One sentence per tag (digits as written), saying why its target has no
# finite sampler of the module.
unowned_reasons <- function(model, tags) {
  judged <- finite_declarations(model)
  samplers <- rjags::list.samplers(model)
  owner <- stats::setNames(rep(names(samplers), lengths(samplers)),
                           gsub(" ", "", unlist(samplers, use.names = FALSE), fixed = TRUE))
  vapply(tags, function(d) {
    unowned_reason(judged[judged$tag == paste0("Quenmark_finite_", d), , drop = FALSE], owner, d)
  }, "", USE.NAMES = FALSE)
}

unowned_reason <- function(judged, owner, digits) {
  why <- function(...) paste0("no finite readout for 'Quenmark_finite_", digits, "': ", ...)
  if (nrow(judged) == 0L) {
    return(why("the module's finite sampler does not own its target; ",
               "?qm_finite_tag says which targets, witnesses and tags qualify."))
  }
  if (judged$verdict != "qualifies") return(why(judged$reason))
  target <- judged$target
  placement <- factory_problem()
  if (!is.null(placement)) return(why(placement))
  sampler <- if (target %in% names(owner)) owner[[target]] else NA_character_
  if (!is.na(sampler) && claims_first(sampler)) {
    return(why("the sampler '", sampler, "' took its target '", target,
               "' before the module's finite sampler was asked."))
  }
  why("JAGS gave its target '", target, "' to '", sampler, "': the module's ",
      "finite sampler did not stand right before an active 'base::Finite' when ",
      "the model was compiled (load the module with load_quenmark_module(), ",
      "then compile the model).")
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
