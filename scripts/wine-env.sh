# Sourced by the wine scripts: where wine's programs are, and the check that keeps
# every serial port of a prefix away from real devices.

# Debian's package wine64 puts its programs under /usr/lib/wine; the package wine
# adds wrappers on the PATH.
WINE64=${WINE64:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
# (Debian's /usr/lib/wine/wineserver wrapper would add -p0 to every call.)
if [ -z "${WINESERVER:-}" ]; then
    WINESERVER=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
    [ -x /usr/lib/wine/wineserver64 ] && WINESERVER=/usr/lib/wine/wineserver64
fi
export WINEDEBUG=${WINEDEBUG:--all}

# ports_are_safe PREFIX: true when every COM port link of the prefix leads to
# /dev/null or to a pseudo-terminal; names each other link on standard error.
ports_are_safe() {
    _safe=0
    for _link in "$1"/dosdevices/com*; do
        [ -L "$_link" ] || [ -e "$_link" ] || continue
        _target=$(readlink "$_link")
        case "$_target" in
            /dev/null | /dev/pts/[0-9]*) ;;
            *)
                echo "wine: $_link leads to ${_target:-a file}, not to /dev/null or a pseudo-terminal" >&2
                _safe=1
                ;;
        esac
    done
    return $_safe
}
