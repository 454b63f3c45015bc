#!/usr/bin/env python3
"""Writes a version-8 BBS directory for the mailconv benchmark: MAIL.DAT with a chain
of COUNT messages (every tenth addressed to a destination record of five stations)
and the message files, whose texts run from 200 bytes to 20 KB, most of them short.

Usage: make_mailbox.py DIRECTORY COUNT [--max-size BYTES]
"""
import argparse
import math
import os
import random
import struct

RECORD = 256


def v8_header(first, next_msg_number, message_count):
    rec = bytearray(RECORD)
    struct.pack_into("<H", rec, 2, first)
    struct.pack_into("<HH", rec, 10, next_msg_number, next_msg_number)
    rec[14] = 8
    struct.pack_into("<H", rec, 17, message_count)
    rec[19:25] = b"KQBBS\0"
    return bytes(rec)


def v8_message(next_record, dest_record, number, title):
    rec = bytearray(RECORD)
    struct.pack_into("<HxxHxxHHH", rec, 0, next_record, dest_record, number - 1 or 1,
                     number, 0)
    rec[14] = ord("P" if dest_record == 0 else "B")
    rec[15] = 0x01
    rec[16:56] = b"N0CALL" + b"W1AW\0\0" + b"ALLUS\0" + b"\0" * 6 + b"\0" * 4 + b"Benchmark\0\0\0"
    data = title.encode("ascii")[:150] + b"\0"
    rec[56:56 + len(data)] = data
    return bytes(rec)


def v8_destination(stations):
    rec = bytearray(RECORD)
    for i, station in enumerate(stations):
        rec[2 + 6 * i:8 + 6 * i] = station.encode("ascii").ljust(6, b" ")
        rec[212 + i] = 1
    rec[247] = len(stations)
    return bytes(rec)


def write_mailbox(directory, count, max_size=20 * 1024, seed=8):
    """Writes MAIL.DAT and message files 1 to count; returns the bytes of text written."""
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(seed)
    line = b"Message text of a benchmark message, as the BBS stored it.\r\n"
    records = [v8_header(1 if count else 0, count + 1, count)]
    total = 0
    for number in range(1, count + 1):
        dest_record = count + 1 if number % 10 == 0 else 0
        records.append(v8_message(number + 1 if number < count else 0, dest_record, number,
                                  "Benchmark message %d" % number))
        # Sizes spread evenly on a log scale: many short messages, a few long ones.
        size = int(math.exp(rng.uniform(math.log(200), math.log(max_size))))
        body = (line * (size // len(line) + 1))[:size]
        with open(os.path.join(directory, str(number)), "wb") as f:
            f.write(body)
        total += size
    with open(os.path.join(directory, "MAIL.DAT"), "wb") as f:
        records.append(v8_destination(["DB0AA", "DB0BB", "DB0CC", "DB0DD", "DB0EE"]))
        f.write(b"".join(records))
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("count", type=int)
    parser.add_argument("--max-size", type=int, default=20 * 1024)
    args = parser.parse_args()
    write_mailbox(args.directory, args.count, args.max_size)


if __name__ == "__main__":
    main()
