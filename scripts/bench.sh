#!/usr/bin/env bash
# Sets up the machine, installs the package and runs every benchmark:
# the C++ micro-benchmarks (bench/*_bench.cpp) and the R-level ones (bench/*.R).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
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
