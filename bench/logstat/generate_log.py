#!/usr/bin/env python3
"""Writes a realistic BBS log for logstat: users connecting on the radio ports through
the day (busiest in the evening), mail read, sent and forwarded, files moved, the
gateway, the sysop at the console, restarts and now and then a crash.

    generate_log.py --lines 10000000 -o bench/out/log.txt
    generate_log.py --days 7 --start 910310 -o week.log
    generate_log.py --lines 10000000 --shape blank -o bench/out/blank.txt

Lines end in CR LF as the DOS BBS wrote them. The same seed gives the same log.
Shapes: "zero" stamps zero-padded (9103100026); "blank" the leading zeros of month,
day and hour written as blanks (91 310 026), as some BBSes write them; "mixed" the
zero-padded log with about one line in five odd, in equal shares: a blank in a random
stamp position, a line of 1 to 13 characters, a line of 256 to 600 characters, an
unknown record type, a CR or a NUL byte inside the text.
"""

import argparse
import datetime
import random
import sys

STATION = "N6BBS"
USERS = [
    "W6ABC", "KB6DEF", "N6GHI", "WA6JKL", "K6MNO", "KC6PQR", "W6STU", "AA6VW",
    "KD6XYZ", "N6QRS", "WB6TUV", "K6WXY", "KE6ZAB", "W6CDE", "N6FGH", "KF6IJK",
    "WA6LMN", "AB6OP", "K6QRS", "KG6TUV", "W6WXY", "N6ZAB", "KA6CDE", "WD6FGH",
]
NEIGHBOURS = ["W6BBS", "KB6BBS", "N6ZZZ", "WA6NET", "K6HUB", "W6EBY"]
REMOTE = ["KA6NOD", "W6XRN", "N6TCP", "KJ6DX"]
FILES = ["KEPLER.TXT", "NETROM.DOC", "TNC2.ZIP", "ARES.TXT", "SWAP.LST", "DXNEWS.TXT",
         "PACKET.FAQ", "SATS.TXT"]
BULLETIN_TO = ["ALL@USBBS", "ARES@CA", "SALE@ALLCA", "DX@WW", "AMSAT@ALLUS", "TECH@ALLCA"]

# Users arriving per hour of day (relative).
ACTIVITY = [2, 1, 1, 1, 1, 2, 4, 6, 6, 5, 5, 6, 7, 6, 5, 6, 8, 10, 12, 13, 12, 10, 7, 4]
FORWARD_HOURS = {1, 5, 9, 13, 17, 21}


class Log:
    """Keeps the clock and writes records until the wanted number of lines."""

    def __init__(self, out, start, limit, rng, shape="zero"):
        self.out = out
        self.shape = shape
        # The odd lines have a generator of their own: the usual lines stay those of
        # the zero-padded log.
        self.odd_rng = random.Random(rng.random())
        self.start = start
        self.limit = limit
        self.rng = rng
        self.lines = 0
        self.now = 0  # minutes since the start of the first day
        self.day_index = -1
        self.day_prefix = ""
        self.chunk = []
        self.message = 1000

    def full(self):
        return self.limit is not None and self.lines >= self.limit

    def stamp(self):
        day, minute = divmod(self.now, 1440)
        if day != self.day_index:
            self.day_index = day
            self.day_prefix = (self.start + datetime.timedelta(days=day)).strftime("%y%m%d")
        return "%s%02d%02d" % (self.day_prefix, minute // 60, minute % 60)

    def write(self, kind, subtype, qualifier=" ", text=""):
        if self.full():
            return
        line = kind + self.stamp() + subtype + qualifier + " " + text
        if self.shape == "blank":
            line = blank_padded(line)
        elif self.shape == "mixed" and self.odd_rng.random() < 0.2:
            line = odd_line(line, self.odd_rng)
        self.chunk.append(line + "\r\n")
        self.lines += 1
        if len(self.chunk) >= 4096:
            self.flush()

    def wait(self, minutes):
        self.now += minutes

    def flush(self):
        self.out.write("".join(self.chunk))
        self.chunk = []

    def next_message(self):
        self.message += 1
        if self.message > 9999:
            self.message = 1001
        return self.message


def blank_padded(line):
    """The line with blanks for the leading zeros of month, day and hour."""
    chars = list(line)
    for at in (3, 5, 7):  # the first digit of month, day and hour
        if chars[at] == "0":
            chars[at] = " "
    return "".join(chars)


def odd_line(line, rng):
    """The line made odd in one of five ways, each as likely."""
    kind = rng.randrange(5)
    if kind == 0:
        at = 1 + rng.randrange(10)
        return line[:at] + " " + line[at + 1:]
    if kind == 1:
        return line[:rng.randint(1, 13)]
    if kind == 2:
        return (line + " " + "x" * 600)[:rng.randint(256, 600)]
    if kind == 3:
        return rng.choice("ABDHJKNOPQRSTUVWYZ") + line[1:]
    at = 14 + rng.randrange(max(1, len(line) - 13))
    return line[:at] + rng.choice("\r\0") + line[at:]


def user_session(log, rng, call, port):
    log.write("C", port, " ", call)
    log.wait(rng.randint(0, 2))
    for _ in range(rng.randint(1, 6)):
        pick = rng.random()
        if pick < 0.30:
            log.write("M", "L", " ", rng.choice(["", "ALL", call, "NTS"]))
        elif pick < 0.55:
            log.write("M", "R", " ", str(log.message - rng.randint(0, 60)))
        elif pick < 0.68:
            qualifier = "T" if rng.random() < 0.2 else rng.choice("PB")
            to = "NTSCA" if qualifier == "T" else rng.choice(BULLETIN_TO + USERS)
            log.write("M", "S", qualifier, "%d %s" % (log.next_message(), to))
        elif pick < 0.72:
            log.write("M", "K", " ", str(log.message - rng.randint(0, 30)))
        elif pick < 0.82:
            log.write("F", "W", " ", "\\FILES")
        elif pick < 0.90:
            log.write("F", "D", " ", rng.choice(FILES))
        elif pick < 0.92:
            log.write("F", "U", " ", rng.choice(FILES))
        elif pick < 0.96:
            log.write("C", "L", " ", rng.choice(NEIGHBOURS) + "-1")
        else:
            gateway(log, rng)
        log.wait(rng.randint(0, 4))
    ends = rng.random()
    reason = "B" if ends < 0.75 else "D" if ends < 0.90 else "T" if ends < 0.98 else "E"
    log.write("X", reason, " ", call)


def gateway(log, rng):
    log.write("G", "S", " ", rng.choice(REMOTE))
    log.wait(rng.randint(0, 2))
    if rng.random() < 0.2:
        log.write("G", "A", " ", rng.choice(REMOTE))
    else:
        log.write("G", rng.choice("CCCMU"), " ", rng.choice(REMOTE))
    log.wait(rng.randint(1, 12))
    log.write("G", "E")


def neighbour_forward(log, rng):
    """A neighbouring BBS connects and the two exchange mail."""
    call = rng.choice(NEIGHBOURS)
    log.write("C", "B", " ", call)
    log.wait(rng.randint(0, 1))
    log.write("M", "F", "R", call)
    log.write("M", "F", "S")
    for _ in range(rng.randint(1, 5)):
        log.wait(rng.randint(0, 2))
        log.write("M", "F", rng.choice("PBT"), "%d @ %s" % (log.message - rng.randint(0, 40),
                                                          rng.choice(NEIGHBOURS)))
    log.wait(rng.randint(0, 2))
    log.write("M", "F", "E")
    log.write("X", "D", " ", call)


def idle_forward(log, rng):
    log.write("M", "F", "S")
    for _ in range(rng.randint(0, 6)):
        log.wait(rng.randint(0, 3))
        log.write("M", "F", rng.choice("PPBT"), "%d @ %s" % (log.message - rng.randint(0, 40),
                                                           rng.choice(NEIGHBOURS)))
    log.wait(rng.randint(0, 3))
    log.write("M", "F", "E")


def sysop_session(log, rng):
    log.write("C", "S", " ", STATION)
    log.wait(rng.randint(1, 5))
    for _ in range(rng.randint(1, 4)):
        pick = rng.random()
        if pick < 0.3:
            log.write("M", "K", " ", str(log.message - rng.randint(0, 80)))
        elif pick < 0.5:
            log.write("M", "E", " ", str(log.message - rng.randint(0, 20)))
        elif pick < 0.7:
            log.write("M", "M", "P", "%d %s" % (log.next_message(), rng.choice(USERS)))
        elif pick < 0.85:
            log.write("M", "C", rng.choice("BT"), "%d %s" % (log.next_message(), "ARES@CA"))
        else:
            log.write("F", "U", " ", rng.choice(FILES))
        log.wait(rng.randint(1, 6))
    log.write("X", rng.choice("AAF"), " ", STATION)


def restart(log, rng, crash, first=False):
    if not first:
        if not crash:
            log.write("X", "Q")
        log.wait(rng.randint(3, 45))
    log.write("C", "I")
    log.wait(rng.randint(0, 2))
    log.write("X", "A")


def next_forward_time(now):
    """The next full hour of a forwarding run after now."""
    hour = now // 60 + 1
    while hour % 24 not in FORWARD_HOURS:
        hour += 1
    return hour * 60


def generate(log, rng, days):
    restart(log, rng, crash=False, first=True)
    next_forward = next_forward_time(log.now)
    while not log.full() and (days is None or log.now < days * 1440):
        hour = (log.now // 60) % 24
        # The gap to the next caller follows the hour's activity.
        arrival = log.now + max(1, int(rng.expovariate(ACTIVITY[hour] / 60.0)))
        if next_forward <= arrival:
            # Forwarding runs on the hour, or as soon as the port is free.
            log.now = max(log.now, next_forward)
            if rng.random() < 0.3:
                neighbour_forward(log, rng)
            else:
                idle_forward(log, rng)
            next_forward = next_forward_time(log.now)
            continue
        log.now = arrival
        pick = rng.random()
        if pick < 0.86:
            port = "A" if rng.random() < 0.7 else "B"
            user_session(log, rng, rng.choice(USERS), port)
        elif pick < 0.93:
            sysop_session(log, rng)
        elif pick < 0.992:
            log.write("G", rng.choice("MU"), " ", rng.choice(REMOTE))
            log.wait(rng.randint(1, 20))
            log.write("G", "E")
        elif pick < 0.997:
            restart(log, rng, crash=False)
        else:
            # The BBS stops in the middle of a session: no exit record at all.
            call = rng.choice(USERS)
            log.write("C", "A", " ", call)
            log.wait(rng.randint(1, 3))
            log.write("M", "L", " ", "ALL")
            restart(log, rng, crash=True)
    log.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, help="stop after this many lines")
    parser.add_argument("--days", type=int, help="stop after this many days")
    parser.add_argument("--start", default="910310", help="first day, YYMMDD (default 910310)")
    parser.add_argument("--seed", type=int, default=1991)
    parser.add_argument("--shape", choices=["zero", "blank", "mixed"], default="zero")
    parser.add_argument("-o", "--output", help="file to write (default standard output)")
    args = parser.parse_args()
    if args.lines is None and args.days is None:
        parser.error("give --lines or --days")
    start = datetime.datetime.strptime(args.start, "%y%m%d").date()
    rng = random.Random(args.seed)
    out = open(args.output, "w", newline="") if args.output else sys.stdout
    try:
        generate(Log(out, start, args.lines, rng, args.shape), rng, args.days)
    finally:
        if args.output:
            out.close()


if __name__ == "__main__":
    main()
