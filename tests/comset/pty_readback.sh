#!/bin/sh
# Runs the Windows comset under wine on the COM port that leads to a pseudo-terminal
# and reads the terminal's settings back on the host with stty, apart from wine's
# own reading of them. Arguments: the wine wrapper and comset.exe. Exits 77 (skip)
# where no port leads to a pseudo-terminal.
set -u
wine_run=$1
comset=$2
if [ -z "${BBS_PTY_PATH:-}" ] || [ -z "${BBS_PTY_COM_PORT:-}" ]; then
    echo "no COM port leads to a pseudo-terminal here (scripts/windows-test.sh links one)"
    exit 77
fi
port=COM$BBS_PTY_COM_PORT
cr=$(printf '\r')
failed=0

# check SPEC RESULT-LINE SPEED STOP-FLAG
check() {
    output=$("$wine_run" "$comset" "$1")
    status=$?
    settings=$(stty -F "$BBS_PTY_PATH" -a)
    if [ "$output" != "$2$cr" ] || [ "$status" -ne 0 ]; then
        echo "comset $1: printed [$output], status $status; expected [$2] and CR LF, status 0"
        failed=1
    fi
    case "$settings" in
        *"speed $3 baud"*) ;;
        *) echo "comset $1: the terminal's speed is not $3: $settings"; failed=1 ;;
    esac
    # shellcheck disable=SC2086 # the words of the settings, one blank apart
    words=" $(echo $settings) "
    case "$words" in
        *" $4 "*) ;;
        *) echo "comset $1: the terminal does not show $4: $settings"; failed=1 ;;
    esac
}

check "$port:4800,N,8,2" "     $port:48,N,8,2 = c7" 4800 cstopb
check "$(echo "$port" | tr 'A-Z' 'a-z'):1200,n,8,1" "     $port:12,N,8,1 = 83" 1200 -cstopb
[ $failed -eq 0 ] && echo "the terminal took speed and stop bits from comset.exe"
exit $failed
