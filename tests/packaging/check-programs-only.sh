#!/bin/sh
# Checks that BUILD_DIR, configured with the tests and the benchmarks off as
# `make install` and `make package` configure it, needed neither GoogleTest
# nor Google Benchmark (nor QtTest): CMake was forbidden to look for their
# packages, so the configure step itself proves that no find_package of
# theirs was reached; and no object file included their headers nor did any
# program link their libraries, which would have passed unnoticed here,
# where they are installed.
#   check-programs-only.sh BUILD_DIR
set -u
build=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cache=$build/CMakeCache.txt
[ -f "$cache" ] || { echo "FAIL: no $cache"; exit 1; }
for setting in TRELVO_TESTS=OFF TRELVO_BENCH=OFF \
               CMAKE_DISABLE_FIND_PACKAGE_GTest=ON CMAKE_DISABLE_FIND_PACKAGE_benchmark=ON; do
  grep -Eq "^${setting%%=*}:[A-Z]+=${setting#*=}\$" "$cache" ||
    fail "$build is not configured with -D$setting"
done
grep -E '^(GTest|GTEST|benchmark|Qt6Test)[A-Za-z_]*(:[A-Z]+)?=' "$cache" |
  grep -v NOTFOUND | grep . && fail "the configure step found a test library"

# The compiler's dependency files list every header an object included;
# link.txt every library a target links.
depfiles=$(find "$build" -name '*.o.d')
[ -n "$depfiles" ] || fail "no dependency files in $build: is it built?"
found=$(cat $depfiles | tr ' ' '\n' | grep -E '/(gtest|gmock|benchmark|QtTest)/' | sort -u)
[ -z "$found" ] || fail "headers of a test library included: $found"
found=$(find "$build" -name link.txt -exec grep -lE 'gtest|gmock|benchmark|Qt6Test' {} +)
[ -z "$found" ] || fail "linked with a test library: $found"
[ -z "$(find "$build" -name CTestTestfile.cmake -exec grep -l add_test {} +)" ] ||
  fail "tests are defined in $build"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "$build was configured and built without GoogleTest, Google Benchmark and QtTest"
