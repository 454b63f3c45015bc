#!/usr/bin/env python3
"""Times logstat against `wc -l` on the same generated logs, in one run.

Three logs of each size are generated once into bench/out/ (kept there for the next
run): stamps zero-padded, stamps with blanks for the leading zeros of month, day and
hour, and the zero-padded log with about one line in five odd (generate_log.py
--shape). Each is read once before the clock starts, so every run reads it from the
page cache. Then, on the largest size, each measurement and `wc -l` on the same file
run in turn, A B A B ..., with their output thrown away:

  - the report of each log;
  - the listing (-l) of the zero-padded log, into a pipe (`| cat > /dev/null`);
  - the report of the zero-padded and of the blank-padded log held to one processor
    (`taskset -c 0`, `wc -l` held there too).

Printed for each: the median wall time of both, the ratio of the medians and the
median of the ratios pair by pair; then logstat's peak memory (GNU time's %M, in runs
of their own) on every log of every size.

Targets (largest size): the report of the zero- and the blank-padded log at most 2.5
times `wc -l`, of the mixed log at most 4; the listing at most 15; held to one
processor at most 3; peak memory under 8 MB at every size, and on the largest logs no
more than 1 MB above the smallest's. Exit status 1 when a target is missed.

    bench/logstat/run_bench.py                       # 10,000 and 10,000,000 lines
    bench/logstat/run_bench.py --lines 10000 100000 --runs 3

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

SHAPES = ["zero", "blank", "mixed"]
REPORT_TARGETS = {"zero": 2.5, "blank": 2.5, "mixed": 4.0}
LISTING_TARGET = 15.0
ONE_PROCESSOR_TARGET = 3.0
MEMORY_LIMIT_KB = 8 * 1024
MEMORY_GROWTH_KB = 1024


def make_log(shape, lines):
    os.makedirs(common.OUT, exist_ok=True)
    path = os.path.join(common.OUT, "log-%s-%d.txt" % (shape, lines))
    if not os.path.exists(path):
        print("generating %s ..." % path, flush=True)
        partial = path + ".part"
        subprocess.run([sys.executable, os.path.join(HERE, "generate_log.py"), "--lines", str(lines),
                        "--shape", shape, "-o", partial], check=True)
        os.replace(partial, path)
    # Read once, so that every timed run finds it in the page cache.
    with open(path, "rb") as log:
        while log.read(1 << 20):
            pass
    return path


def measure(name, program_argv, wc_argv, runs, target):
    """Times program_argv against wc_argv, alternating; prints and returns whether the
    ratio of medians is within target."""
    times = common.alternate([lambda: common.timed(program_argv), lambda: common.timed(wc_argv)], runs)
    ratio = statistics.median(times[0]) / statistics.median(times[1])
    pairs = statistics.median(a / b for a, b in zip(times[0], times[1]))
    print("\n" + name)
    print(common.describe("  logstat", times[0]))
    print(common.describe("  wc -l", times[1]))
    print("     median of the pair ratios: %.2f" % pairs)
    return common.verdict("  ratio of medians", ratio <= target, "%.2f (target at most %.1f)" % (ratio, target))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, nargs="+", default=[10_000, 10_000_000])
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--program", default=os.path.join(common.ROOT, "build", "bin", "logstat"))
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no %s: build first (scripts/build.sh)" % args.program)
    taskset = common.need("taskset", "util-linux")
    os.makedirs(common.OUT, exist_ok=True)
    print("file system: " + common.file_system(common.OUT) + " (the logs are read from the page cache)")
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())

    largest = args.lines[-1]
    logs = {shape: make_log(shape, largest) for shape in SHAPES}
    for shape, log in logs.items():
        print("%s: %d lines, %.1f MB" % (shape, largest, os.path.getsize(log) / 1e6))
    print("%d timed runs of each, alternating with wc -l, after one warm-up" % args.runs)

    program = args.program
    ok = True
    for shape in SHAPES:
        ok &= measure("report, %s log" % shape, [program, logs[shape]], ["wc", "-l", logs[shape]],
                      args.runs, REPORT_TARGETS[shape])
    listing = ["sh", "-c", 'exec "$0" -l "$1" | cat > /dev/null', program, logs["zero"]]
    ok &= measure("listing of the zero log, into a pipe", listing, ["wc", "-l", logs["zero"]], args.runs,
                  LISTING_TARGET)
    for shape in ["zero", "blank"]:
        ok &= measure("report, %s log, held to one processor" % shape,
                      [taskset, "-c", "0", program, logs[shape]], [taskset, "-c", "0", "wc", "-l", logs[shape]],
                      args.runs, ONE_PROCESSOR_TARGET)

    print("\npeak memory (GNU time %M):")
    peaks = {}
    for lines in args.lines:
        for shape in SHAPES:
            log = make_log(shape, lines)
            for mode in ([], ["-l"]):
                peak = common.peak_memory_kb([program] + mode + [log])
                peaks[(lines, shape, tuple(mode))] = peak
                ok &= common.verdict("  %s%s, %d lines" % (shape, " listing" if mode else "", lines),
                                     peak < MEMORY_LIMIT_KB, "%d KB (target under %d KB)" % (peak, MEMORY_LIMIT_KB))
    if len(args.lines) > 1:
        for shape in SHAPES:
            for mode in ((), ("-l",)):
                growth = peaks[(largest, shape, mode)] - peaks[(args.lines[0], shape, mode)]
                ok &= common.verdict("  growth, %s%s, %d to %d lines" % (shape, " listing" if mode else "",
                                                                          args.lines[0], largest),
                                     growth <= MEMORY_GROWTH_KB,
                                     "%+d KB (target at most %+d KB)" % (growth, MEMORY_GROWTH_KB))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    print("\n" + ("PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
