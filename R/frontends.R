# What loading the package does so that front ends which name the module
# find it: runjags and jagsUI load modules by name alone, in this process
# through rjags::load.module(name), which returns at once for a module JAGS
# has loaded already, and in the jags terminal program through
# `load Quenmark`, which searches the folders in JAGS_LIBS.

.onLoad <- function(libname, pkgname) {
  add_to_jags_libs(jags_module_dir())
  # The R functions of the package work without JAGS's part of it, so a
  # failure here is reported and not allowed to stop the package from loading.
  tryCatch(load_quenmark_module(),
           error = function(e) {
             warning("the JAGS module 'Quenmark' could not be loaded: ",
                     conditionMessage(e), call. = FALSE)
           })
}

.onUnload <- function(libpath) {
  remove_from_jags_libs()
}

# The folder this package added to JAGS_LIBS, to take away again at unload;
# empty when the folder was there already.
jags_libs_added <- new.env(parent = emptyenv())

# Appends the folder, so that folders the user named keep their precedence.
add_to_jags_libs <- function(folder) {
  folders <- jags_libs_folders()
  if (folder %in% folders) return(invisible(FALSE))
  set_jags_libs(c(folders, folder))
  jags_libs_added$folder <- folder
  invisible(TRUE)
}

remove_from_jags_libs <- function() {
  folder <- jags_libs_added$folder
  if (is.null(folder)) return(invisible(FALSE))
  set_jags_libs(setdiff(jags_libs_folders(), folder))
  rm("folder", envir = jags_libs_added)
  invisible(TRUE)
}

jags_libs_folders <- function() {
  value <- Sys.getenv("JAGS_LIBS")
  folders <- strsplit(value, .Platform$path.sep, fixed = TRUE)[[1]]
  folders[nzchar(folders)]
}

set_jags_libs <- function(folders) {
  if (length(folders) == 0L) {
    Sys.unsetenv("JAGS_LIBS")
  } else {
    Sys.setenv(JAGS_LIBS = paste(folders, collapse = .Platform$path.sep))
  }
}
