# Blocks declared in the call: qm_jags(..., blocks = list(c("alpha", "beta")))
# writes the dqm_block markers a model would otherwise spell out, one per
# element, so that the block gets exactly the sampler hand-written markers
# would give it.

# Block numbers counted down from the largest valid one, which a model's own
# markers are unlikely to use.
first_declared_block <- 1e9
block_marker_variable <- "Quenmark_block_marker"

# The model text and data with a marker for every element each block names.
# A name is a whole variable ("beta") or elements of one ("beta[2]",
# "beta[1:3]", "sigma[2, ]"); the elements are found by compiling the model
# once, with the data and the first chain's initial values, without running
# it.
declare_blocks <- function(text, data, inits, blocks, modules) {
  if (is.null(blocks)) return(list(text = text, data = data))
  if (!is.list(blocks) || length(blocks) == 0L ||
      !all(vapply(blocks, function(b) is.character(b) && length(b) > 0L && !anyNA(b), TRUE))) {
    stop("'blocks' must be a list of character vectors of node names.", call. = FALSE)
  }
  if (block_marker_variable %in% names(data)) {
    stop("'data' must not hold '", block_marker_variable, "': 'blocks' writes its markers ",
         "there.", call. = FALSE)
  }
  load_runner_modules(modules)
  probe <- tryCatch(
    compile_text(text, data, inits, 0L),
    error = function(e) stop("chain 1: ", conditionMessage(e), call. = FALSE))
  state <- probe$state()[[1]]
  members <- lapply(blocks, function(names) unlist(lapply(names, block_elements, state)))
  for (k in seq_along(members)) {
    if (length(unique(members[[k]])) < 2L) {
      stop("'blocks' entry ", k, " names ", length(unique(members[[k]])), " node; a block ",
           "joins two or more.", call. = FALSE)
    }
  }
  all_members <- unlist(members)
  twice <- unique(all_members[duplicated(all_members)])
  if (length(twice) > 0L) {
    stop("'blocks' names ", paste0("'", twice, "'", collapse = ", "),
         " more than once; a node joins one block.", call. = FALSE)
  }
  # A node that holds several values (an LKJ node, say) joins a block whole,
  # through one marker on its first element: markers on each of its elements
  # would be markers on expressions, which declare nothing.
  whole <- vector_nodes(text, data, state)
  members <- lapply(members, join_whole_nodes, whole)
  all_members <- unlist(members)
  numbers <- rep(first_declared_block - seq_along(members) + 1, lengths(members))
  markers <- paste0("  ", block_marker_variable, "[", seq_along(all_members), "] ~ dqm_block(",
                    all_members, ", ", format(numbers, scientific = FALSE, trim = TRUE), ")")
  list(text = paste0(sub("\\}[[:space:]]*$", "", text), "\n", paste(markers, collapse = "\n"),
                     "\n}\n"),
       data = c(data, stats::setNames(list(rep(0, length(all_members))), block_marker_variable)))
}

# The unobserved elements one name of `blocks` stands for, named as JAGS
# names them.
block_elements <- function(name, state) {
  parsed <- tryCatch(str2lang(name), error = function(e) NULL)
  is_element <- is.call(parsed) && identical(parsed[[1]], as.name("[")) && is.name(parsed[[2]])
  variable <- if (is.name(parsed)) as.character(parsed) else if (is_element) {
    as.character(parsed[[2]])
  }
  value <- if (!is.null(variable)) state[[variable]]
  if (is.null(value)) {
    stop("'blocks' entry '", name, "' is not an unobserved stochastic node of the model.",
         call. = FALSE)
  }
  elements <- array(element_names(variable, value), dim = dim(value) %||% length(value))
  free <- array(!is.na(as.vector(value)), dim = dim(elements))
  if (is_element) {
    picked <- tryCatch({
      index <- as.list(parsed)[-(1:2)]
      if (length(index) != length(dim(elements))) stop("wrong number of indices")
      call <- as.call(c(list(as.name("["), quote(x)), index, list(drop = FALSE)))
      list(names = eval(call, list(x = elements), baseenv()),
           free = eval(call, list(x = free), baseenv()))
    }, error = function(e) NULL)
    if (is.null(picked) || anyNA(picked$names)) {
      stop("'blocks' entry '", name, "' names elements outside '", variable, "'.",
           call. = FALSE)
    }
    if (!all(picked$free)) {
      stop("'blocks' entry '", name, "' names observed elements of '", variable, "'.",
           call. = FALSE)
    }
    return(as.vector(picked$names))
  }
  as.vector(elements[free])
}

# The elements of each stochastic node of the model that holds more than one
# value, where its relation gives the node's extent without loop indices
# (`u ~ dqm_lkj_cpc(a)`, `v[1:3] ~ ...`).
vector_nodes <- function(text, data, state) {
  nodes <- list()
  for (relation in read_model(text)$relations) {
    if (!identical(relation[[1]], as.name("~"))) next
    lhs <- relation[[2]]
    indexed <- is.call(lhs) && identical(lhs[[1]], as.name("[")) && is.name(lhs[[2]])
    variable <- if (is.name(lhs)) as.character(lhs) else if (indexed) as.character(lhs[[2]])
    value <- if (!is.null(variable)) state[[variable]]
    if (is.null(value) || length(value) < 2L) next
    elements <- array(element_names(variable, value), dim = dim(value) %||% length(value))
    picked <- if (!indexed) as.vector(elements) else tryCatch({
      index <- as.list(lhs)[-(1:2)]
      call <- as.call(c(list(as.name("["), quote(x)), index, list(drop = FALSE)))
      as.vector(eval(call, c(list(x = elements), data), baseenv()))
    }, error = function(e) NULL)
    if (length(picked) > 1L && !anyNA(picked)) nodes[[length(nodes) + 1L]] <- picked
  }
  nodes
}

# One block's elements with each whole node of several values in `whole`
# kept as its first element.
join_whole_nodes <- function(members, whole) {
  for (node in whole) {
    inside <- node %in% members
    if (!any(inside)) next
    if (!all(inside)) {
      stop("'blocks' names some elements of ", sub("\\[.*", "", node[1]), "[] but not all: ",
           "its ", length(node), " elements form one node, which joins a block whole.",
           call. = FALSE)
    }
    members <- members[!members %in% node[-1]]
  }
  members
}
