#!/usr/bin/env python3
"""Writes message files that begin with a message header, for the mailfix benchmark.

Usage: make_messages.py DIRECTORY COUNT
"""
import os
import sys


def header(number, title):
    text = ("%5u %c%c %5u %6.6s %6.6s %6.6s %6.6s %4.4s %-12.12s %5u\r\n%c %16.16s\r\n%s\r\n"
            % (number, "P", "N", 0, "N0CALL", "W1AW", "", "", "", "", number, "0", "", title))
    data = text.encode("ascii")
    return data + bytes(253 - len(data)) + b"\x00\r\n"


def write_messages(directory, count):
    """Writes message files 1 to count into directory."""
    os.makedirs(directory, exist_ok=True)
    body = b"Message text of a benchmark message.\r\n" * 20
    for number in range(1, count + 1):
        with open(os.path.join(directory, str(number)), "wb") as f:
            f.write(header(number, "Benchmark message %d" % number) + body)


def main():
    write_messages(sys.argv[1], int(sys.argv[2]))


if __name__ == "__main__":
    main()
