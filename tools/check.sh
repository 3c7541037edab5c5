#!/bin/sh
# R CMD check on the built tarball, as CRAN would run it but offline.
set -e
mkdir -p build/check
cd build/check
rm -rf quillmere.Rcheck quillmere_*.tar.gz
R CMD build --no-build-vignettes ../.. > build.log 2>&1 || { cat build.log; exit 1; }
export _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false
R CMD check --as-cran --no-manual quillmere_*.tar.gz > check.log 2>&1 || true
tail -n 15 check.log
# Anything but a clean result fails: errors, warnings and notes alike.
grep -q '^Status: OK$' check.log
