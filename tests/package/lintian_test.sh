#!/bin/sh
# Debian's package checker lintian on the .deb in DIR: any error or warning (any line
# it prints) fails. Without lintian the check is skipped (status 77), but under CI
# (CI=true) that is a failure: CI installs lintian with scripts/deps.sh ci.
# Usage: lintian_test.sh DIR
set -eu
deb=$(ls "$1"/bbs-tools_*.deb)
if ! command -v lintian >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then
        echo "FAIL: lintian is not installed (scripts/deps.sh ci installs it)"
        exit 1
    fi
    echo "lintian is not installed: the package is not checked"
    exit 77
fi

# lintian warns when run by root: root runs it as the user nobody, on a copy of the
# package in a directory that nobody can read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$deb" "$work/package.deb"
as=""
if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$work"
    chmod 644 "$work/package.deb"
    as="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
status=0
out=$(cd "$work" && HOME=$work $as lintian --no-cfg "$work/package.deb" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
    echo "FAIL: lintian --no-cfg ${deb##*/} (status $status):"
    echo "$out"
    exit 1
fi
echo "lintian --no-cfg ${deb##*/}: nothing to report"
