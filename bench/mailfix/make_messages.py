#!/usr/bin/env python3
"""Writes message files that begin with a message header, for the mailfix benchmark.

Every LIST_EVERY-th message is a distribution-list message that names one of LISTS
list names (DL0000 to DL...), and one list name in PRESENT_EVERY has its list file
NAME.DIS in the directory (every other one of those under a lower-case name); the
rest are missing.

Usage: make_messages.py DIRECTORY COUNT [LISTS LIST_EVERY PRESENT_EVERY]
"""
import os
import sys


def header(number, title, list_name=None):
    kind, status, field_c = ("0", "", "") if list_name is None else ("1", "120", list_name)
    text = ("%5u %c%c %5u %6.6s %6.6s %6.6s %6.6s %4.4s %-12.12s %5u\r\n%c %16.16s\r\n%s\r\n"
            % (number, "P", "N", 0, "N0CALL", "W1AW", field_c, "", "", "", number, kind, status,
               title))
    data = text.encode("ascii")
    return data + bytes(253 - len(data)) + b"\x00\r\n"


def list_name(i):
    return "DL%04d" % i


def write_messages(directory, count, lists=0, list_every=1, present_every=1):
    """Writes message files 1 to count into directory, and the list files that exist.
    Returns the number of list files written."""
    os.makedirs(directory, exist_ok=True)
    body = b"Message text of a benchmark message.\r\n" * 20
    for number in range(1, count + 1):
        name = None
        if lists and number % list_every == 0:
            name = list_name((number // list_every) % lists)
        with open(os.path.join(directory, str(number)), "wb") as f:
            f.write(header(number, "Benchmark message %d" % number, name) + body)
    present = 0
    for i in range(0, lists, present_every):
        file_name = list_name(i) + ".DIS"
        if present % 2:
            file_name = file_name.lower()
        with open(os.path.join(directory, file_name), "wb") as f:
            f.write(b"DB0AA\r\nDB0BB-1\r\nDB0CC\r\n")
        present += 1
    return present


def main():
    numbers = [int(a) for a in sys.argv[3:6]]
    write_messages(sys.argv[1], int(sys.argv[2]), *numbers)


if __name__ == "__main__":
    main()
