#!/bin/sh
# Installs what `make bench` needs when a fresh machine lacks it: CMake, a
# C++ compiler, the zlib and libdeflate headers to compare against, gzip
# for the end-to-end yardstick, and R's foreign to write the test DBF.
set -e
missing=""
command -v cmake > /dev/null || missing="$missing cmake"
command -v g++ > /dev/null || missing="$missing g++"
command -v gzip > /dev/null || missing="$missing gzip"
has_header() {
  [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ]
}
has_header zlib.h || missing="$missing zlib1g-dev"
has_header libdeflate.h || missing="$missing libdeflate-dev"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update > /dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing > /dev/null
fi
Rscript -e 'if (!requireNamespace("foreign", quietly = TRUE)) install.packages("foreign", repos = "https://cloud.r-project.org")'
# data.table, whose fread the table-reading bench compares with: Debian's
# package where apt has it, else CRAN.
if ! Rscript -e 'quit(status = !requireNamespace("data.table", quietly = TRUE))'; then
  echo "installing: data.table"
  { apt-get update > /dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends r-cran-data.table > /dev/null; } ||
    Rscript -e 'install.packages("data.table")'
fi
