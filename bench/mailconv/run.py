#!/usr/bin/env python3
"""The mailconv benchmark: 10,000 messages of 200 bytes to 20 KB, mailconv against
`cp -r` of the same directory followed by `sync`, and mailconv's peak memory for
different numbers of messages.

Usage: bench/mailconv/run.py [--messages N] [--runs N] [--dir DIR] [--program PATH]
Targets: median time of mailconv at most 3 times the median of cp -r + sync; peak
memory under 8 MB, for 1,000 and for 30,000 messages alike.
Each mailconv run gets a fresh copy of the version-8 directory, made and synced
before the clock starts. For scale it also times rm -r of a synced copy: what
freeing the old message files costs on this file system, which mailconv, replacing
every file, pays and the copy does not. Exit status 1 when a target is missed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_mailbox  # noqa: E402

MEMORY_LIMIT_KB = 8 * 1024


def timed(argv, cwd=None):
    """Seconds of one run."""
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   check=True)
    return time.perf_counter() - start


def peak_memory_kb(argv, cwd):
    """Peak resident memory of one run in KB, as /usr/bin/time reports it."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, cwd=cwd,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def fresh_copy(pristine, target):
    shutil.rmtree(target, ignore_errors=True)
    subprocess.run(["cp", "-r", pristine, target], check=True)
    os.sync()


def summary(name, times):
    return "%s: median %.1f ms (min %.1f, max %.1f)" % (
        name, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000)


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", default=None, help="where to make the directories")
    parser.add_argument("--program", default=os.path.join(root, "build", "bin", "mailconv"))
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    with tempfile.TemporaryDirectory(prefix="mailconv-bench-", dir=args.dir) as work:
        pristine = os.path.join(work, "pristine")
        total = make_mailbox.write_mailbox(pristine, args.messages)
        run_dir = os.path.join(work, "run")
        copy_dir = os.path.join(work, "copy")
        baseline = ["sh", "-c", 'cp -r "$0" "$1" && sync', pristine, copy_dir]

        mailconv_times, baseline_times, remove_times = [], [], []
        # One warm-up round, then the two in turn.
        for i in range(args.runs + 1):
            fresh_copy(pristine, run_dir)
            mailconv_time = timed([program, "."], cwd=run_dir)
            shutil.rmtree(copy_dir, ignore_errors=True)
            os.sync()
            baseline_time = timed(baseline)
            remove_time = timed(["rm", "-r", copy_dir])
            if i > 0:
                mailconv_times.append(mailconv_time)
                baseline_times.append(baseline_time)
                remove_times.append(remove_time)
        ratio = statistics.median(mailconv_times) / statistics.median(baseline_times)
        print("messages: %d, %.1f MB of text, runs: %d each, alternating"
              % (args.messages, total / 1e6, args.runs))
        print(summary("mailconv", mailconv_times))
        print(summary("cp -r + sync", baseline_times))
        print(summary("rm -r of the synced copy", remove_times))
        print("ratio of medians: %.2f (target at most 3)" % ratio)
        ok = ratio <= 3.0

        for count in (1000, 30000):
            small = os.path.join(work, "memory-%d" % count)
            make_mailbox.write_mailbox(small, count, max_size=400)
            peak_kb = peak_memory_kb([program, "."], small)
            print("peak memory, %d messages: %d KB (target under %d KB)"
                  % (count, peak_kb, MEMORY_LIMIT_KB))
            ok = ok and peak_kb < MEMORY_LIMIT_KB
            shutil.rmtree(small)
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
