#' Load the Quenmark module into JAGS
#'
#' Makes the model-language names of this package and its samplers available
#' to models compiled afterwards with [rjags::jags.model()]: the priors
#' `dqm_invgamma`, `dqm_moment`, `dqm_invmoment` (see [dqm_invgamma()],
#' [dqm_moment()]) and [dqm_lkj_cpc], the transforms [qm_lkj_cholesky],
#' [qm_lkj_cholesky_ordered] and [qm_lkj_corr], the markers [dqm_gate] and
#' [dqm_block], the tags [qm_finite_tag] and `qm_finite_witness_tag`, and the
#' samplers "Quenmark::GatedSlice", "Quenmark::FactorSlice" and
#' "Quenmark::Finite".
#'
#' The module lives in the package's own shared library, which R has already
#' loaded, so rjags only asks JAGS to activate it. The function then puts the
#' module's finite sampler right before JAGS's own "base::Finite" sampler,
#' the only place where the finite readout ([finite_readout()]) works.
#' Calling it again changes nothing; after
#' `rjags::unload.module("Quenmark")` it loads the module again.
#'
#' Loading the package calls it once, so that front ends which load modules
#' by name, `rjags::load.module("Quenmark")`, find the module loaded already:
#' `runjags::run.jags(..., modules = "Quenmark")` and
#' `jagsUI::jags(..., modules = c("glm", "Quenmark"))` need nothing but
#' `library(Quenmark)` (for jagsUI's `parallel = TRUE` see
#' [install_jags_module()]). The module's samplers take only nodes that a
#' model marks with its names, so models without them get the samplers they
#' get without the module. Call the function yourself after anything has
#' unloaded the module, as jagsUI does with every module a call does not
#' name.
#'
#' Outside R, in the `jags` terminal program or a front end that drives it,
#' name the folder [jags_module_dir()] returns in the environment variable
#' `JAGS_LIBS` and load the module by its name alone:
#' ```
#' $ cat script.cmd
#' load Quenmark
#' model in "model.bug"
#' data in "data.R"
#' compile, nchains(2)
#' initialize
#' update 1000
#' monitor mu
#' monitor Quenmark_finite_readout_1
#' update 2000
#' coda *
#' exit
#' $ JAGS_LIBS="$(Rscript -e 'cat(Quenmark::jags_module_dir())')" jags script.cmd
#' ```
#' `load /full/path/Quenmark` prints "ok" but leaves the names unknown:
#' the terminal opens the file, then asks JAGS for a module named after the
#' whole path, and there is none. In the terminal the model's tag nodes put the finite
#' sampler in place when the model is initialised, so `Quenmark_finite_readout_1`
#' works as from R. [install_jags_module()] links the library into a folder
#' of your choice instead.
#'
#' @param quiet passed to [rjags::load.module()].
#' @return `TRUE`, invisibly.
#' @seealso [Quenmark-package] for an overview; [jags_module_dir()] for the
#'   module outside R.
#' @examples
#' load_quenmark_module()
#' "Quenmark" %in% rjags::list.modules()
#' rjags::list.factories("sampler")   # Quenmark::Finite right before base::Finite
#' @export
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
