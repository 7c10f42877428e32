#!/usr/bin/env python3
"""Load on one work server: many clients at once on loopback.

Starts the program as a work server (a real process, in a temporary folder)
and plays clients against it from threads, each client repeating a full
dialogue until the run's time is up:

    ID=0 -> ID=n, ID=n -> OK, PASS=00000000, INFO=1,2,100,0,1, USER=, MAIL=,
    TEAM= -> OK each, GETWORK=0 -> a stamped RESTA= line,
    RESULT=Resta<t> <s> done in 1 seconds S3:XXXXXXXX <name> -> OK, END

and waiting for the server to close the connection. It prints the dialogues
served per second with 1, 8 and 64 clients connecting at once, and the time
per dialogue with a USERS.DAT of 100000 users and a work file of 100000
entries (1 and 8 clients). The server's own processor time per dialogue is
given too: the machine's other load changes the rest. After each run it checks that nothing was lost: every RESULT sent is
in WORKDONE.TXT exactly once, every range handed out is done by exactly the
user it was handed to and no other entry changed, and every user's record
holds its name and its one second.

    python3 tools/netload.py [--build build] [--seconds 10] [--clients 1,8,64]

Measured, not asserted: it is not part of the test suite. Exits 1 when a
check fails or a dialogue went wrong.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

DONE = 0x80000000
RECORD = 512


def crc32_stamp(data: bytes) -> int:
    """The stamp's CRC-32: reflected 0xEDB88320, starting at 0, no final inversion."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def stamp(text: str) -> str:
    return "%s S3:%08X" % (text, crc32_stamp(text.encode()))


def stamp_ok(line: str) -> bool:
    m = re.fullmatch(r"(.*?) S3:([0-9A-Fa-f]{8})(?: .*)?", line)
    return bool(m) and int(m.group(2), 16) == crc32_stamp(m.group(1).encode())


class DialogueError(Exception):
    pass


class Peer:
    """One connection: lines out, lines in."""

    def __init__(self, port: int, timeout: float):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def send(self, line: str):
        self.sock.sendall(line.encode() + b"\n")

    def line(self) -> str:
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise DialogueError("connection closed; had %r" % self.buffer)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode(errors="replace").rstrip("\r")

    def ask(self, line: str, expect: str = "OK") -> str:
        self.send(line)
        reply = self.line()
        if expect is not None and reply != expect:
            raise DialogueError("%s -> %r" % (line, reply))
        return reply

    def end(self):
        self.send("END")
        # The dialogue counts once the server has closed its side.
        while self.sock.recv(4096):
            pass
        self.sock.close()


class Tally:
    """What the clients did, shared by their threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.handed = {}      # (type, start) -> user
        self.results = []     # RESULT texts sent and answered OK
        self.users = {}       # user -> name
        self.errors = []
        self.dialogues = 0
        self.durations = []


def dialogue(port: int, tally: Tally, name: str):
    started = time.perf_counter()
    peer = Peer(port, 30.0)
    try:
        reply = peer.ask("ID=0", expect=None)
        m = re.fullmatch(r"ID=(\d+)", reply)
        if not m:
            raise DialogueError("ID=0 -> %r" % reply)
        user = int(m.group(1))
        peer.ask("ID=%d" % user)
        peer.ask("PASS=00000000")
        peer.ask("INFO=1,2,100,0,1")
        peer.ask("USER=" + name)
        peer.ask("MAIL=%s@example.invalid" % name)
        peer.ask("TEAM=load")
        work = peer.ask("GETWORK=0", expect=None)
        m = re.fullmatch(r"RESTA=(\d+),(\d+),(\d+),0 S3:[0-9A-F]{8}", work)
        if not m or not stamp_ok(work) or int(m.group(3)) != int(m.group(2)) + 1:
            raise DialogueError("GETWORK=0 -> %r" % work)
        t, s = int(m.group(1)), int(m.group(2))
        result = stamp("Resta%d %d done in 1 seconds" % (t, s)) + " " + name
        with tally.lock:
            if (t, s) in tally.handed:
                tally.errors.append("range %d,%d handed out twice" % (t, s))
            tally.handed[(t, s)] = user
            tally.users[user] = name
        peer.ask("RESULT=" + result)
        with tally.lock:
            tally.results.append((user, result))
        peer.end()
    finally:
        peer.sock.close()
    with tally.lock:
        tally.dialogues += 1
        tally.durations.append(time.perf_counter() - started)


def client(index: int, port: int, tally: Tally, barrier: threading.Barrier, until: list, cap: int):
    barrier.wait()
    for k in range(cap):
        if time.perf_counter() >= until[0]:
            break
        try:
            dialogue(port, tally, "load%d-%d" % (index, k))
        except (OSError, DialogueError) as e:
            with tally.lock:
                tally.errors.append("client %d: %s" % (index, e))
            return


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ini(path: str, lines):
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode())


class Server:
    def __init__(self, program: str, folder: str, home: str):
        self.program, self.folder, self.home = program, folder, home
        self.out = os.path.join(folder, "..", os.path.basename(folder) + ".out")
        self.proc = None
        self.port = 0

    def env(self):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"))
        env.pop("http_proxy", None)
        env.pop("HTTP_PROXY", None)
        return env

    def make_work_file(self, t: int, count: int):
        subprocess.run([self.program, "--make-work-file", str(t), str(count), "-w", self.folder],
                       check=True, stdout=subprocess.DEVNULL, env=self.env())

    def start(self):
        for _ in range(5):
            self.port = free_port()
            ini(os.path.join(self.folder, "ISOPOW.INI"),
                ["Server=1", "ServerPort=%d" % self.port, "AutoInstall=1", "CpuType=2", "CpuSpeed=100",
                 "UserName=server"])
            with open(self.out, "wb") as out:
                self.proc = subprocess.Popen([self.program, "--console", "-w", self.folder], stdout=out,
                                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=self.env())
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                text = open(self.out, "rb").read()
                if b"Server: local IP address is" in text:
                    return
                if b"Server: bind failed" in text or self.proc.poll() is not None:
                    break
                time.sleep(0.05)
            self.stop()
        raise SystemExit("netload: the server did not listen; see " + self.out)

    def cpu_seconds(self) -> float:
        """User and system time of the server process so far."""
        try:
            with open("/proc/%d/stat" % self.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            return float("nan")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                code = self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                code = self.proc.wait()
            self.proc = None
            return code
        return None


def check(folder: str, tally: Tally, work_types, first_user: int):
    """What must hold after a run; a list of what does not."""
    problems = list(tally.errors)
    # WORKDONE.TXT: every result once, nothing else.
    seen = {}
    with open(os.path.join(folder, "WORKDONE.TXT"), "rb") as f:
        for raw in f:
            line = raw.decode(errors="replace").rstrip("\r\n")
            m = re.fullmatch(r".{24}, (\d+): (.*)", line)
            if not m:
                problems.append("WORKDONE.TXT: odd line %r" % line)
                continue
            key = (int(m.group(1)), m.group(2))
            seen[key] = seen.get(key, 0) + 1
    sent = set(tally.results)
    for key in sent:
        if seen.get(key, 0) != 1:
            problems.append("result %r of user %d: %d times in WORKDONE.TXT" % (key[1], key[0], seen.get(key, 0)))
    for key, n in seen.items():
        if key not in sent:
            problems.append("WORKDONE.TXT holds %r of user %d, which was not answered OK" % (key[1], key[0]))
    # The work files: handed-out entries done by their user, the rest free.
    for t in work_types:
        with open(os.path.join(folder, "RESTA%d" % t), "rb") as f:
            image = f.read()
        count = struct.unpack_from("<i", image, 4)[0]
        for i in range(count):
            field = struct.unpack_from("<I", image, 68 + 8 * i)[0]
            user = tally.handed.get((t, i))
            want = (DONE | user) if user is not None else 0
            if field != want:
                problems.append("RESTA%d entry %d: user field %08x, expected %08x" % (t, i, field, want))
    # USERS.DAT: one record per dialogue, with its name and one second.
    with open(os.path.join(folder, "USERS.DAT"), "rb") as f:
        users = f.read()
    expected = first_user + tally.dialogues
    if len(users) != expected * RECORD:
        problems.append("USERS.DAT holds %d records, expected %d" % (len(users) // RECORD, expected))
    for n, name in tally.users.items():
        rec = users[n * RECORD:(n + 1) * RECORD]
        if len(rec) < RECORD:
            problems.append("user %d has no record" % n)
            continue
        got = rec[16:144].split(b"\0", 1)[0].decode(errors="replace")
        seconds = struct.unpack_from("<i", rec, 4)[0]
        if got != name or seconds != 1:
            problems.append("user %d: name %r seconds %d, expected %r and 1" % (n, got, seconds, name))
    return problems


def run(program: str, top: str, label: str, clients: int, seconds: float, entries: int, users: int):
    folder = os.path.join(top, label)
    home = os.path.join(top, "home")
    os.makedirs(folder)
    server = Server(program, folder, home)
    server.make_work_file(0, entries)
    first_user = 1
    if users:
        # A user file of `users` registered (zeroed) users after record 0.
        with open(os.path.join(folder, "USERS.DAT"), "wb") as f:
            f.truncate((users + 1) * RECORD)
        first_user = users + 1
    server.start()
    tally = Tally()
    barrier = threading.Barrier(clients + 1)
    until = [0.0]
    # Never more dialogues than there are entries.
    cap = max(1, entries // clients)
    threads = [threading.Thread(target=client, args=(i, server.port, tally, barrier, until, cap))
               for i in range(clients)]
    for th in threads:
        th.start()
    until[0] = time.perf_counter() + seconds
    cpu_before = server.cpu_seconds()
    barrier.wait()
    started = time.perf_counter()
    for th in threads:
        th.join(seconds + 60)
    elapsed = time.perf_counter() - started
    cpu = server.cpu_seconds() - cpu_before
    code = server.stop()
    problems = check(folder, tally, [0], first_user)
    if code != 0:
        problems.append("the server ended with %r" % code)
    durations = sorted(tally.durations)
    per = durations[len(durations) // 2] * 1000 if durations else float("nan")
    worst = durations[-1] * 1000 if durations else float("nan")
    served = max(tally.dialogues, 1)
    print("%-29s %2d clients: %6d dialogues in %4.1f s = %6.1f/s; a dialogue takes %.2f ms (median; worst %.1f ms) "
          "and %.2f ms of server CPU; %s" % (label, clients, tally.dialogues, elapsed, tally.dialogues / elapsed, per,
                                              worst, cpu * 1000 / served,
                                              "nothing lost" if not problems else "%d PROBLEMS" % len(problems)),
          flush=True)
    for p in problems[:20]:
        print("    " + p)
    shutil.rmtree(folder, ignore_errors=True)
    return not problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="build folder holding isopow (default: build)")
    ap.add_argument("--seconds", type=float, default=10.0, help="length of each run's dialogues (default 10)")
    ap.add_argument("--clients", default="1,8,64", help="client counts of the throughput runs (default 1,8,64)")
    ap.add_argument("--big-users", type=int, default=100000)
    ap.add_argument("--big-entries", type=int, default=100000)
    args = ap.parse_args()
    program = os.path.abspath(os.path.join(args.build, "isopow"))
    if not os.access(program, os.X_OK):
        raise SystemExit("netload: no program at %s: build first" % program)
    seconds = min(args.seconds, 50.0)
    top = tempfile.mkdtemp(prefix="isopow-netload.")
    os.makedirs(os.path.join(top, "home", "config"))
    os.makedirs(os.path.join(top, "home", "runtime"), mode=0o700)
    ok = True
    try:
        for n in [int(x) for x in args.clients.split(",") if x]:
            ok &= run(program, top, "new USERS.DAT, 50000 entries", n, seconds, 50000, 0)
        big = "%d users, %d entries" % (args.big_users, args.big_entries)
        for n in (1, 8):
            ok &= run(program, top, big, n, seconds, args.big_entries, args.big_users)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
