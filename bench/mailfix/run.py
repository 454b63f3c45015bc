#!/usr/bin/env python3
"""The mailfix benchmark: 10,000 message files, mailfix against `head -q -c 256` over
the same files, and the system calls mailfix makes per message file.

Usage: bench/mailfix/run.py [--files N] [--runs N] [--program PATH]
Targets: median time of mailfix at most twice the median of head; at most 5 system
calls per message file (counted with strace -c -f, when strace is there).
Exit status 1 when a target is missed.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_messages  # noqa: E402


def timed(argv, cwd, stdin):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, input=stdin, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def count_syscalls(program, cwd):
    """Total system calls of one mailfix run, from strace's summary table."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as summary:
        subprocess.run(["strace", "-f", "-c", "-o", summary.name, program], cwd=cwd,
                       input=b"\n", stdout=subprocess.DEVNULL, check=True)
        text = summary.read()
    total = re.search(r"^[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?total$", text, re.M)
    if not total:
        raise RuntimeError("no total in strace summary:\n" + text)
    return int(total.group(1)), text


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--program", default=os.path.join(root, "build", "bin", "mailfix"))
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    with tempfile.TemporaryDirectory(prefix="mailfix-bench-") as work:
        mailbox = os.path.join(work, "mailbox")
        make_messages.write_messages(mailbox, args.files)
        names = sorted(n for n in os.listdir(mailbox) if n.isdigit())
        head = ["head", "-q", "-c", "256"] + names

        # Warm the page cache and the program, then alternate the two.
        timed(head, mailbox, b"")
        timed([program], mailbox, b"\n")
        mailfix_times, head_times = [], []
        for _ in range(args.runs):
            mailfix_times.append(timed([program], mailbox, b"\n"))
            head_times.append(timed(head, mailbox, b""))
        mailfix_median = statistics.median(mailfix_times)
        head_median = statistics.median(head_times)
        ratio = mailfix_median / head_median
        print(f"message files: {args.files}, runs: {args.runs} each, alternating")
        print(f"mailfix: median {mailfix_median * 1000:.1f} ms "
              f"(min {min(mailfix_times) * 1000:.1f}, max {max(mailfix_times) * 1000:.1f})")
        print(f"head -q -c 256: median {head_median * 1000:.1f} ms "
              f"(min {min(head_times) * 1000:.1f}, max {max(head_times) * 1000:.1f})")
        print(f"ratio of medians: {ratio:.2f} (target at most 2)")
        ok = ratio <= 2.0

        if shutil.which("strace"):
            calls, _ = count_syscalls(program, mailbox)
            per_file = calls / args.files
            print(f"system calls: {calls} in all, {per_file:.3f} per message file "
                  f"(target at most 5)")
            ok = ok and per_file <= 5.0
        else:
            print("system calls: not counted (strace is not installed)")
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
