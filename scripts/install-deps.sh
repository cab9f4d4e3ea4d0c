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
