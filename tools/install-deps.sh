#!/bin/sh
# Installs what the tests need when a fresh machine lacks it.
set -e
missing=""
command -v cmake > /dev/null || missing="$missing cmake"
command -v g++ > /dev/null || missing="$missing g++"
[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || \
  [ -n "$(find /usr/lib /usr/share -name GTestConfig.cmake 2>/dev/null | head -1)" ] || \
  missing="$missing libgtest-dev"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update > /dev/null
  apt-get install -y --no-install-recommends $missing > /dev/null
fi
# What the package builds against and imports (cpp11, cli), and what the
# tests use (future, future.apply, parallelly, progressr for the batches,
# nanoparquet for Parquet), from CRAN where the machine lacks them.
Rscript -e 'wanted <- c("testthat", "cpp11", "cli", "future", "future.apply", "parallelly", "progressr", "nanoparquet")
missing <- wanted[!vapply(wanted, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) install.packages(missing, repos = "https://cloud.r-project.org")'
