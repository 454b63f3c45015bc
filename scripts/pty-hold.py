#!/usr/bin/env python3
"""Holds a pseudo-terminal open for the Windows tests, standing in for a serial port:
prints the path of its terminal side, then keeps both sides open (so the settings a
program leaves on it stay) until it is stopped."""
import os
import signal
import sys

master, terminal = os.openpty()
print(os.ttyname(terminal), flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    signal.pause()
