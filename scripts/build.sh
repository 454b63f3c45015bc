#!/bin/sh
# Builds the programs into build/bin/ (and the tests), installing what is missing.
# Under CI (CI=true) compiler warnings are errors, and what CI's own checks need is
# installed too (scripts/deps.sh ci).
set -eu
cd "$(dirname "$0")/.."
werror=OFF
if [ "${CI:-}" = true ]; then
    scripts/deps.sh ci
    werror=ON
else
    scripts/deps.sh
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBBS_WERROR=$werror >/dev/null
cmake --build build -j "$(nproc)"
