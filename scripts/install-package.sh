#!/usr/bin/env bash
# Builds and installs the R package from this checkout into R's default library.
set -euo pipefail
cd "$(dirname "$0")/.."
R CMD INSTALL --preclean --no-multiarch . 
