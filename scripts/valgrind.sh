#!/usr/bin/env bash
# Runs load, compile, sample, delete and unload cycles of the module under
# valgrind and fails on any invalid access or definite leak in the package's
# own library. Slow (several minutes): run it by hand, not in CI.
#   ./scripts/valgrind.sh [cycles]     (default 10)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)"; exit 1; }
log="$root/build/valgrind-cycles.log"
mkdir -p "$root/build"
status=0
QUENMARK_CYCLES="${1:-10}" R -d "valgrind --leak-check=full --errors-for-leak-kinds=none --error-exitcode=3 --log-file=$log" \
  --vanilla --no-echo -f "$root/tests/valgrind/module_cycles.R" || status=$?
grep -E "ERROR SUMMARY|definitely lost:|indirectly lost:" "$log" | tail -3
# R, JAGS and the system libraries keep some memory to the end; only a loss
# record that passes through this package's library counts against it.
ours=$(awk '/are definitely lost in loss record/ {block=1; text=""} block {text=text $0 "\n"} /^==[0-9]+== $/ && block {if (text ~ /Quenmark\.so/) printf "%s", text; block=0}' "$log")
if [ -n "$ours" ]; then
  printf '%s\n' "$ours"
  echo "definite leaks through Quenmark.so"
  status=4
fi
exit $status
