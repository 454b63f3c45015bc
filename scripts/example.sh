#!/bin/sh
# Builds the programs and runs the main job: logstat on the sample week of a BBS log.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
build/bin/logstat examples/week.log
