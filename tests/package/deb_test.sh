#!/bin/sh
# Unpacks the .deb in DIR into a temporary root and runs each program from there.
# Usage: deb_test.sh DIR
set -eu
deb=$(ls "$1"/bbs-tools_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# (The field alone: dpkg-deb --info cut short by grep -q would leave its temporary
# copy of the control files behind.)
[ "$(dpkg-deb --field "$deb" Package)" = bbs-tools ] || fail "package name"
dpkg-deb -x "$deb" "$root/inst"
bin=$root/inst/usr/bin
doc=$root/inst/usr/share/doc/bbs-tools

# The license and the changelog of the package's own version, in Debian's formats.
grep -q '^License: BSD-2-Clause$' "$doc/copyright" || fail "copyright names no BSD-2-Clause license"
version=$(dpkg-deb --field "$deb" Version)
[ "$(gzip -dc "$doc/changelog.gz" | head -n 1 | sed -n 's/^bbs-tools (\([^)]*\)).*/\1/p')" = "$version" ] \
    || fail "changelog.gz does not start with version $version"

for program in logstat mailfix mailconv mailcheck comset; do
    [ -x "$bin/$program" ] || fail "$program not installed"
    [ -f "$root/inst/usr/share/man/man1/$program.1.gz" ] || fail "$program.1.gz not installed"
    gzip -dc "$root/inst/usr/share/man/man1/$program.1.gz" | grep -q '^\.SH EXIT STATUS' \
        || fail "$program man page"
    [ "$("$bin/$program" --version)" = "$program 1.0.0" ] || fail "$program --version"
    "$bin/$program" --help | grep -qi usage || fail "$program --help"
done

work=$root/work
mkdir "$work"
cd "$work"

printf 'C2612010900A  N0CALL\r\nX2612010925B  \r\n' > bbs.log
out=$("$bin/logstat" bbs.log)
echo "$out" | grep -q '      25 minutes by users' || fail "logstat report: $out"

out=$(printf '\n' | "$bin/mailfix")
echo "$out" | grep -q 'No message files are found' || fail "mailfix run: $out"
[ "$(od -An -tu1 -j10 -N1 MAIL.DAT | tr -d ' ')" = 9 ] || fail "mailfix MAIL.DAT version"

out=$("$bin/mailcheck")
[ "$out" = "mailcheck: no damage; a rebuild would change 0 of 0 records" ] || fail "mailcheck: $out"

status=0
out=$("$bin/mailconv" "$work/nowhere" </dev/null) || status=$?
[ "$status" = 1 ] || fail "mailconv status $status"
echo "$out" | grep -q 'MAIL.DAT is not in that directory either. Aborting' || fail "mailconv: $out"

status=0
out=$("$bin/comset" 'COM1:9600,N,8' ) || status=$?
[ "$status" = 1 ] && [ "$out" = "MIssing parameter" ] || fail "comset: $status $out"
echo "deb installs and runs"
