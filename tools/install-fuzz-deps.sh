#!/bin/sh
# Installs what `make fuzz` needs when a fresh machine lacks it: clang and
# its runtime libraries (libFuzzer and the sanitizers), and CMake.
set -e
missing=""
command -v cmake > /dev/null || missing="$missing cmake"
command -v clang++-14 > /dev/null || missing="$missing clang-14"
[ -n "$(find /usr/lib/llvm-14 -name 'libclang_rt.fuzzer-x86_64.a' 2>/dev/null | head -1)" ] || \
  missing="$missing libclang-rt-14-dev"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update > /dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing > /dev/null
fi
