#!/bin/sh
# Installs what the native tests need when a fresh machine lacks it.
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
Rscript -e 'if (!requireNamespace("testthat", quietly = TRUE)) install.packages("testthat", repos = "https://cloud.r-project.org")'
