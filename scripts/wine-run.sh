#!/bin/sh
# Runs a Windows program under wine in the prefix named by BBS_WINEPREFIX, which
# scripts/wine-prefix.sh prepared: the emulator of the Windows build, through which
# ctest runs every test. Refuses to run while any serial port of the prefix leads
# anywhere but /dev/null or a pseudo-terminal, and fails if one does afterwards.
set -u
. "$(dirname "$0")/wine-env.sh"
prefix=${BBS_WINEPREFIX:-}
if [ -z "$prefix" ] || [ ! -f "$prefix/ports-are-safe" ]; then
    echo "wine-run: BBS_WINEPREFIX names no prefix made by scripts/wine-prefix.sh" >&2
    exit 125
fi
ports_are_safe "$prefix" || exit 125
WINEPREFIX="$prefix" "$WINE64" "$@"
status=$?
ports_are_safe "$prefix" || exit 125
exit $status
