#!/bin/sh
# Installs what `make lint` needs when a fresh machine lacks it.
set -e
missing=""
command -v clang-format > /dev/null || missing="$missing clang-format"
command -v clang-tidy > /dev/null || missing="$missing clang-tidy"
command -v cppcheck > /dev/null || missing="$missing cppcheck"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update > /dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing > /dev/null
fi
# The R glue includes cpp11's headers.
Rscript -e 'if (!requireNamespace("cpp11", quietly = TRUE)) install.packages("cpp11", repos = "https://cloud.r-project.org")'
