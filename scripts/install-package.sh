#!/usr/bin/env bash
# Builds and installs the R package from this checkout into R's first library,
# or, when that is not writable, into the user's library (which R then finds
# by itself in every later session).
set -euo pipefail
cd "$(dirname "$0")/.."
lib="$(Rscript -e 'cat(.libPaths()[1])')"
if [ ! -w "$lib" ]; then
  lib="$(Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))')"
  mkdir -p "$lib"
fi
R CMD INSTALL --preclean --no-multiarch -l "$lib" .
