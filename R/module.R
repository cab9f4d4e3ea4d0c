#' Load the Quenmark module into JAGS
#'
#' Makes the model-language names of this package ("dqm_gate", "dqm_block",
#' ...) and its samplers available to models compiled afterwards with
#' `rjags::jags.model()`. The module lives in the package's own shared
#' library, which R has already loaded; rjags then finds that library loaded
#' and only asks JAGS to activate the module. It then puts the module's finite
#' sampler right before JAGS's own "base::Finite", the only place where the
#' finite readout works. Calling this again changes nothing.
#'
#' @param quiet passed to `rjags::load.module()`.
#' @return `TRUE`, invisibly.
load_quenmark_module <- function(quiet = TRUE) {
  rjags::load.module("Quenmark", path = quenmark_library_dir(), quiet = quiet)
  # Loading puts the module's factories at the front of JAGS's list; the
  # finite sampler works only right before JAGS's own finite sampler.
  .Call(Quenmark_prepare_finite_readout)
  invisible(TRUE)
}

# rjags compares the file path it builds with the paths of loaded DLLs as
# plain strings; taking the directory from R's own record of the loaded DLL
# guarantees the match, so rjags does not dyn.load the library a second time.
quenmark_library_dir <- function() {
  dirname(getLoadedDLLs()[["Quenmark"]][["path"]])
}
