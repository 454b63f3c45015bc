#!/usr/bin/env python3
"""Times logstat against `wc -l` on the same generated log, in one run.

For each size asked for, the log is generated once into bench/out/ (kept there for
the next run) and read once by each before the clock starts, so both read it from
the page cache. Then logstat (the report, without the listing switch) and `wc -l`
run in turn, A B A B ..., each with its output thrown away. Printed per size: the
median wall time of each, the ratio of the medians, logstat's peak memory (GNU time's
%M, in a separate run) and, for information, the median time of the listing (to
/dev/null).

Targets: on the largest log logstat at most 3 times `wc -l`; peak memory under 8 MB
at every size, and on the largest log no more than 1 MB above the smallest's.
Exit status 1 when a target is missed.

    bench/logstat/run_bench.py                       # 10,000 and 10,000,000 lines
    bench/logstat/run_bench.py --lines 100000 --runs 3

Build first (scripts/build.sh); the program is taken from build/bin/logstat.
"""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import common  # noqa: E402

RATIO_TARGET = 3.0
MEMORY_LIMIT_KB = 8 * 1024
MEMORY_GROWTH_KB = 1024


def make_log(lines):
    os.makedirs(common.OUT, exist_ok=True)
    path = os.path.join(common.OUT, "log-%d.txt" % lines)
    if not os.path.exists(path):
        print("generating %s ..." % path, flush=True)
        partial = path + ".part"
        subprocess.run([sys.executable, os.path.join(HERE, "generate_log.py"),
                        "--lines", str(lines), "-o", partial], check=True)
        os.replace(partial, path)
    return path


def bench(program, lines, runs):
    log = make_log(lines)
    report = [program, log]
    listing = [program, "-l", log]
    wc = ["wc", "-l", log]
    times = common.alternate([lambda: common.timed(report), lambda: common.timed(wc),
                              lambda: common.timed(listing)], runs)
    peak = common.peak_memory_kb(report)
    ratio = statistics.median(times[0]) / statistics.median(times[1])
    print("\n%d lines, %.1f MB; %d timed runs of each, alternating, after one warm-up"
          % (lines, os.path.getsize(log) / 1e6, runs))
    print(common.describe("logstat", times[0]))
    print(common.describe("wc -l", times[1]))
    print(common.describe("logstat -l (listing to /dev/null)", times[2]))
    print("     ratio of medians logstat / wc -l: %.2f" % ratio)
    ok = common.verdict("peak memory", peak < MEMORY_LIMIT_KB,
                        "%d KB (target under %d KB)" % (peak, MEMORY_LIMIT_KB))
    return ratio, peak, ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, nargs="+", default=[10_000, 10_000_000])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--program", default=os.path.join(common.ROOT, "build", "bin", "logstat"))
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no %s: build first (scripts/build.sh)" % args.program)
    os.makedirs(common.OUT, exist_ok=True)
    print("file system: " + common.file_system(common.OUT) + " (the logs are read from the page cache)")
    results = [bench(args.program, lines, args.runs) for lines in args.lines]
    ok = all(result[2] for result in results)
    largest = results[-1]
    print()
    ok &= common.verdict("ratio of medians logstat / wc -l, %d lines" % args.lines[-1],
                         largest[0] <= RATIO_TARGET,
                         "%.2f (target at most %.1f)" % (largest[0], RATIO_TARGET))
    if len(results) > 1:
        growth = largest[1] - results[0][1]
        ok &= common.verdict("peak memory growth, %d to %d lines" % (args.lines[0], args.lines[-1]),
                             growth <= MEMORY_GROWTH_KB,
                             "%+d KB (target at most %+d KB)" % (growth, MEMORY_GROWTH_KB))
    print("\n" + ("PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
