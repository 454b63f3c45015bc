#!/usr/bin/env python3
"""The mailconv benchmark: mailconv against its floor (bench/mailconv/floor.c, the least
work any program converting the message files in place must do), timed alternately in
one run on 10,000 messages of 200 bytes to 20 KB; then both again with the sync left
out (a preloaded bench/mailconv/nosync.c makes mailconv's sync return at once, and the
floor skips its own), since on a real disk the sync can hide the rest. And mailconv's
peak memory (GNU time's %M) for 1,000 and for 30,000 messages.

Targets: ratio of the medians at most 1.15 (1.2 on tmpfs); peak memory under 8 MB, and at 30,000
messages no more than 1 MB above the peak at 1,000. Each run of either program gets a
fresh copy of the version-8 directory, made and synced before the clock starts.
Exit status 1 when a target is missed.

Usage: bench/mailconv/run.py [--messages N] [--runs N] [--dir DIR] [--program PATH]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import common  # noqa: E402
import make_mailbox  # noqa: E402

MEMORY_LIMIT_KB = 8 * 1024
MEMORY_GROWTH_KB = 1024
RATIO_TARGET = 1.15
# In memory the syncs cost next to nothing, and the renames held back for a batch
# (which the floor holds back too) weigh more against the rest.
RATIO_TARGET_TMPFS = 1.2
SYNC_CALLS = ("fsync", "fdatasync", "syncfs", "sync")


def fresh_copy(pristine, target):
    def prepare():
        shutil.rmtree(target, ignore_errors=True)
        subprocess.run(["cp", "-a", pristine, target], check=True)
        os.sync()
    return prepare


def sync_calls(argv, pristine, target, env_prefix=()):
    fresh_copy(pristine, target)()
    _, calls = common.syscall_counts(list(env_prefix) + argv, target)
    return sum(calls.get(name, 0) for name in SYNC_CALLS)


def compare(label, mailconv, floor, pristine, work, runs):
    run_dir = os.path.join(work, "run")
    floor_dir = os.path.join(work, "floor")
    times = common.alternate(
        [lambda: common.timed(mailconv, run_dir, prepare=fresh_copy(pristine, run_dir)),
         lambda: common.timed(floor, floor_dir, prepare=fresh_copy(pristine, floor_dir))],
        runs)
    print(common.describe("mailconv" + label, times[0]))
    print(common.describe("floor" + label, times[1]))
    return statistics.median(times[0]) / statistics.median(times[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--messages", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", default=None, help="where to make the directories")
    parser.add_argument("--program", default=os.path.join(common.ROOT, "build", "bin", "mailconv"))
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        sys.exit("no %s: build first (scripts/build.sh)" % program)
    floor = common.build_c(os.path.join(HERE, "floor.c"), "mailconv-floor")
    nosync = common.build_c(os.path.join(HERE, "nosync.c"), "mailconv-nosync.so", shared=True)

    ok = True
    with tempfile.TemporaryDirectory(prefix="mailconv-bench-", dir=args.dir) as work:
        pristine = os.path.join(work, "pristine")
        total = make_mailbox.write_mailbox(pristine, args.messages)
        file_system = common.file_system(work)
        print("file system: " + file_system)
        target = RATIO_TARGET_TMPFS if file_system.startswith("tmpfs ") else RATIO_TARGET
        print("messages: %d, %.1f MB of text; %d timed runs of each, alternating, after one"
              " warm-up" % (args.messages, total / 1e6, args.runs))
        mailconv = [program, "."]
        mailconv_unsynced = ["env", "LD_PRELOAD=" + common.preloadable(nosync)] + mailconv
        # The figures without the sync are only what they say when the sync is gone.
        scratch = os.path.join(work, "scratch")
        synced = sync_calls(mailconv, pristine, scratch)
        unsynced = sync_calls(mailconv_unsynced, pristine, scratch)
        print("sync calls of mailconv: %d, with the sync left out: %d" % (synced, unsynced))
        ok &= common.verdict("the sync is left out", unsynced == 0 and synced > 0,
                             "%d sync calls left (of %d)" % (unsynced, synced))

        ratio = compare("", mailconv, [floor], pristine, work, args.runs)
        ok &= common.verdict("ratio of medians mailconv / floor", ratio <= target,
                             "%.2f (target at most %.2f)" % (ratio, target))
        ratio = compare(" (no sync)", mailconv_unsynced, [floor, "--no-sync"], pristine, work,
                        args.runs)
        print("     ratio of medians without the sync: %.2f" % ratio)

        peaks = {}
        for count in (1000, 30000):
            small = os.path.join(work, "memory-%d" % count)
            make_mailbox.write_mailbox(small, count, max_size=400)
            peaks[count] = common.peak_memory_kb(mailconv, small)
            ok &= common.verdict("peak memory, %d messages" % count, peaks[count] < MEMORY_LIMIT_KB,
                                 "%d KB (target under %d KB)" % (peaks[count], MEMORY_LIMIT_KB))
            shutil.rmtree(small)
        growth = peaks[30000] - peaks[1000]
        ok &= common.verdict("peak memory growth, 1,000 to 30,000 messages",
                             growth <= MEMORY_GROWTH_KB,
                             "%+d KB (target at most %+d KB)" % (growth, MEMORY_GROWTH_KB))
    print("\n" + ("PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
