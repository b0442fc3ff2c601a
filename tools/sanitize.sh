#!/usr/bin/env bash
# AddressSanitizer and UndefinedBehaviorSanitizer run of the test suite.
#
# Builds vrox with -fsanitize=address,undefined -fno-omit-frame-pointer (gcc)
# from a copy of the sources in .san-build/ into the library .lib-san/, so
# the normal build (src/*.o, .lib/) is never touched; then runs the testthat
# suite against that library with libasan preloaded (R itself is not
# instrumented) and leak detection off. Every report goes to a log file in
# .san-logs/; the run fails when the suite fails or any report was written.
#
#   tools/sanitize.sh            (or: make sanitize)
#   SAN_TESTS=test-smc.R tools/sanitize.sh     (only the files matching)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$root/.san-build"
lib="$root/.lib-san"
logs="$root/.san-logs"
mkdir -p "$build" "$lib"
rm -rf "$logs"
mkdir -p "$logs"

# Copy the package sources, keeping the objects of an earlier sanitizer
# build when no header changed since (R does not track header dependencies).
if [ -f "$lib/.stamp" ] && [ -n "$(find src -name '*.h' -newer "$lib/.stamp")" ]; then
  find "$build/src" -name '*.o' -delete 2>/dev/null || true
  rm -f "$build"/src/*.so
fi
dirs=""
for d in R src data man tests inst tools; do [ -d "$d" ] && dirs="$dirs $d"; done
# tar keeps the modification times, so make rebuilds only what changed
tar -cf - --exclude='*.o' --exclude='*.so' --exclude='*.dll' $dirs DESCRIPTION NAMESPACE | tar -C "$build" -xf -
# sources deleted since the last copy
(cd "$build" && find src -name '*.cpp' -o -name '*.h') | while read -r f; do
  [ -e "$f" ] || rm -f "$build/$f" "$build/${f%.cpp}.o"
done

export R_MAKEVARS_USER="$root/tools/Makevars.san"
echo "Building the sanitizer library in $lib ..."
if ! MAKEFLAGS=-j2 R CMD INSTALL --no-test-load --library="$lib" "$build" > "$lib/install.log" 2>&1; then
  cat "$lib/install.log"; exit 1
fi
touch "$lib/.stamp"
grep -q -- "-fsanitize=address" "$lib/install.log" || { echo "the sanitizer flags did not reach the compiler"; exit 1; }

asan="$(gcc -print-file-name=libasan.so)"
export LD_PRELOAD="$asan"
# Leak detection off (R keeps memory until exit by design); every report to
# a log file; allocations beyond 6 GB fail as they would under the fuzzer's
# address-space limit instead of taking the shared machine's memory.
export ASAN_OPTIONS="detect_leaks=0:log_path=$logs/asan:allocator_may_return_null=1:max_allocation_size_mb=6000:detect_odr_violation=0"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$logs/ubsan"
export VROX_SANITIZED=1

status=0
if [ -n "${SAN_TESTS:-}" ]; then
  (cd "$build/tests/testthat" && R_LIBS="$lib" Rscript -e "library(testthat); library(vrox); \
     for (f in list.files('.', pattern = '$SAN_TESTS')) { source('helper-cpp.R'); print(test_file(f)) }") || status=$?
else
  (cd "$build" && R_LIBS="$lib" Rscript "$root/tools/run-tests.R") || status=$?
fi
unset LD_PRELOAD

reports=$(find "$logs" -type f | wc -l)
if [ "$reports" -gt 0 ]; then
  echo "Sanitizer reports ($reports files in $logs):"
  for f in "$logs"/*; do echo "== $f"; head -40 "$f"; done
fi
echo "sanitize: test suite exit status $status, $reports sanitizer report files"
[ "$status" -eq 0 ] && [ "$reports" -eq 0 ]
