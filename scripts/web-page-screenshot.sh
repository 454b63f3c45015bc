#!/bin/sh
# Makes the picture of logstat's web page that the README shows: the page written for
# the sample week (examples/week.log), opened from disk in headless Chromium and saved
# as a PNG. Builds logstat and installs Chromium first where they are missing.
# Usage: scripts/web-page-screenshot.sh [OUT.png]   (default examples/week-page.png)
set -eu
cd "$(dirname "$0")/.."
out=${1:-examples/week-page.png}
scripts/deps.sh browser
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target logstat >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/logstat-page.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Named as a user would give it, so that the page's heading reads as in the README.
build/bin/logstat --html examples/week.log >"$work/week.html"
# A profile of its own, and nothing that would reach for the network.
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --hide-scrollbars --window-size=960,1600 \
    --screenshot="$work/page.png" "file://$work/week.html" >/dev/null 2>&1
mv "$work/page.png" "$out"
echo "web-page-screenshot: $out"
