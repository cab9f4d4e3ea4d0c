#!/usr/bin/env bash
# Sets up a fresh Debian machine, installs the package and runs the demonstration
# analysis, which writes its figure to build/demo/demonstration.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/install-package.sh"
Rscript "$root/inst/analysis/demonstration.R" "$root/build/demo"
echo "The figure is $root/build/demo/demonstration.png"
