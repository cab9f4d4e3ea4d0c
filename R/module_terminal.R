#' The module for JAGS outside R and for front ends
#'
#' The package's shared library is also a JAGS module, so the `jags`
#' terminal program and front ends that drive it can load it too.
#' `jags_module_dir()` returns the folder that holds it, to be named in the
#' environment variable `JAGS_LIBS`; `install_jags_module()` links (or
#' copies) the library into a folder of your choice, by default the folder
#' in which [rjags::load.module()] looks for a module given by its name.
#'
#' Loading the package appends `jags_module_dir()` to `JAGS_LIBS` in the R
#' session (and takes it away again when the package is unloaded), so `jags`
#' programs started from the session, as runjags's terminal methods start
#' them, find the module by its name with nothing else to do.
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
#' They do the same in an R process that has never run
#' [load_quenmark_module()], such as a front end's worker that loads the
#' module through rjags alone.
#'
#' @section R processes that have not loaded the package:
#' The parallel workers of jagsUI (`parallel = TRUE`), and those of runjags's
#' "rjparallel" method on a socket cluster you give it (by default it forks
#' its workers, which need nothing), are fresh R processes
#' that load modules with `rjags::load.module(name)`, which looks only in the
#' folder `getOption("jags.moddir")`: JAGS's own module folder unless you set
#' the option. Once per installation of JAGS, put the module there:
#' ```
#' Quenmark::install_jags_module()
#' ```
#' This needs write access to that folder. Without it, make a folder of your
#' own with the module and links to JAGS's modules, and name it for every R
#' process in `~/.Rprofile`:
#' ```
#' dir <- path.expand("~/jags-modules")
#' Quenmark::install_jags_module(dir)
#' jags <- list.files(getOption("jags.moddir"), full.names = TRUE)
#' file.symlink(jags, dir)
#' # and in ~/.Rprofile:  options(jags.moddir = "~/jags-modules")
#' ```
#' The default, a symbolic link, follows later installations of the package.
#' A copy (`copy = TRUE`) does not, and a process that loads both the
#' package and such a copy has two different libraries that each claim the
#' name "Quenmark".
#'
#' @param dir the folder to put the module in; created if missing. By
#'   default the folder in which [rjags::load.module()] looks,
#'   `getOption("jags.moddir")`.
#' @param copy `FALSE` to make a symbolic link, which follows updates of the
#'   package (where the system allows links; otherwise the library is
#'   copied), or `TRUE` to copy it.
#' @param overwrite `TRUE` to replace an existing `Quenmark` module in `dir`.
#'   A link to this very library is left as it is, so that installing again
#'   changes nothing.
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
install_jags_module <- function(dir = getOption("jags.moddir"), copy = FALSE,
                                overwrite = FALSE) {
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
  link <- Sys.readlink(target)
  is_link <- !is.na(link) && nzchar(link)
  if (!copy && is_link && file.exists(target) &&
      normalizePath(target) == normalizePath(source)) {
    return(invisible(target))
  }
  # A dangling link is not seen by file.exists() but would block the new one.
  if (file.exists(target) || is_link) {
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
