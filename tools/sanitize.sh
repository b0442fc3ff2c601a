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
if [ -f "$lib/.stamp" ] && [ -n "$(find src tools/Makevars.san -name '*.h' -newer "$lib/.stamp" -o -name Makevars.san -newer "$lib/.stamp")" ]; then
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
ldd "$lib/vrox/libs/vrox.so" | grep libasan > /dev/null || { echo "the sanitizer flags did not reach the compiler"; exit 1; }

asan="$(gcc -print-file-name=libasan.so)"
export LD_PRELOAD="$asan"
# Leak detection off (R keeps memory until exit by design); allocations
# beyond 6 GB fail as they would under the fuzzer's address-space limit
# instead of taking the shared machine's memory. Reports go to stderr (and,
# where the runtime honours log_path, to $logs); both are searched.
export ASAN_OPTIONS="detect_leaks=0:log_path=$logs/asan:allocator_may_return_null=1:max_allocation_size_mb=6000:detect_odr_violation=0"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$logs/ubsan"
export VROX_SANITIZED=1
pattern='runtime error:|ERROR: AddressSanitizer|ERROR: UndefinedBehaviorSanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer'

# Self-check: both sanitizers must report deliberate faults, or a clean run
# below would prove nothing.
if [ "${SAN_SELF_CHECK:-1}" != "0" ]; then
  ok=1
  for fault in "san_overflow(5L)" "san_heap_overflow(10L)"; do
    Rscript -e "Rcpp::sourceCpp('$root/tools/san-selfcheck.cpp', cacheDir = '$build/selfcheck', rebuild = TRUE); $fault" \
      > "$logs/selfcheck.out" 2>&1 || true
    cat "$logs"/asan* "$logs"/ubsan* >> "$logs/selfcheck.out" 2>/dev/null || true
    grep -Eq "$pattern" "$logs/selfcheck.out" || { echo "sanitize: $fault was not reported"; ok=0; }
    rm -f "$logs"/*
  done
  [ "$ok" -eq 1 ] || { echo "sanitize: the sanitizers are not working"; exit 1; }
  echo "Self-check: both sanitizers report deliberate faults."
fi

status=0
out="$root/.san-logs/test-output.txt"
if [ -n "${SAN_TESTS:-}" ]; then
  (cd "$build/tests/testthat" && R_LIBS="$lib" Rscript -e "library(testthat); library(vrox); \
     for (f in list.files('.', pattern = '$SAN_TESTS')) { source('helper-cpp.R'); print(test_file(f)) }") \
     > "$out" 2>&1 || status=$?
else
  (cd "$build" && R_LIBS="$lib" Rscript "$root/tools/run-tests.R") > "$out" 2>&1 || status=$?
fi
unset LD_PRELOAD
tail -n 25 "$out"

lines=$(grep -Ec "$pattern" "$out" || true)
files=$(find "$logs" -type f \( -name 'asan*' -o -name 'ubsan*' \) | wc -l)
reports=$((lines + files))
if [ "$reports" -gt 0 ]; then
  echo "Sanitizer reports:"
  grep -E -A30 "$pattern" "$out" | head -150
  for f in "$logs"/asan* "$logs"/ubsan*; do [ -f "$f" ] && { echo "== $f"; head -60 "$f"; }; done
fi
echo "sanitize: test suite exit status $status, $reports sanitizer report lines or files (full output in $out)"
[ "$status" -eq 0 ] && [ "$reports" -eq 0 ]
