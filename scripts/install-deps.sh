#!/usr/bin/env bash
# Installs, through apt, whatever this project needs that the machine lacks.
# Safe to run repeatedly: when everything is present it changes nothing.
set -euo pipefail
. "$(dirname "$0")/apt-packages.sh"

packages=(
  jags pkg-config r-cran-rjags r-cran-coda
  cmake libgtest-dev libbenchmark-dev
  locales procps
  # the help pages are generated with roxygen2; R CMD check --as-cran wants
  # checkbashisms (devscripts) for the configure script
  r-cran-roxygen2 devscripts
  # the vignette is R Markdown built through knitr; the runner converts to
  # posterior's draws when that package is present
  r-cran-knitr r-cran-rmarkdown pandoc r-cran-posterior
  # model comparison by PSIS-LOO and WAIC
  r-cran-loo
  # the runner reads the range of every quantity in a chain at once
  r-cran-matrixstats
  # qm_jags(cluster = "future") runs chains under the user's future plan
  r-cran-future r-cran-future.apply
  # R CMD check --as-cran checks the size of the built vignette with qpdf
  qpdf
)
# testthat may come from CRAN already; only ask apt for it when R lacks it.
if ! Rscript -e 'quit(status = !requireNamespace("testthat", quietly = TRUE))' >/dev/null 2>&1; then
  packages+=(r-cran-testthat)
fi

install_missing_packages "${packages[@]}"

# The locale tests need a locale whose decimal separator is a comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "Could not create the de_DE.UTF-8 locale; the decimal-comma test will be skipped."
fi

# The tests of the module in the front ends users run it from. runjags comes
# from CRAN into R's own library. jagsUI needs rjags 4-17 or later, which
# CRAN builds from source against the installed JAGS, while the rest of the
# tests keep Debian's rjags: jagsUI and that rjags go into a library of their
# own, which only the jagsUI tests put first, in a child R process.
r_has() {  # r_has PACKAGE MINIMUM_VERSION LIBRARY (empty: R's own libraries)
  Rscript -e 'a <- commandArgs(TRUE); lib <- if (nzchar(a[3])) a[3]
    v <- tryCatch(packageVersion(a[1], lib.loc = lib), error = function(e) NULL)
    quit(status = is.null(v) || v < a[2])' "$@" >/dev/null 2>&1
}
if ! r_has runjags 0 ""; then
  echo "Installing from CRAN: runjags"
  as_root Rscript -e 'install.packages("runjags", quiet = TRUE)'
  r_has runjags 0 "" || { echo "Could not install runjags." >&2; exit 1; }
fi
jagsui_library="${QUENMARK_JAGSUI_LIBRARY:-/usr/local/lib/R/jagsui-library}"
if ! r_has rjags 4-17 "$jagsui_library" || ! r_has jagsUI 0 "$jagsui_library"; then
  echo "Installing from CRAN into $jagsui_library: rjags jagsUI"
  as_root mkdir -p "$jagsui_library"
  as_root Rscript -e 'install.packages(c("rjags", "jagsUI"), lib = commandArgs(TRUE)[1], quiet = TRUE)' "$jagsui_library"
  if ! r_has rjags 4-17 "$jagsui_library" || ! r_has jagsUI 0 "$jagsui_library"; then
    echo "Could not install rjags 4-17 and jagsUI into $jagsui_library." >&2
    exit 1
  fi
fi
