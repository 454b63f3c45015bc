#!/usr/bin/env python3
"""Times logstat against `wc -l` on the same generated log, in one run.

For each size asked for, the log is generated once into bench/out/ (kept there for
the next run), then logstat (without the listing switch) and `wc -l` run in turn,
A B A B ..., each with its output thrown away. Printed per size: the median wall
time of each, the ratio of the medians, logstat's peak memory, and the median time
of listing mode (output to /dev/null) for information. Peak memory is taken in a
separate run through GNU time (/usr/bin/time).

    bench/logstat/run_bench.py                       # 10,000 and 10,000,000 lines
    bench/logstat/run_bench.py --lines 100000 --runs 3

Build first (scripts/build.sh); the program is taken from build/bin/logstat.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def timed_run(command):
    """Runs command with its output to /dev/null; returns its wall seconds."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        status = subprocess.run(command, stdout=null, stderr=null).returncode
        wall = time.perf_counter() - start
    if status != 0:
        sys.exit("%s ended with status %d" % (" ".join(command), status))
    return wall


def peak_memory_kib(command):
    """The peak resident memory of command, in KiB, as GNU time measures it.

    Measured apart from the timing: a child forked from Python is charged Python's own
    memory before it execs, so the resource figures of os.wait4 would overstate it.
    """
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    with open(os.devnull, "wb") as null:
        done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=null,
                              stderr=subprocess.PIPE, text=True, check=True)
    return int(done.stderr.strip().splitlines()[-1])


def make_log(lines):
    out_dir = os.path.join(ROOT, "bench", "out")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "log-%d.txt" % lines)
    if not os.path.exists(path):
        print("generating %s ..." % path, flush=True)
        partial = path + ".part"
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "generate_log.py"),
                        "--lines", str(lines), "-o", partial], check=True)
        os.replace(partial, path)
    return path


def bench(program, lines, runs):
    log = make_log(lines)
    logstat = [program, log]
    listing = [program, "-l", log]
    wc = ["wc", "-l", log]
    # One warm-up of each puts the file in the page cache.
    timed_run(logstat)
    timed_run(wc)
    logstat_times, wc_times, listing_times = [], [], []
    for _ in range(runs):
        logstat_times.append(timed_run(logstat))
        wc_times.append(timed_run(wc))
        listing_times.append(timed_run(listing))
    peak = peak_memory_kib(logstat)
    logstat_median = statistics.median(logstat_times)
    wc_median = statistics.median(wc_times)
    print("%d lines, %.1f MB, %d runs each" % (lines, os.path.getsize(log) / 1e6, runs))
    print("  logstat          median %.3f s  (min %.3f, max %.3f)" %
          (logstat_median, min(logstat_times), max(logstat_times)))
    print("  wc -l            median %.3f s  (min %.3f, max %.3f)" %
          (wc_median, min(wc_times), max(wc_times)))
    print("  ratio of medians logstat / wc -l = %.2f" % (logstat_median / wc_median))
    if peak is None:
        print("  logstat peak memory: not measured (no /usr/bin/time; Debian package time)")
    else:
        print("  logstat peak memory %.1f MB" % (peak / 1024))
    print("  logstat -l (listing to /dev/null) median %.3f s" % statistics.median(listing_times))
    return peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, nargs="+", default=[10_000, 10_000_000])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "bin", "logstat"))
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no %s: build first (scripts/build.sh)" % args.program)
    peaks = [bench(args.program, lines, args.runs) for lines in args.lines]
    if len(peaks) > 1 and None not in peaks:
        print("peak memory from %d to %d lines: %.1f MB to %.1f MB" %
              (args.lines[0], args.lines[-1], peaks[0] / 1024, peaks[-1] / 1024))


if __name__ == "__main__":
    main()
