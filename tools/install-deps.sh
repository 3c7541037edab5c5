#!/bin/sh
# Installs what a make target needs when the machine lacks it, by group:
#
#   sh tools/install-deps.sh build test bench cross fuzz lint check docs
#
#   build  what the package builds against and imports: cpp11, cli,
#          rlang, tidyselect
#   test   the native and R tests: CMake, g++, GoogleTest, testthat, and the
#          packages the tests use (future, future.apply, parallelly,
#          progressr, nanoparquet, data.table, tibble, foreign), and the
#          outside readers some tests compare with (dbfread, GDAL's ogr2ogr)
#   bench  the yardsticks: zlib and libdeflate headers, gzip, data.table
#   cross  MinGW-w64 and s390x cross compilers, Wine, qemu-user, GoogleTest's
#          sources for the cross compilers
#   fuzz   clang 14 with libFuzzer and the sanitizers' runtimes
#   lint   clang-format, clang-tidy, cppcheck
#   check  what R CMD check --as-cran needs: checkbashisms (for ./configure),
#          pandoc (for README.md and the vignette), qpdf (for the vignette's
#          size), knitr and rmarkdown
#   docs   roxygen2 and decor
#
# Debian packages come from apt, R packages from CRAN; a group whose tools
# are all there installs nothing.
set -e
debs=""
cran=""
need_command() { command -v "$1" > /dev/null || debs="$debs $2"; }
need_header() {
  [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ] || debs="$debs $2"
}
need_r() { cran="$cran $*"; }

for group in "$@"; do
  case $group in
    build) need_r cpp11 cli rlang tidyselect ;;
    test)
      need_command cmake cmake
      need_command g++ g++
      [ -n "$(find /usr/lib /usr/share -name GTestConfig.cmake 2> /dev/null | head -1)" ] ||
        debs="$debs libgtest-dev"
      need_command ogr2ogr gdal-bin
      /usr/bin/python3 -c "import dbfread" 2> /dev/null || debs="$debs python3-dbfread"
      need_r cpp11 cli rlang tidyselect testthat future future.apply parallelly progressr nanoparquet \
        data.table tibble foreign ;;
    bench)
      need_command cmake cmake
      need_command g++ g++
      need_command gzip gzip
      need_header zlib.h zlib1g-dev
      need_header libdeflate.h libdeflate-dev
      need_r foreign data.table nanoparquet ;;
    cross)
      need_command x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
      need_command wine wine
      [ -x /usr/lib/wine/wine64 ] || command -v wine64 > /dev/null || debs="$debs wine64"
      need_command s390x-linux-gnu-g++ g++-s390x-linux-gnu
      need_command qemu-s390x qemu-user
      [ -f /usr/src/googletest/googletest/src/gtest-all.cc ] || debs="$debs googletest"
      need_command cmake cmake
      need_r cpp11 ;;
    fuzz)
      need_command cmake cmake
      need_command clang++-14 clang-14
      [ -n "$(find /usr/lib/llvm-14 -name 'libclang_rt.fuzzer-x86_64.a' 2> /dev/null | head -1)" ] ||
        debs="$debs libclang-rt-14-dev" ;;
    lint)
      need_command clang-format clang-format
      need_command clang-tidy clang-tidy
      need_command cppcheck cppcheck
      need_r cpp11 ;;
    check)
      need_command checkbashisms devscripts
      need_command pandoc pandoc
      need_command qpdf qpdf
      need_r knitr rmarkdown ;;
    docs) need_r roxygen2 decor ;;
    *) echo "install-deps.sh: no group '$group'" >&2; exit 2 ;;
  esac
done

if [ -n "$debs" ]; then
  echo "installing:$debs"
  apt-get update > /dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $debs > /dev/null
fi
if [ -n "$cran" ]; then
  # install.packages() only warns when a package fails to build, so what is
  # still missing afterwards fails the script here rather than a later step.
  # fs (under testthat) builds the libuv it bundles when the system has none.
  Rscript -e 'wanted <- unique(commandArgs(TRUE))
absent <- function(p) p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)]
missing <- absent(wanted)
if (length(missing)) {
  message("installing from CRAN: ", paste(missing, collapse = " "))
  Sys.setenv(USE_BUNDLED_LIBUV = "1")
  install.packages(missing, repos = "https://cloud.r-project.org",
                   Ncpus = max(1L, min(4L, parallel::detectCores())))
  still <- absent(missing)
  if (length(still)) {
    message("install-deps.sh: could not install ", paste(still, collapse = " "))
    quit(status = 1)
  }
}' $cran
fi
