#!/usr/bin/env python3
"""Isopow beside the single-purpose programs of its jobs, in one run.

    bench/sidebyside.py PEERS [--isopow build/isopow] [--before OTHER_ISOPOW]
                        [--runs 5] [--core N] [--only JOB...]

PEERS is a folder of peer sources (taxicab_c.c, taxicab_queue.cpp,
morpion_driver.cpp with morpiongame.cpp, euler_c.c, euler_mitm.cpp): they
are compiled with -O3 -march=native into a temporary folder (their folder
may be read-only, and their code never enters the project). Every program
runs RUNS times, the programs of a job alternating, each pinned to the
same processor; the table gives the median CPU time (user + system) of
each and the ratio Isopow / peer. With --before, an earlier build of Isopow
runs beside this one and its results must be the same lines.

Isopow runs each line as `isopow --console` in a working folder of its own
(with a HOME of its own, started once before so that the first start's
measurement of the processor stays out of the figures).
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PEER_BUILDS = {
    "taxicab": ["gcc", "-O3", "-march=native", "taxicab_c.c", "-o", "{out}"],
    "taxicab4": ["gcc", "-O3", "-march=native", "-DPOW=4", "taxicab_c.c", "-o", "{out}"],
    "taxicab_queue": ["g++", "-O3", "-march=native", "taxicab_queue.cpp", "-o", "{out}"],
    "morpion": ["g++", "-O3", "-march=native", "morpion_driver.cpp", "morpiongame.cpp", "-o", "{out}"],
    "euler_c": ["gcc", "-O3", "-march=native", "euler_c.c", "-o", "{out}"],
    "mitm2048": ["g++", "-std=c++20", "-O3", "-march=native", "-DCOUNT=2048", "euler_mitm.cpp", "-o", "{out}"],
}

# name: (isopow work line or argument list, [(peer, arguments)])
JOBS = {
    "add-2006": ("ADD=3,2,1189,2,64", [("taxicab", ["2006"])]),
    "add-100000": ("ADD=3,2,19510,2,64", [("taxicab", ["100000"]), ("taxicab_queue", [])]),
    "add-fourth": ("ADD=4,2,5624,2,64", [("taxicab4", ["1000", "1000000000000000"])]),
    "morpion": (["--morpion-random", "100000", "1"], [("morpion", ["100000", "1"])]),
    "sum514-500": ("SUM=5,2,500,1,4,2", [("euler_c", ["500"])]),
    "sum514-1000": ("SUM=5,2,1000,1,4,2", [("euler_c", ["1000"])]),
    "sum514-2048": ("SUM=5,2,2048,1,4,2", [("mitm2048", [])]),
    "tiny-line": ("SUM=5,2,3,1,4,2", []),
}
# Jobs left out unless named (they take minutes).
SLOW = {"sum514-2048"}

# The date lines of SOLUTION.TXT, and blank ones.
STAMP = re.compile(r"^\[?\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\]?$|^\s*$")


def build_peers(source, out):
    built = {}
    for name, command in PEER_BUILDS.items():
        files = [a for a in command if a.endswith((".c", ".cpp"))]
        if not all(os.path.exists(os.path.join(source, f)) for f in files):
            continue
        target = os.path.join(out, name)
        args = [a.replace("{out}", target) for a in command]
        subprocess.run(args, cwd=source, check=True)
        built[name] = target
    return built


class Isopow:
    """One build of the program with a working folder of its own."""

    def __init__(self, program, root, name):
        self.program = os.path.abspath(program)
        self.folder = os.path.join(root, name)
        os.makedirs(os.path.join(self.folder, "home"))
        self.env = dict(os.environ, HOME=os.path.join(self.folder, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.folder, "home", ".config"))
        self.queue(None)
        subprocess.run([self.program, "--console", "-w", self.folder], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def queue(self, line):
        with open(os.path.join(self.folder, "WORKSUM.INI"), "w", newline="") as f:
            if line:
                f.write(line + "\r\n")
        results = os.path.join(self.folder, "SOLUTION.TXT")
        if os.path.exists(results):
            os.unlink(results)

    def args(self, job):
        if isinstance(job, list):
            return [self.program, "-w", self.folder] + job
        return [self.program, "--console", "-w", self.folder]

    def results(self):
        path = os.path.join(self.folder, "SOLUTION.TXT")
        if not os.path.exists(path):
            return []
        with open(path, errors="replace") as f:
            lines = [l.rstrip("\r\n") for l in f]
        # Date lines, the seconds of done lines and the check words that
        # cover them differ from run to run.
        return [re.sub(r" S3:[0-9A-F]{8}", "", re.sub(r" done in \d+ seconds", " done", l))
                for l in lines if not STAMP.match(l)]


def cpu_of(args, cwd, env, core):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    if core is not None:
        args = ["taskset", "-c", str(core)] + args
    out = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall, out.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("peers")
    parser.add_argument("--isopow", default="build/isopow")
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--core", type=int, default=None)
    parser.add_argument("--only", nargs="*")
    a = parser.parse_args()

    root = tempfile.mkdtemp(prefix="isopow-sidebyside-")
    try:
        peers = build_peers(os.path.abspath(a.peers), root)
        programs = {"isopow": Isopow(a.isopow, root, "now")}
        if a.before:
            programs["before"] = Isopow(a.before, root, "before")
        names = a.only or [j for j in JOBS if j not in SLOW]
        print(f"{'job':13} {'program':14} {'CPU s':>9} {'wall s':>9}  ratio")
        failed = False
        for name in names:
            job, against = JOBS[name]
            runners = [(p, None) for p in programs] + [(peer, args) for peer, args in against if peer in peers]
            cpu = {r[0]: [] for r in runners}
            wall = {r[0]: [] for r in runners}
            results = {}
            for _ in range(a.runs):
                for who, args in runners:
                    if who in programs:
                        prog = programs[who]
                        prog.queue(None if isinstance(job, list) else job)
                        c, w, out = cpu_of(prog.args(job), prog.folder, prog.env, a.core)
                        results[who] = prog.results() if not isinstance(job, list) else out.splitlines()
                    else:
                        c, w, out = cpu_of([peers[who]] + args, root, None, a.core)
                    cpu[who].append(c)
                    wall[who].append(w)
            base = statistics.median(cpu["isopow"])
            for who, _ in runners:
                m = statistics.median(cpu[who])
                ratio = "" if who == "isopow" else f"isopow/{who} {base / m:.2f}" if m > 0 else ""
                print(f"{name:13} {who:14} {m:9.3f} {statistics.median(wall[who]):9.3f}  {ratio}")
            if "before" in results:
                now, then = results["isopow"], results["before"]
                if isinstance(job, list):
                    # The games of one seed: the lines but the speed.
                    now = [l for l in now if "per second" not in l]
                    then = [l for l in then if "per second" not in l]
                same = now == then
                failed |= not same
                print(f"{name:13} {'':14} results {'the same' if same else 'DIFFER'} ({len(now)} lines)")
        return 1 if failed else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
