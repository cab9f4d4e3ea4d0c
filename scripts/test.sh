#!/usr/bin/env bash
# The complete functional test run: sets up a fresh Debian machine, installs
# the package, and runs the C++ unit tests (CTest) against the installed
# library and every R test (the real JAGS engine through rjags) against the
# installed package, the R test files two at a time.
#
# The slower gates run in CI only (.ci/run): the same R tests and a fuzzer of
# the .Call routines under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/sanitize.sh), and R CMD check --as-cran with the vignette
# (scripts/check.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cores="$(nproc)"
started=$SECONDS
stage() { echo "== $1 (at $((SECONDS - started)) s)"; }
"$root/scripts/install-deps.sh"
"$root/scripts/install-package.sh" --quick

stage "C++ tests"
# The tests link the installed Quenmark.so, the library R loads, so the
# sources are compiled once. The test code itself is built unoptimised: it
# only drives the library, and compiles in half the time.
library="$(Rscript -e 'cat(system.file("libs", "Quenmark.so", package = "Quenmark", mustWork = TRUE))')"
build="$root/build/cpp-tests-installed"
cmake -S "$root/tests/cpp" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" -DQUENMARK_LIBRARY="$library" >/dev/null
cmake --build "$build" -j "$cores"
ctest --test-dir "$build" --output-on-failure -j "$cores"

stage "R tests"
cd "$root/tests"
# testthat's parallel mode: each worker process loads the package once and
# takes the next file; the longest files start first (DESCRIPTION).
TESTTHAT_PARALLEL=TRUE TESTTHAT_CPUS="$(( cores > 2 ? cores : 2 ))" NOT_CRAN=true \
  Rscript -e 'res <- testthat::test_dir("testthat", package = "Quenmark", load_package = "installed", reporter = "check", stop_on_failure = TRUE)'
stage "done"
