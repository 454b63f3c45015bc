#!/usr/bin/env bash
# Builds the programs and the tests for Windows with mingw-w64 (build-windows/)
# and runs every test under wine, in a fresh wine prefix in a temporary directory
# whose serial ports all lead to /dev/null, except one that leads to a
# pseudo-terminal for the serial port tests. Installs what is missing first.
#
# Where it may (as root), it runs in a private mount namespace in which every
# serial device node of the machine is /dev/null: no test can reach a real port
# even through a link that wine made behind our back.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${BBS_SERIAL_MASKED:-}" ]; then
    scripts/deps-windows.sh
    if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
        exec env BBS_SERIAL_MASKED=1 unshare -m --propagation private "$0" "$@"
    fi
    echo "windows-test: no private mount namespace here; the prefix's port links alone keep the tests off real ports"
else
    for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/rfcomm*; do
        if [ -e "$device" ]; then mount --bind /dev/null "$device"; fi
    done
fi

. scripts/wine-env.sh

# Under CI (CI=true) compiler warnings are errors.
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBBS_WERROR=$werror \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-windows -j "$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/bbs-wine.XXXXXX")
holder=""
cleanup() {
    WINEPREFIX="$work/prefix" "$WINESERVER" -k 2>/dev/null || true
    if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

scripts/wine-prefix.sh "$work/prefix"

# The serial port tests use COM9, linked to a pseudo-terminal held open meanwhile.
python3 scripts/pty-hold.py >"$work/pty" &
holder=$!
for _ in $(seq 100); do
    if [ -s "$work/pty" ]; then break; fi
    sleep 0.1
done
pty=$(head -n 1 "$work/pty")
case "$pty" in
    /dev/pts/[0-9]*) ln -sfn "$pty" "$work/prefix/dosdevices/com9" ;;
    *)
        echo "windows-test: no pseudo-terminal" >&2
        exit 1
        ;;
esac

export BBS_WINEPREFIX="$work/prefix" BBS_PTY_COM_PORT=9 BBS_PTY_PATH="$pty"
if ! ctest --test-dir build-windows --output-on-failure --timeout 300 -j "$(nproc)"; then
    # Under wine a program now and then fails as it starts: seen twice on 13 December, each
    # time one test, a different one, that passed when run again (once with "cannot
    # start logstat.exe", once with no output at all). The tests that failed run once
    # more, one at a time, and are named here; one that fails again fails the stage.
    echo "windows-test: the tests that failed, run once more:" >&2
    ctest --test-dir build-windows --output-on-failure --timeout 300 --rerun-failed
fi
