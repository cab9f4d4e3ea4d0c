#!/usr/bin/env bash
# Builds the package tarball and runs R CMD check --as-cran on it (tests and
# examples included, no PDF manual). Fails on any ERROR or WARNING; NOTEs are
# listed (the README's development section explains the ones that remain).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/check"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
R CMD build "$root" > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls Quenmark_*.tar.gz)
# jagsUI, which the tests suggest, lives with the rjags it needs in a library
# of its own (scripts/install-deps.sh); placed behind R's libraries, it is
# found while everything else keeps the rjags that comes first.
jagsui_library="${QUENMARK_JAGSUI_LIBRARY:-/usr/local/lib/R/jagsui-library}"
if [ -d "$jagsui_library/jagsUI" ]; then
  R_LIBS_SITE="$(Rscript -e 'cat(.Library.site, sep = .Platform$path.sep)'):$jagsui_library"
  export R_LIBS_SITE
fi
# No network here: skip the CRAN-incoming lookups and the clock check.
status=0
_R_CHECK_CRAN_INCOMING_=FALSE _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE _R_CHECK_SYSTEM_CLOCK_=0 \
  R CMD check --as-cran --no-manual "$tarball" > check.log 2>&1 || status=$?
log="$out/Quenmark.Rcheck/00check.log"
grep -E "^\* .*(NOTE|WARNING|ERROR)$" -A8 "$log" || true
summary=$(grep -E "^Status:" "$log" || echo "Status: no status line")
echo "$summary"
if [ "$status" -ne 0 ] || echo "$summary" | grep -qE "WARNING|ERROR|no status"; then
  echo "R CMD check failed (details in $log)"
  exit 1
fi
