#!/usr/bin/env python3
"""The mailfix benchmark: mailfix against its floor (bench/mailfix/floor.c, the least
work any program rebuilding MAIL.DAT must do), timed alternately in one run, on two
directories:

  - 10,000 message files, one in 20 a distribution-list message naming one of 40
    list names, 10 of whose list files exist;
  - 30,000 message files, one in 3 a list message naming one of 3,000 list names,
    300 of whose list files exist (the rest missing).

Printed for each: the median times, the ratio of the medians (target at most 1.3),
system calls per message file over the whole run, startup and list files included
(strace -f -c; target at most 5; fails when strace is missing), and peak memory
(GNU time's %M; target under 8 MB). The floor syncs MAIL.DAT when mailfix does
(found with strace), and not when it does not.

In the same run, on the same directories: mailcheck, the read-only check, against
mailfix, timed alternately in pairs (each mailcheck run checks the index that the
mailfix run before it wrote; target: the ratio of the medians at most 1.1), and
mailcheck's peak memory (target under 8 MB). Exit status 1 when a target is missed.

Usage: bench/mailfix/run.py [--runs N] [--dir DIR] [--program PATH] [--check PATH]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import common  # noqa: E402
import make_messages  # noqa: E402

MEMORY_LIMIT_KB = 8 * 1024
RATIO_TARGET = 1.3
CHECK_RATIO_TARGET = 1.1
CALLS_TARGET = 5.0
SYNC_CALLS = ("fsync", "fdatasync", "syncfs", "sync")

CASES = [
    # files, list names, every n-th message a list message, every n-th list present
    (10000, 40, 20, 4),
    (30000, 3000, 3, 10),
]


def bench_check(mailcheck, mailfix, mailbox, answer, runs):
    """mailcheck against mailfix on the same directory, alternating."""
    done = subprocess.run([mailcheck], cwd=mailbox, capture_output=True, text=True)
    summary = done.stdout.splitlines()[-1] if done.stdout else ""
    print("mailcheck after mailfix: status %d, %s" % (done.returncode, summary))
    ok = common.verdict("mailcheck finds the store mailfix wrote clean", done.returncode == 0,
                        "status %d" % done.returncode)
    times = common.alternate(
        [lambda: common.timed(mailfix, mailbox, answer), lambda: common.timed([mailcheck], mailbox)],
        runs)
    print(common.describe("mailfix", times[0]))
    print(common.describe("mailcheck", times[1]))
    ratio = statistics.median(times[1]) / statistics.median(times[0])
    ok &= common.verdict("ratio of medians mailcheck / mailfix", ratio <= CHECK_RATIO_TARGET,
                         "%.2f (target at most %.1f)" % (ratio, CHECK_RATIO_TARGET))
    peak = common.peak_memory_kb([mailcheck], mailbox)
    ok &= common.verdict("mailcheck's peak memory", peak < MEMORY_LIMIT_KB,
                         "%d KB (target under %d KB)" % (peak, MEMORY_LIMIT_KB))
    return ok


def bench_case(program, mailcheck, floor, work, runs, files, lists, list_every, present_every):
    mailbox = os.path.join(work, "mailbox-%d" % files)
    present = make_messages.write_messages(mailbox, files, lists, list_every, present_every)
    print("\n%d message files, %d of them list messages naming %d list names, %d list files"
          " present" % (files, files // list_every, lists, present))
    mailfix = [program]
    answer = b"\n"  # accept the proposed next message number

    calls, by_name = common.syscall_counts(mailfix, mailbox, answer)
    syncs = sum(by_name.get(name, 0) for name in SYNC_CALLS)
    floor_argv = [floor] if syncs else [floor, "--no-sync"]
    floor_calls, _ = common.syscall_counts(floor_argv, mailbox)
    print("mailfix syncs MAIL.DAT: %s; the floor %s" %
          ("yes" if syncs else "no", "too" if syncs else "does not either"))

    times = common.alternate(
        [lambda: common.timed(mailfix, mailbox, answer), lambda: common.timed(floor_argv, mailbox)],
        runs)
    print(common.describe("mailfix", times[0]))
    print(common.describe("floor", times[1]))
    ratio = statistics.median(times[0]) / statistics.median(times[1])
    ok = common.verdict("ratio of medians mailfix / floor", ratio <= RATIO_TARGET,
                        "%.2f (target at most %.1f)" % (ratio, RATIO_TARGET))
    per_file = calls / files
    ok &= common.verdict("system calls per message file", per_file <= CALLS_TARGET,
                         "%.2f (%d in all; the floor %.2f; target at most %.0f)" %
                         (per_file, calls, floor_calls / files, CALLS_TARGET))
    print("     mailfix's most frequent calls: " + ", ".join(
        "%s %d" % item for item in sorted(by_name.items(), key=lambda kv: -kv[1])[:6]))
    peak = common.peak_memory_kb(mailfix, mailbox, answer)
    ok &= common.verdict("peak memory", peak < MEMORY_LIMIT_KB,
                         "%d KB (target under %d KB)" % (peak, MEMORY_LIMIT_KB))
    ok &= bench_check(mailcheck, mailfix, mailbox, answer, runs)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--dir", default=None, help="where to make the directories")
    parser.add_argument("--program", default=os.path.join(common.ROOT, "build", "bin", "mailfix"))
    parser.add_argument("--check", default=os.path.join(common.ROOT, "build", "bin", "mailcheck"))
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    mailcheck = os.path.abspath(args.check)
    for built in (program, mailcheck):
        if not os.access(built, os.X_OK):
            sys.exit("no %s: build first (scripts/build.sh)" % built)
    common.need("strace", "strace")
    floor = common.build_c(os.path.join(HERE, "floor.c"), "mailfix-floor")

    ok = True
    with tempfile.TemporaryDirectory(prefix="mailfix-bench-", dir=args.dir) as work:
        print("file system: " + common.file_system(work))
        print("files in the page cache; %d timed runs of each, alternating, after one warm-up"
              % args.runs)
        for case in CASES:
            ok &= bench_case(program, mailcheck, floor, work, args.runs, *case)
    print("\n" + ("PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
