#!/bin/sh
# Installs from Debian's packages whatever the build and the tests need and the
# machine lacks. Does nothing when all is there.
#   deps.sh        the build and the tests
#   deps.sh fuzz   also clang and its libFuzzer runtime, for scripts/fuzz.sh
#   deps.sh ci     also what CI's own checks use: clang (the clang build and the fuzz
#                  targets), lintian (the package check) and chromium (the browser
#                  that opens logstat's web page); CI runs this, users need not
#   deps.sh browser  also chromium, for scripts/web-page-screenshot.sh
#   deps.sh bench  also what the benchmarks measure with: strace (system calls), GNU
#                  time (peak memory) and taskset (one processor), and a C compiler for
#                  the floor programs
set -eu
mode=${1:-}
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v make >/dev/null 2>&1 || need="$need make"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
# logstat writes its JSON report with nlohmann's header-only library.
[ -f /usr/include/nlohmann/json.hpp ] || need="$need nlohmann-json3-dev"
# The tests of logstat's web page read it with Python's HTML parser.
command -v python3 >/dev/null 2>&1 || need="$need python3"
command -v dpkg-shlibdeps >/dev/null 2>&1 || need="$need dpkg-dev"
# The fault sweep checks its count of file operations against strace's.
command -v strace >/dev/null 2>&1 || need="$need strace"
if [ "$mode" = fuzz ] || [ "$mode" = ci ]; then
    if ! command -v clang++ >/dev/null 2>&1; then
        need="$need clang libclang-rt-dev"
    elif [ ! -f "$(clang++ --print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a" ]; then
        need="$need libclang-rt-dev"
    fi
fi
if [ "$mode" = ci ]; then
    command -v lintian >/dev/null 2>&1 || need="$need lintian"
fi
if [ "$mode" = ci ] || [ "$mode" = browser ]; then
    command -v chromium >/dev/null 2>&1 || need="$need chromium"
fi
if [ "$mode" = bench ]; then
    command -v strace >/dev/null 2>&1 || need="$need strace"
    [ -x /usr/bin/time ] || need="$need time"
    command -v taskset >/dev/null 2>&1 || need="$need util-linux"
    command -v cc >/dev/null 2>&1 || need="$need gcc"
fi
if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing:$need"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $need
fi
