#!/usr/bin/env python3
"""Runs two or more commands in turn, round after round, and prints the median wall time and
the median processor time (user + system of the command's own process tree) of each.

On a machine shared with other work the load drifts over minutes; taking the commands in turn
lets every round see about the same load, and the processor time is far less disturbed by
the load than the wall time.

    interleave.py ROUNDS PREPARE NAME=COMMAND [NAME=COMMAND...]

PREPARE is run with sh before every timed command (not timed). Each COMMAND is run with sh;
its output is discarded. Prints one line per command, and the JSON of all rounds on stderr.
"""
import json
import os
import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(["sh", "-c", command], stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {command}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    rounds, prepare, pairs = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    commands = [p.split("=", 1) for p in pairs]
    figures = {name: {"wall": [], "cpu": []} for name, _ in commands}
    for r in range(rounds):
        # Alternate which goes first, so neither always follows the other's writes.
        order = commands if r % 2 == 0 else commands[::-1]
        for name, command in order:
            subprocess.run(["sh", "-c", prepare], check=True)
            wall, cpu = timed(command)
            figures[name]["wall"].append(wall)
            figures[name]["cpu"].append(cpu)
    for name, _ in commands:
        f = figures[name]
        print(f"{name:24} wall median {statistics.median(f['wall']) * 1000:7.1f} ms"
              f"  cpu median {statistics.median(f['cpu']) * 1000:7.1f} ms  ({rounds} rounds)")
    json.dump(figures, sys.stderr)
    sys.stderr.write("\n")


main()
