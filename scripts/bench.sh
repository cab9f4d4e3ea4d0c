#!/usr/bin/env bash
# Sets up the machine, installs the package and runs every benchmark:
# the C++ micro-benchmarks (bench/*_bench.cpp) and the R-level ones (bench/*.R).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
# bench/blocks.R sets Stan's NUTS (rstan, from Debian) beside the samplers;
# only the benchmarks need it.
. "$root/scripts/apt-packages.sh"
install_missing_packages r-cran-rstan
# bench/selection.R measures BAS beside the samplers; Debian does not package
# it, so it comes from CRAN, once, into the library the package goes to.
Rscript -e 'if (!requireNamespace("BAS", quietly = TRUE)) {
  lib <- .libPaths()[1]
  if (file.access(lib, 2) != 0) {
    lib <- path.expand(Sys.getenv("R_LIBS_USER"))
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  }
  install.packages("BAS", lib = lib)
}'
mkdir -p "$root/build"
"$root/scripts/install-package.sh" > "$root/build/install.log" 2>&1 || { cat "$root/build/install.log"; exit 1; }

build="$root/build/bench"
cmake -S "$root/bench" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"
for exe in "$build"/*_bench; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" --benchmark_min_time=0.2
done
for script in "$root"/bench/*.R; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script")"
  Rscript "$script"
done
