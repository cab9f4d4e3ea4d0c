#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer into
# a private library (build/sanitize-lib; the normally installed package is not
# touched), checks that the sanitizers report a deliberate fault, then runs the
# R tests and the fuzzer of the .Call routines (tests/fuzz) under that build
# with the sanitizer run time preloaded. Any sanitizer report fails the run.
#
#   scripts/sanitize.sh [--calls N] [--seed S] [--no-build] [--no-tests]
#                       [--ref GIT-REF] [--replay SEED:INDEX]
#
# --calls: fuzz calls (default 5000; the long run is --calls 100000).
# --no-build: reuse the sanitized library of an earlier run.
# --no-tests: skip the R tests.
# --ref: build the sources of that commit instead of the work tree.
# --replay: run one fuzz call in this process and print its reproducer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$root/build/sanitize"
lib="$root/build/sanitize-lib"

calls=5000 seed=1 build=1 tests=1 ref="" replay=""
while [ $# -gt 0 ]; do
  case "$1" in
    --calls) calls="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --no-tests) tests=0; shift ;;
    --ref) ref="$2"; shift 2 ;;
    --replay) replay="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh"

# One set of flags for the package and the canary. Recovery from undefined
# behaviour is off, so that every report also ends the process.
sanitize_flags="-g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"

asan_runtime="$(g++ -print-file-name=libasan.so)"
if [ "${asan_runtime#/}" = "$asan_runtime" ] || [ ! -e "$asan_runtime" ]; then
  echo "The AddressSanitizer run time (libasan.so, shipped with g++) was not found." >&2
  exit 1
fi

# R's own allocations are never freed at exit, so leak reports are off. A
# failed allocation returns NULL, which R turns into its usual error, instead
# of ASan aborting; any one allocation is capped at 2 GB, so that a routine
# that trusts a hostile size fails fast instead of filling the machine.
sanitized() {
  env LD_PRELOAD="$asan_runtime" \
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=2048" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    R_LIBS="$lib" "$@"
}
report_pattern='ERROR: AddressSanitizer|ERROR: UndefinedBehaviorSanitizer|runtime error:|stack imbalance'

mkdir -p "$work"

if [ -n "$replay" ]; then
  cd "$root"
  sanitized Rscript tests/fuzz/fuzz.R --replay "$replay"
  exit $?
fi

if [ "$build" -eq 1 ]; then
  echo "== Sanitized build into $lib"
  # A copy of the sources (the files git tracks or would track, as they are
  # in the work tree), so that the work tree's objects and generated files
  # stay as they are.
  rm -rf "$work/pkg"
  mkdir -p "$work/pkg" "$lib"
  if [ -n "$ref" ]; then
    git -C "$root" archive "$ref" | tar -x -C "$work/pkg"
  elif git -C "$root" rev-parse --git-dir > /dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard \
      | while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done \
      | tar -c --null -T -) | tar -x -C "$work/pkg"
  else
    (cd "$root" && tar -c --exclude=./build --exclude='*.o' --exclude='*.so' .) \
      | tar -x -C "$work/pkg"
  fi
  cat > "$work/Makevars" <<EOF
CXX17FLAGS = $sanitize_flags
LDFLAGS = $(R CMD config LDFLAGS) -fsanitize=address,undefined
EOF
  # The load test of R CMD INSTALL would run without the run time preloaded.
  if ! R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS="-j$(nproc)" \
      R CMD INSTALL --preclean --no-multiarch --no-test-load -l "$lib" "$work/pkg" \
      > "$work/install.log" 2>&1; then
    cat "$work/install.log"
    exit 1
  fi
  echo "built in $SECONDS s"
fi
if ! ldd "$lib/Quenmark/libs/Quenmark.so" | grep libasan > /dev/null; then
  echo "The package in $lib is not built with AddressSanitizer." >&2
  exit 1
fi
sanitized Rscript -e "stopifnot(dirname(find.package('Quenmark')) == normalizePath('$lib'))"

echo "== Sanitizer self-check"
canary="$work/canary.so"
g++ -std=gnu++17 $sanitize_flags -fPIC -shared $(R CMD config --cppflags) \
  "$root/tests/fuzz/canary.cpp" -o "$canary"
for check in "canary_read_past_end|as.double(1:40)|ERROR: AddressSanitizer: heap-buffer-overflow" \
             "canary_signed_overflow|1L|runtime error"; do
  IFS="|" read -r routine argument expected <<< "$check"
  sanitized Rscript -e "dyn.load('$canary'); .Call('$routine', $argument)" \
    > "$work/canary.log" 2>&1 || true
  if grep -q "$expected" "$work/canary.log"; then
    echo "$routine: reported"
  else
    cat "$work/canary.log"
    echo "$routine: the sanitizers did not report this deliberate fault." >&2
    exit 1
  fi
done

status=0
if [ "$tests" -eq 1 ]; then
  echo "== R tests under the sanitizers"
  tests_start=$SECONDS
  # The tests of the copy that was built: nothing is written into the work tree.
  cd "$work/pkg/tests"
  if ! sanitized Rscript -e 'res <- testthat::test_dir("testthat", package = "Quenmark", load_package = "installed", reporter = "check", stop_on_failure = TRUE)' \
      2>&1 | tee "$work/tests.log"; then
    echo "R tests failed under the sanitizers." >&2
    status=1
  fi
  if grep -Eq "$report_pattern" "$work/tests.log"; then
    grep -E -A20 "$report_pattern" "$work/tests.log" | head -60
    echo "Sanitizer reports during the R tests (full log: $work/tests.log)." >&2
    status=1
  fi
  echo "R tests under the sanitizers: $((SECONDS - tests_start)) s"
fi

echo "== Fuzzing the .Call routines under the sanitizers"
cd "$root"
sanitized Rscript tests/fuzz/fuzz.R --calls "$calls" --seed "$seed" --out "$work/fuzz" || status=1

echo "sanitize.sh: $SECONDS s in all, $([ "$status" -eq 0 ] && echo "no findings" || echo "FAILED")"
exit $status
