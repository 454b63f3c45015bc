#!/bin/sh
# Makes a fresh wine prefix in the empty or missing directory PREFIX with all its
# serial ports pointing at /dev/null, and leaves a persistent wineserver running
# for it (stop it with: WINEPREFIX=PREFIX wineserver -k).
#
# Wine links com1 to the machine's serial port when it makes a prefix (seen to look
# at /dev/ttyS* with access(2) only), and links its ports again each time its server
# starts. So after wine's own set-up, before any program of ours: every port COM1 to
# COM256 is defined as /dev/null in the registry, each link is pointed at /dev/null
# by hand, and one persistent server starts once (wine's set-up runs once more in it
# and links the ports from the registry) and serves every program after it, so that
# nothing links them again. The links are then checked.
set -eu
. "$(dirname "$0")/wine-env.sh"
prefix=${1:?usage: wine-prefix.sh PREFIX}
mkdir -p "$prefix"
export WINEPREFIX="$prefix"

point_ports_at_null() {
    for link in "$prefix"/dosdevices/com*; do
        if [ -L "$link" ]; then ln -sfn /dev/null "$link"; fi
    done
}

"$WINE64" wineboot --init >/dev/null 2>&1
"$WINESERVER" -w
point_ports_at_null

# The server reads system.reg when it starts: the key is added to the file itself.
{
    printf '\n[Software\\\\Wine\\\\Ports] %s\n' "$(date +%s)"
    n=1
    while [ $n -le 256 ]; do
        printf '"COM%d"="/dev/null"\n' $n
        n=$((n + 1))
    done
} >>"$prefix/system.reg"

"$WINESERVER" -p
"$WINE64" wineboot >/dev/null 2>&1
point_ports_at_null
ports_are_safe "$prefix"
: >"$prefix/ports-are-safe"
