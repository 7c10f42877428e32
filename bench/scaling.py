#!/usr/bin/env python3
"""How one work line scales over search threads.

usage: bench/scaling.py [--isopow build/isopow] [--threads 1 2 4 8 14]
                        [--line "SUM=5,2,1500,1,4,2" ...] [--first-cpu 1]

For each line and each thread count N, the line runs once with Threads=N
(its threads bound to the processors first-cpu .. first-cpu + N - 1 of this
process's mask, through CpuNumber), and, as the reference, N instances of
the program run the same line with one thread each at the same time, each
bound to one of those processors. The figure is the threaded run's
throughput against the instances' (1.0: as fast as N separate processes):

    scaling = reference wall time / (N * threaded wall time)

Each run has its own working folder and home; the identities that every
run records must be the same.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

DEFAULT_LINES = ["SUM=5,2,1500,1,4,2", "RESTA=20,1000,2600,0"]


def folder(root, name, line, threads, cpu, program):
    path = os.path.join(root, name)
    home = os.path.join(path, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    # A first start with an empty queue does the one-time set-up.
    open(os.path.join(path, "WORKSUM.INI"), "w").close()
    subprocess.run([program, "--console", "-w", path], cwd=path, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    if os.path.exists(os.path.join(path, "SOLUTION.TXT")):
        os.remove(os.path.join(path, "SOLUTION.TXT"))
    settings = os.path.join(path, "ISOPOW.INI")
    with open(settings, newline="") as f:
        kept = [l for l in f.read().split("\r\n") if l and not re.match(r"(?i)(threads|cpunumber)=", l)]
    with open(settings, "w", newline="") as f:
        f.write("".join(l + "\r\n" for l in kept) + "Threads=%d\r\nCpuNumber=%d\r\n" % (threads, cpu))
    with open(os.path.join(path, "WORKSUM.INI"), "w", newline="") as f:
        f.write(line + "\r\n")
    return path, env


def found(path):
    try:
        with open(os.path.join(path, "SOLUTION.TXT"), newline="") as f:
            lines = f.read().split("\r\n")
    except FileNotFoundError:
        return []
    keep = [l for l in lines if l and not l.startswith("[") and " done" not in l]
    return sorted(re.sub(r" S\d:.*$", "", l) for l in keep)


def run_all(runs, program):
    start = time.monotonic()
    procs = [subprocess.Popen([program, "--console", "-w", path], cwd=path, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for path, env in runs]
    for p in procs:
        p.wait()
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--isopow", default="build/isopow")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8, 14])
    parser.add_argument("--line", nargs="+", default=DEFAULT_LINES)
    parser.add_argument("--first-cpu", type=int, default=1)
    a = parser.parse_args()
    program = os.path.abspath(a.isopow)
    print("%-24s %7s %10s %10s %8s" % ("line", "threads", "threaded s", "instances", "scaling"))
    same = True
    for line in a.line:
        expected = None
        for n in a.threads:
            with tempfile.TemporaryDirectory(prefix="isopow-scaling-") as root:
                threaded = folder(root, "threaded", line, n, a.first_cpu, program)
                t = run_all([threaded], program)
                refs = [folder(root, "ref%d" % i, line, 1, a.first_cpu + i, program) for i in range(n)]
                r = run_all(refs, program)
                for path, _ in [threaded] + refs:
                    if expected is None:
                        expected = found(path)
                    if found(path) != expected:
                        same = False
                        print("%s: %s found other lines" % (line, path), file=sys.stderr)
            print("%-24s %7d %10.2f %10.2f %8.2f" % (line, n, t, r, r / (n * t)), flush=True)
    print("results the same" if same else "RESULTS DIFFER")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
