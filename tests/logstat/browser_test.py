#!/usr/bin/env python3
"""logstat's web page for the sample week opened in a real browser: headless
Chromium builds the page from disk, with no network, and the DOM it builds holds
both heat maps with their 31 x 24 cells, each with its tooltip, carrying the JSON's
counts, and no element outside the page's template.

Usage: browser_test.py LOGSTAT SAMPLE_LOG

Where Chromium is not installed the test is skipped (exit status 77) with the reason
on its output, except under CI (CI=true), where it fails: CI installs Chromium
(scripts/deps.sh ci).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_page_test import Check, Page, check_heat_map  # noqa: E402

SKIP = 77


def browser():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def main():
    logstat, sample = sys.argv[1], sys.argv[2]
    chromium = browser()
    if chromium is None:
        if os.environ.get("CI") == "true":
            print("FAIL: no chromium under CI; scripts/deps.sh ci installs it")
            return 1
        print("SKIP: chromium is not installed (scripts/deps.sh ci installs it)")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "week.html")
        with open(page, "wb") as f:
            f.write(subprocess.run([logstat, "--html", sample], check=True, capture_output=True).stdout)
        doc = json.loads(subprocess.run([logstat, "--json", sample], check=True, capture_output=True).stdout)
        # A profile of its own, and nothing that would reach for the network.
        command = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                   "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + os.path.join(tmp, "profile"),
                   "--dump-dom", "file://" + page]
        done = subprocess.run(command, capture_output=True, timeout=150, check=False)
        if done.returncode != 0:
            print(f"FAIL: chromium exited with status {done.returncode}:\n"
                  + done.stderr.decode(errors="replace")[-2000:])
            return 1
        dom = done.stdout.decode("utf-8")
    tree = Page()
    tree.feed(dom)
    tree.close()
    check = Check("the DOM Chromium built")
    for fault in tree.faults:
        check.true(False, fault)
    maps = list(tree.root.all("svg", "heat"))
    check.equal(len(maps), 2, "heat maps in the DOM")
    if len(maps) == 2:
        check_heat_map(check, maps[0], doc["connect_table"], "connects")
        check_heat_map(check, maps[1], doc["forward_table"], "messages forwarded")
    cells = sum(len(list(m.all("rect"))) for m in maps)
    print(f"chromium built {len(maps)} heat maps of {cells} cells in all; {check.failures} faults")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
