#!/usr/bin/env python3
"""Times logstat's report as JSON (--json) and as a web page (--html) against the text
report of the same log, in one run.

The log (10,000,000 lines unless asked otherwise, stamps zero-padded) is generated
once into bench/out/ (kept there for the next run) and read
once before the clock starts, so every run reads it from the page cache. Then the
text report, the JSON and the web page run in turn, A B C A B C ..., each with its
output thrown away. Printed: the median wall time of each, and for JSON and the page
the ratio of the medians to the text report's and the median of the ratios of the
runs taken together (each round's runs are side by side in time).

Target: each of --json and --html at most 1.1 times the text report (ratio of the
medians). Exit status 1 when it is missed.

    bench/logstat/run_forms.py                      # 10,000,000 lines, 15 rounds
    bench/logstat/run_forms.py --lines 100000 --runs 5
    bench/logstat/run_forms.py --log some.log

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

RATIO_TARGET = 1.1


def make_log(lines):
    os.makedirs(common.OUT, exist_ok=True)
    path = os.path.join(common.OUT, "log-zero-%d.txt" % lines)
    if not os.path.exists(path):
        print("generating %s ..." % path, flush=True)
        partial = path + ".part"
        subprocess.run([sys.executable, os.path.join(HERE, "generate_log.py"),
                        "--lines", str(lines), "--shape", "zero", "-o", partial], check=True)
        os.replace(partial, path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=10_000_000)
    parser.add_argument("--log", help="a log of your own in place of the generated one")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--program", default=os.path.join(common.ROOT, "build", "bin", "logstat"))
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no %s: build first (scripts/build.sh)" % args.program)
    log = args.log or make_log(args.lines)
    print("file system: " + common.file_system(log) + " (the log is read from the page cache)")
    forms = [("text report", []), ("--json", ["--json"]), ("--html", ["--html"])]
    # Each form's output must be whole before it is timed.
    for name, switch in forms:
        done = subprocess.run([args.program] + switch + [log], stdout=subprocess.PIPE, check=True)
        if not done.stdout:
            sys.exit("FAIL: %s wrote nothing" % name)
    times = common.alternate([lambda s=switch: common.timed([args.program] + s + [log])
                              for _, switch in forms], args.runs)
    print("\n%s, %.1f MB; %d timed rounds of the three in turn, after one warm-up"
          % (log, os.path.getsize(log) / 1e6, args.runs))
    for (name, _), runs in zip(forms, times):
        print(common.describe("logstat " + name, runs))
    ok = True
    text = statistics.median(times[0])
    for (name, _), runs in list(zip(forms, times))[1:]:
        ratio = statistics.median(runs) / text
        paired = statistics.median(a / b for a, b in zip(runs, times[0]))
        print("     %s / text report: ratio of medians %.3f, median of the rounds' ratios %.3f"
              % (name, ratio, paired))
        ok &= common.verdict("%s / text report" % name, ratio <= RATIO_TARGET,
                             "%.3f (target at most %.1f)" % (ratio, RATIO_TARGET))
    print("\n" + ("PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
