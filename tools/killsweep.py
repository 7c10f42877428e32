#!/usr/bin/env python3
"""Kills isopow at random moments while it works through a line of each
kind, restarts it until the line is done, and compares what SOLUTION.TXT
recorded with an uninterrupted run of the same line: identities lost (there
must be none) and identities recorded more than once (a kill may repeat what
the last second found).

    tools/killsweep.py [--program build/isopow] [--kills 20] [--most 1.5] [--seed N] [KIND...]

KIND is one of sum, fast, prime, maclean, add, scher, resta (default: all).
Every run has a temporary working directory and home of its own.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LINES = {
    "sum": "SUM=2,2,60000,1,2,2",
    "fast": "FAST=4,120,240,1,6,2",
    "prime": "PRIME=3,500,800,2,5,2",
    "maclean": "MACLEAN=6,40,60,1,12,2",
    "add": "ADD=3,2,8000,2,64",
    "scher": "SCHER=5,1028,1100,16",
    "resta": "RESTA=0,1100,6000,0",
}

SETTINGS = "CpuType=2\r\nCpuSpeed=1000\r\nAutoInstall=1\r\nUserName=sweep\r\n"

# The lines of SOLUTION.TXT that record a found identity, without their
# stamps: searches' identities, ADD collisions, Resta and Scher reports.
IDENTITY = re.compile(r"^(\([0-9]+,[0-9]+,[0-9]+\) [0-9*+]+=[0-9*+]+|\([0-9]+,[0-9]+,[0-9]+\) at [0-9]+"
                      r"|\([0-9]+,1,[0-9]+\) [0-9]+-[-0-9]+|Scher[0-9]+: .*?)(?: S3:[0-9A-F]{8}.*)?$")


def identities(results):
    found = []
    for line in results.split("\r\n"):
        m = IDENTITY.match(line)
        if m:
            found.append(m.group(1))
    return found


class Folder:
    def __init__(self, line):
        self.path = tempfile.mkdtemp(prefix="isopow-sweep-")
        for sub in ("home", "config", "runtime"):
            os.mkdir(os.path.join(self.path, sub), 0o700)
        self.work = os.path.join(self.path, "work")
        os.mkdir(self.work)
        with open(os.path.join(self.work, "ISOPOW.INI"), "w", newline="") as f:
            f.write(SETTINGS)
        with open(os.path.join(self.work, "WORKSUM.INI"), "w", newline="") as f:
            f.write(line + "\r\n")

    def env(self):
        e = dict(os.environ)
        e.update(HOME=os.path.join(self.path, "home"), XDG_CONFIG_HOME=os.path.join(self.path, "config"),
                 XDG_RUNTIME_DIR=os.path.join(self.path, "runtime"))
        e.pop("DISPLAY", None)
        e.pop("WAYLAND_DISPLAY", None)
        return e

    def read(self, name):
        try:
            with open(os.path.join(self.work, name), newline="") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start(self, program):
        return subprocess.Popen([program, "--console", "-w", self.work], env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def sweep(program, kind, kills, rng, most):
    line = LINES[kind]
    whole = Folder(line)
    began = time.monotonic()
    whole.start(program).wait()
    took = max(time.monotonic() - began, 0.05)
    expected = set(identities(whole.read("SOLUTION.TXT")))
    whole.remove()

    box = Folder(line)
    counts = {signal.SIGKILL: 0, signal.SIGTERM: 0}
    for _ in range(kills):
        if not box.read("WORKSUM.INI"):
            break
        p = box.start(program)
        time.sleep(rng.uniform(0.05, min(took, most)))
        sig = signal.SIGKILL if rng.random() < 0.6 else signal.SIGTERM
        if p.poll() is None:
            p.send_signal(sig)
            counts[sig] += 1
        p.wait()
    starts = 0
    while box.read("WORKSUM.INI") and starts < 50:
        box.start(program).wait()
        starts += 1
    recorded = identities(box.read("SOLUTION.TXT"))
    left = box.read("WORKSUM.INI")
    box.remove()
    lost = expected - set(recorded)
    duplicates = len(recorded) - len(set(recorded))
    return counts, len(expected), len(lost), duplicates, left


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/isopow")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--most", type=float, default=1.5, help="longest run before a kill, in seconds")
    parser.add_argument("kinds", nargs="*", default=list(LINES))
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    program = os.path.abspath(args.program)
    print(f"seed {seed}")
    print(f"{'kind':8} {'line':26} {'SIGKILL':>7} {'SIGTERM':>7} {'identities':>10} {'lost':>5} {'twice':>6}")
    bad = False
    for kind in args.kinds:
        counts, total, lost, duplicates, left = sweep(program, kind, args.kills, rng, args.most)
        print(f"{kind:8} {LINES[kind]:26} {counts[signal.SIGKILL]:7} {counts[signal.SIGTERM]:7} {total:10} {lost:5} "
              f"{duplicates:6}" + ("  (queue left: " + left.strip() + ")" if left else ""))
        bad = bad or lost != 0 or bool(left)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
