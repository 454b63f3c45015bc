"""What the benchmarks share: alternate timing, peak memory through GNU time, system
calls through strace, the file system of a directory, and building a floor program."""
import atexit
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "bench", "out")


def need(tool, package):
    """The path of tool, or the benchmark fails: it never skips a figure."""
    path = shutil.which(tool)
    if path is None:
        sys.exit("FAIL: %s is missing (Debian package %s: scripts/deps.sh bench)" % (tool, package))
    return path


def timed(argv, cwd=None, stdin=b"", prepare=None):
    """Wall seconds of one run, its output thrown away; prepare() runs untimed first."""
    if prepare is not None:
        prepare()
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, input=stdin, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def alternate(commands, runs, warmup=1):
    """Runs each command of the list in turn (A B A B ...), warmup rounds first, then
    runs rounds; a command is a function of no arguments that returns its seconds.
    Returns a list of time lists, one per command."""
    times = [[] for _ in commands]
    for round_number in range(warmup + runs):
        for i, command in enumerate(commands):
            seconds = command()
            if round_number >= warmup:
                times[i].append(seconds)
    return times


def describe(name, times):
    return "%-34s median %8.1f ms  (min %.1f, max %.1f, %d runs)" % (
        name, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000, len(times))


def peak_memory_kb(argv, cwd=None, stdin=b""):
    """Peak resident memory of one run in KB, from GNU time's %M: measured from outside,
    never from a parent that forked itself."""
    gnu_time = "/usr/bin/time"
    if not os.access(gnu_time, os.X_OK):
        sys.exit("FAIL: /usr/bin/time is missing (Debian package time: scripts/deps.sh bench)")
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run([gnu_time, "-f", "%M", "-o", report.name] + argv, cwd=cwd, input=stdin,
                       stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def syscall_counts(argv, cwd=None, stdin=b""):
    """System calls of one run, from strace -f -c: (total, {name: count})."""
    strace = need("strace", "strace")
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as summary:
        subprocess.run([strace, "-f", "-c", "-o", summary.name] + argv, cwd=cwd, input=stdin,
                       stdout=subprocess.DEVNULL, check=True)
        text = summary.read()
    calls = {}
    for line in text.splitlines():
        fields = line.split()
        # % time, seconds, usecs/call, calls, [errors], syscall
        if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
            calls[fields[-1]] = int(fields[3])
    if not calls:
        sys.exit("FAIL: no system calls in the strace summary:\n" + text)
    return sum(calls.values()), calls


def file_system(path):
    """The type, device and mount point of the file system that holds path."""
    done = subprocess.run(["df", "--output=fstype,source,target", path], capture_output=True,
                          text=True, check=True)
    fstype, source, target = done.stdout.splitlines()[-1].split()[:3]
    return "%s (%s mounted on %s)" % (fstype, source, target)


def build_c(source, name, shared=False):
    """Compiles one C file of bench/ into bench/out/; returns the path."""
    os.makedirs(OUT, exist_ok=True)
    target = os.path.join(OUT, name)
    cc = shutil.which("cc") or need("gcc", "gcc")
    flags = ["-O2", "-Wall", "-Wextra", "-Werror"]
    if shared:
        flags += ["-shared", "-fPIC"]
    subprocess.run([cc] + flags + ["-o", target, source], check=True)
    return target


def preloadable(path):
    """The path of a shared object as LD_PRELOAD takes it, which splits at blanks and
    colons: the path itself, or else a link to it in a new directory (removed at exit)
    whose path holds neither."""
    def clean(text):
        return not any(c in text for c in " \t\n:")
    if clean(path):
        return path
    for base in ("/dev/shm", tempfile.gettempdir(), "/tmp", "/var/tmp"):
        if clean(base) and os.path.isdir(base) and os.access(base, os.W_OK):
            directory = tempfile.mkdtemp(prefix="bench-preload-", dir=base)
            atexit.register(shutil.rmtree, directory, True)
            link = os.path.join(directory, os.path.basename(path))
            os.symlink(path, link)
            return link
    sys.exit("no directory whose path holds no blank or colon for " + path)


def verdict(name, ok, detail):
    print("%-4s %s: %s" % ("PASS" if ok else "FAIL", name, detail))
    return ok
