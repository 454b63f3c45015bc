#!/bin/sh
# Builds the four programs into build/bin/ (and the tests), installing what is missing.
# Under CI (CI=true) compiler warnings are errors.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBBS_WERROR=$werror >/dev/null
cmake --build build -j "$(nproc)"
