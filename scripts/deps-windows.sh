#!/bin/sh
# Installs from Debian's packages what the Windows build and its tests under wine
# need and the machine lacks: the mingw-w64 cross compiler, wine64, and the
# GoogleTest sources that the cross build compiles, nlohmann's JSON header that
# logstat includes (the cross build is pointed at it: see NLOHMANN_JSON_INCLUDE_DIR),
# and python3 that holds the pseudo-terminal of the serial port tests. Does nothing
# when all is there.
set -eu
need=""
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-x86-64"
command -v wine64 >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ] || need="$need wine64"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
[ -f /usr/include/nlohmann/json.hpp ] || need="$need nlohmann-json3-dev"
command -v python3 >/dev/null 2>&1 || need="$need python3"
if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing:$need"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $need
fi
