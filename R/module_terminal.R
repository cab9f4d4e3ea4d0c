#' The module for JAGS outside R
#'
#' The package's shared library is also a JAGS module, so the `jags`
#' terminal program and front ends that drive it can load it too.
#' `jags_module_dir()` returns the folder that holds it, to be named in the
#' environment variable `JAGS_LIBS`; `install_jags_module()` links (or
#' copies) the library into a folder of your choice, for a front end that
#' takes one folder of modules.
#'
#' The `jags` script of JAGS 4.3.1 searches `JAGS_LIBS` and then JAGS's own
#' module folder for the name given to its `load` command. Give the name
#' alone, `load Quenmark`: with a path, `load /some/folder/Quenmark` prints
#' "ok" but the names stay unknown, because the terminal opens the file and
#' then asks JAGS for a module named after the whole path, and no module has
#' that name. (The library is named `Quenmark.so` without a "lib" prefix,
#' which is what both the terminal and [rjags::load.module()] expect.)
#'
#' From the terminal the finite readout ([finite_readout()]) works as from
#' R: a model that defines `Quenmark_finite_1 <- qm_finite_tag(k)` gets
#' the module's finite sampler for `k` and answers
#' `monitor Quenmark_finite_readout_1`. The terminal has no counterpart of
#' [load_quenmark_module()]'s second step, so the tag nodes themselves put
#' the module's finite sampler in place when JAGS initialises the model.
#'
#' @param dir the folder to put the module in; created if missing.
#' @param copy `FALSE` to make a symbolic link, which follows updates of the
#'   package (where the system allows links; otherwise the library is
#'   copied), or `TRUE` to copy it.
#' @param overwrite `TRUE` to replace an existing `Quenmark` module in `dir`.
#' @return `jags_module_dir()`: the folder, an absolute path.
#'   `install_jags_module()`: the path of the module in `dir`, invisibly.
#' @seealso [load_quenmark_module()] for R.
#' @examples
#' jags_module_dir()
#' # In a shell, with the folder printed above:
#' #   JAGS_LIBS=<folder> jags script.cmd
#' # where script.cmd starts with "load Quenmark".
#' \donttest{
#' path <- install_jags_module(file.path(tempdir(), "jags-modules"))
#' basename(path)
#' }
#' @export
jags_module_dir <- function() {
  normalizePath(quenmark_library_dir(), mustWork = TRUE)
}

#' @rdname jags_module_dir
#' @export
install_jags_module <- function(dir, copy = FALSE, overwrite = FALSE) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    stop("'dir' must be one folder path.", call. = FALSE)
  }
  if (!isTRUE(copy) && !isFALSE(copy)) stop("'copy' must be TRUE or FALSE.", call. = FALSE)
  if (!isTRUE(overwrite) && !isFALSE(overwrite)) {
    stop("'overwrite' must be TRUE or FALSE.", call. = FALSE)
  }
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE)) {
    stop("could not create the folder '", dir, "'.", call. = FALSE)
  }
  name <- paste0("Quenmark", .Platform$dynlib.ext)
  source <- file.path(jags_module_dir(), name)
  target <- file.path(normalizePath(dir, mustWork = TRUE), name)
  # A dangling link is not seen by file.exists() but would block the new one.
  link <- Sys.readlink(target)
  if (file.exists(target) || (!is.na(link) && nzchar(link))) {
    if (!overwrite) {
      stop("'", target, "' exists; give overwrite = TRUE to replace it.", call. = FALSE)
    }
    if (unlink(target) != 0L) stop("could not remove '", target, "'.", call. = FALSE)
  }
  linked <- !copy && suppressWarnings(file.symlink(source, target))
  if (!linked && !file.copy(source, target)) {
    stop("could not put the module into '", dir, "'.", call. = FALSE)
  }
  invisible(target)
}
