#!/bin/sh
# R CMD check on the built tarball, as CRAN would run it but offline.
set -e
# R CMD check reads ./configure and ./cleanup with checkbashisms, README.md
# with pandoc, and builds the vignette: tools/install-deps.sh check.
sh tools/install-deps.sh build test check
mkdir -p build/check
# R CMD build copies the whole folder, links followed, before it drops what
# .Rbuildignore names: it builds from a copy without build/ (the native
# and cross builds, Wine's prefix) and .git.
rm -rf build/check/quillmere
mkdir build/check/quillmere
for f in $(ls -A); do
  case $f in build | .git) ;; *) cp -R "$f" build/check/quillmere/ ;; esac
done
cd build/check
rm -rf quillmere.Rcheck quillmere_*.tar.gz
R CMD build quillmere > build.log 2>&1 || { cat build.log; exit 1; }
export _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false
# R's default flags carry -g, whose debug information is most of the
# library's size (over the 5 MB the check notes). The check's install
# strips that, and only that: the symbols stay for the compiled-code check.
# (R strips when it installs the library itself, as now that src/ has no
# install.libs.R.)
export _R_SHLIB_STRIP_=true R_STRIP_SHARED_LIB="strip --strip-debug"
R CMD check --as-cran --no-manual quillmere_*.tar.gz > check.log 2>&1 || true
tail -n 15 check.log
# Anything but a clean result fails: errors, warnings and notes alike.
grep -q '^Status: OK$' check.log
