#!/bin/sh
# Runs CI as a machine that has never built the package sees it: a fresh
# clone of the committed tree, and R libraries that hold nothing but R's
# own recommended packages. Every R package the targets need (cpp11,
# testthat, knitr, ...) must then be installed by the targets themselves,
# into a scratch library that is thrown away afterwards.
#
#   sh tools/ci-on-new-machine.sh [COMMAND...]     (default: bash .ci/run)
#
# The machine's site libraries are hidden by giving R a copy of its
# Renviron and Renviron.site in which the site library path is the scratch
# one; everything else in them (compiler flags the check knows, tools)
# stays as it is. Debian packages are not removed: apt's tools are the
# machine's, and the targets install what they lack of them.
set -e
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-new-machine.XXXXXX")
git clone -q "$repo" "$scratch/repo"
mkdir "$scratch/site" "$scratch/user"
home=$(R RHOME)
{
  cat "$home/etc/Renviron"
  [ -f "$home/etc/Renviron.site" ] && grep -v '^ *R_LIBS' "$home/etc/Renviron.site"
  echo "R_LIBS_SITE=$scratch/site"
  echo "R_LIBS_USER=$scratch/user"
} > "$scratch/Renviron"
R_ENVIRON="$scratch/Renviron"
R_ENVIRON_SITE=/nonexistent
R_LIBS_SITE="$scratch/site"
R_LIBS_USER="$scratch/user"
export R_ENVIRON R_ENVIRON_SITE R_LIBS_SITE R_LIBS_USER
unset R_LIBS
echo "clone and R libraries in $scratch; R sees:"
Rscript -e 'cat(paste0("  ", .libPaths(), "\n"), sep = "")'
cd "$scratch/repo"
status=0
if [ $# -gt 0 ]; then "$@" || status=$?; else bash .ci/run || status=$?; fi
echo "exit status $status; $scratch is left for a look (remove it when done)"
exit $status
