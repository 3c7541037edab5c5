#!/bin/sh
# Builds the package's shared library as R's Windows toolchain would, from
# the sources src/Makevars.in lists (what R's build compiles), with the MinGW-w64 compiler against R's
# headers (Rconfig.h as on Windows), warnings as errors. A POSIX-only call
# without a Windows branch fails here: MinGW declares no lstat, symlink,
# fork, mkdtemp, sysconf and the like, and what it declares but cannot
# link fails at the link.
#
# The link needs R.dll, which is not here: R's functions are taken from a
# stand-in import library holding just the names the objects leave
# undefined that R's headers declare; any other undefined name still fails
# the link. Then the DLL's export table must hold exactly the package's
# seven entry points (src/quillmere-win.def), and it may import from R and
# Windows' own DLLs only, as a user's R would load it.
#
# Usage: windows-package.sh BUILD_DIR
set -eu
out=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
nm=x86_64-w64-mingw32-nm
objdump=x86_64-w64-mingw32-objdump
dlltool=x86_64-w64-mingw32-dlltool
r_include=${R_INCLUDE_DIR:-/usr/share/R/include}
# cpp11 is headers only, as LinkingTo gives them to R's build.
cpp11_include=${CPP11_INCLUDE_DIR:-$(Rscript -e 'cat(system.file("include", package = "cpp11"))')}

rm -rf "$out" && mkdir -p "$out/obj" "$out/stub"
# R's Windows flags for C++17 code, and the development ones.
flags="-std=gnu++17 -O2 -mfpmath=sse -msse2 -mstackrealign -DNDEBUG -Wall -Wextra -Wpedantic -Werror"
objects=""
# Every *_OBJECTS line of the template, its continued lines joined.
sources=$(sed -e ':join' -e '/\\$/{N;s/\\\n//;b join' -e '}' "$root/src/Makevars.in" |
  sed -n 's/^[A-Z]*_OBJECTS = //p' | tr -s ' ' '\n' | sed -n 's/\.o$/.cpp/p')
# A source file that the list leaves out would be built nowhere.
printf '%s\n' $sources | sort > "$out/listed.txt"
unlisted=$( (cd "$root/src" && find . -name '*.cpp') | sed 's|^\./||' | sort | comm -23 - "$out/listed.txt")
if [ -n "$unlisted" ]; then
  echo "src/Makevars.in does not list: $unlisted" >&2
  exit 1
fi
for source in $sources; do
  object="$out/obj/$(echo "$source" | sed 's|/|_|g; s|\.cpp$|.o|')"
  $cxx $flags -I"$root/tests/native/cross/r-windows-include" -I"$r_include" \
    -isystem "$cpp11_include" -c "$root/src/$source" -o "$object"
  objects="$objects $object"
done
echo "compiled for Windows:$(echo "$objects" | wc -w) files of src/"

dll="$out/quillmere.dll"
link() {
  # Rtools links its runtime statically, the threads' (winpthreads) too.
  $cxx -shared -static -o "$dll" "$root/src/quillmere-win.def" $objects "$@"
}
if ! link > "$out/first-link.log" 2>&1; then
  sed -n "s/.*undefined reference to \`\(__imp_\)\{0,1\}\([A-Za-z_][A-Za-z0-9_]*\)'.*/\2/p" \
    "$out/first-link.log" | sort -u > "$out/undefined.txt"
  { echo "LIBRARY R.dll"; echo "EXPORTS"; } > "$out/stub/R.def"
  while read -r name; do
    if grep -rqw -- "$name" "$r_include"; then echo " $name" >> "$out/stub/R.def"; fi
  done < "$out/undefined.txt"
  $dlltool -d "$out/stub/R.def" -l "$out/stub/libR.a"
  if ! link -L"$out/stub" -lR > "$out/link.log" 2>&1; then
    cat "$out/link.log"
    echo "the package does not link for Windows" >&2
    exit 1
  fi
fi

exports=$($objdump -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' | sort | tr '\n' ' ')
expected="R_init_quillmere blast cleanup dbc2dbf dbf2dbc implode set_error "
if [ "$exports" != "$expected" ]; then
  echo "the Windows DLL exports: $exports; expected: $expected" >&2
  exit 1
fi
imports=$($objdump -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')
for name in $imports; do
  case $name in
    R.dll | KERNEL32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
    *) echo "the Windows DLL needs $name, which a user's R does not load" >&2; exit 1 ;;
  esac
done
echo "Windows DLL links; exports exactly: $exports; imports: $imports"
