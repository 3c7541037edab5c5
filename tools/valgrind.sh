#!/bin/sh
# The testthat suite with R running under valgrind's memcheck. Fails when
# any error or leak record points into the package's shared library:
# invalid reads or writes, uses of uninitialised values, bad frees, and
# blocks definitely or indirectly lost. R's own records are not ours to
# judge and are only counted.
#   sh tools/valgrind.sh [FILTER]    (FILTER: a testthat file filter)
set -e
command -v valgrind > /dev/null || {
  apt-get update > /dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends valgrind > /dev/null
}
mkdir -p build/valgrind
log=build/valgrind/memcheck.log
filter=${1:-}
# The signal test's timing does not hold under valgrind: it runs as on CRAN.
R_LIBS="$(pwd)/build/rlib" QUILLMERE_TEST_FILTER="$filter" NOT_CRAN=false R --vanilla --quiet -d \
  "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect --num-callers=30 --log-file=$log" \
  -f tools/run-tests.R > build/valgrind/tests.log 2>&1 || { tail -n 30 build/valgrind/tests.log; exit 1; }
tail -n 3 build/valgrind/tests.log
# One record per blank-line-separated block of the log.
awk -v RS= '/quillmere\.so/ && /(Invalid|uninitialised|Mismatched|free\(\)|definitely lost|indirectly lost|Syscall param)/' \
  "$log" > build/valgrind/ours.txt
grep -E "ERROR SUMMARY|definitely lost|indirectly lost" "$log" | tail -n 3
if [ -s build/valgrind/ours.txt ]; then
  echo "valgrind: records in the package's code (build/valgrind/ours.txt):"
  head -n 60 build/valgrind/ours.txt
  exit 1
fi
echo "valgrind: no error or leak record in the package's code"
