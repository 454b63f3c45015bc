#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) and runs each for SECONDS
# seconds over its seed corpus in fuzz/corpus/. Inputs found go to a scratch directory
# (FUZZ_WORK, by default build-fuzz/work), never into the repository; so do crashes.
# Exits 1 when any target crashed, hung or drew a sanitizer report. Under CI (CI=true)
# compiler warnings are errors.
# Usage: scripts/fuzz.sh SECONDS [target...]   (targets: the folders of fuzz/corpus/)
set -eu
cd "$(dirname "$0")/.."

case "${1:-}" in
    '' | *[!0-9]*) echo "Usage: scripts/fuzz.sh SECONDS [target...]"; exit 2 ;;
esac
seconds=$1
shift
targets="$*"
[ -n "$targets" ] || targets=$(ls fuzz/corpus)

scripts/deps.sh fuzz
build=build-fuzz
work=${FUZZ_WORK:-$build/work}
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBBS_WERROR=$werror >/dev/null
set --
for t in $targets; do
    [ -d "fuzz/corpus/$t" ] || { echo "fuzz: $t: no such target"; exit 2; }
    set -- "$@" --target "${t}_fuzz"
done
cmake --build "$build" -j "$(nproc)" "$@"

failed=""
for t in $targets; do
    mkdir -p "$work/corpus/$t" "$work/crashes/$t"
    log="$work/$t.log"
    # New inputs go to the first folder; the seeds are only read.
    if UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/crashes/$t/" "$work/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | sed 's/.*\(cov: [0-9]* ft: [0-9]*\).*/\1/')
        echo "fuzz: $t: $runs runs in ${seconds}s, $cov"
    else
        echo "fuzz: $t: FAILED, see $log and $work/crashes/$t/"
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -n 5
        failed="$failed $t"
    fi
done
[ -z "$failed" ] || { echo "fuzz: failed:$failed"; exit 1; }
