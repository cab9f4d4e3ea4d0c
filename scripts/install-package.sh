#!/usr/bin/env bash
# Builds the package tarball (with its vignette) from this checkout and
# installs it into R's first library, or, when that is not writable, into the
# user's library (which R then finds by itself in every later session).
#
#   scripts/install-package.sh [--quick]
#
# --quick: without building the vignette, and compiling on every core; the
# test run uses it (the vignette is built and checked by scripts/check.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "unknown option: $1" >&2; exit 2 ;;
esac
lib="$(Rscript -e 'cat(.libPaths()[1])')"
if [ ! -w "$lib" ]; then
  lib="$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')"
  mkdir -p "$lib"
fi
out="$root/build/tarball"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
build_options=()
if [ "$quick" -eq 1 ]; then
  build_options=(--no-build-vignettes --no-manual)
  export MAKEFLAGS="-j$(nproc)"
fi
R CMD build "${build_options[@]}" "$root" > build.log 2>&1 || { cat build.log; exit 1; }
R CMD INSTALL --no-multiarch -l "$lib" Quenmark_*.tar.gz
