#!/usr/bin/env bash
# valgrind memcheck over a representative subset (tools/valgrind-fits.R: one
# fit per engine and variant, forecasts, summaries, simulation, helpers,
# errors and a time-limited fit) against the normal build in .lib/. Fails on
# any invalid read or write, use of uninitialised values or invalid free
# (valgrind's exit code), and prints the errors whose stacks pass through
# vrox.so. R's own code is covered by the suppressions in
# tools/valgrind.supp, if any are needed.
#
#   tools/valgrind.sh            (or: make valgrind)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
logs="$root/valgrind-logs"
rm -rf "$logs"; mkdir -p "$logs"
supp=""
[ -f tools/valgrind.supp ] && supp="--suppressions=$root/tools/valgrind.supp"
R_LIBS="$root/.lib" R -d "valgrind --error-exitcode=1 --track-origins=yes --leak-check=no \
  --num-callers=30 $supp --log-file=$logs/vg.%p.log" --vanilla --slave \
  -f tools/valgrind-fits.R --args "$root/tools"
status=$?
echo "== valgrind summary (the R process; the other logs are forks that ran a shell)"
grep -h "ERROR SUMMARY" "$logs"/*.log
ours=$(grep -l "vrox.so" "$logs"/*.log 2>/dev/null | wc -l)
if [ "$ours" -gt 0 ]; then
  echo "== errors through vrox.so"
  grep -h -B2 -A25 "vrox.so" "$logs"/*.log | head -200
fi
echo "valgrind: exit status $status"
exit $status
