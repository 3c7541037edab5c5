#!/bin/sh
# Installs what `make cross-test` needs when the machine lacks it: the
# MinGW-w64 and s390x cross compilers, Wine to run Windows programs, qemu's
# user-mode emulator to run s390x programs, and GoogleTest's sources for
# the cross compilers to build. A no-op when everything is there.
set -e
missing=""
need() { command -v "$1" > /dev/null || missing="$missing $2"; }
need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
need wine wine
[ -x /usr/lib/wine/wine64 ] || command -v wine64 > /dev/null || missing="$missing wine64"
need s390x-linux-gnu-g++ g++-s390x-linux-gnu
need qemu-s390x qemu-user
[ -f /usr/src/googletest/googletest/src/gtest-all.cc ] || missing="$missing googletest"
command -v cmake > /dev/null || missing="$missing cmake"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update > /dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing > /dev/null
fi
