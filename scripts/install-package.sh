#!/usr/bin/env bash
# Builds the package tarball (with its vignette) from this checkout and
# installs it into R's first library, or, when that is not writable, into the
# user's library (which R then finds by itself in every later session).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lib="$(Rscript -e 'cat(.libPaths()[1])')"
if [ ! -w "$lib" ]; then
  lib="$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')"
  mkdir -p "$lib"
fi
out="$root/build/tarball"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
R CMD build "$root" > build.log 2>&1 || { cat build.log; exit 1; }
R CMD INSTALL --no-multiarch -l "$lib" Quenmark_*.tar.gz
