#!/bin/sh
# Runs one Windows test program under Wine, headless and quiet, in the
# prefix that `make cross-test` prepared (WINEPREFIX). Wine passes the
# program's exit status on.
: "${WINEPREFIX:?WINEPREFIX must name the prefix made by make cross-test}"
export WINEPREFIX
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
exec wine "$@"
