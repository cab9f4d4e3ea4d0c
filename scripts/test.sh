#!/usr/bin/env bash
# Sets up a fresh Debian machine, installs the package, and runs every test:
# the R tests (real JAGS engine through rjags), the same tests and a fuzzer of
# the .Call routines under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/sanitize.sh), the C++ unit tests (CTest), and R CMD check --as-cran
# on the built tarball (scripts/check.sh), which fails on any WARNING.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/install-package.sh"

echo "== R tests"
cd "$root/tests"
NOT_CRAN=true Rscript -e 'res <- testthat::test_dir("testthat", package = "Quenmark", load_package = "installed", reporter = "check", stop_on_failure = TRUE)'

echo "== Sanitizers"
"$root/scripts/sanitize.sh" --calls 5000

echo "== C++ tests"
build="$root/build/cpp-tests"
cmake -S "$root/tests/cpp" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

echo "== R CMD check --as-cran"
"$root/scripts/check.sh"
