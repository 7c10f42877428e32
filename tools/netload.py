#!/usr/bin/env python3
"""Load on one work server: many clients at once on loopback.

Starts the program as a work server (a real process, in a temporary folder)
and plays clients against it from worker processes (several threads each, so
that the clients' own interpreter does not hold them up), each client
repeating a full dialogue until the run's time is up:

    ID=n -> OK (the first dialogue of a client sends ID=0, is given its
    number n and repeats it), PASS=00000000, INFO=1,2,100,0,1, USER=, MAIL=,
    TEAM= -> OK each, GETWORK=0 -> a stamped RESTA= line,
    RESULT=Resta<t> <s> done in 1 seconds S3:XXXXXXXX <name> -> OK, END

and waiting for the server to close the connection. Each client connects
from a loopback address of its own (127.1.x.y), as clients far apart would.

Each run first measures the raw connect-and-close rate to the server's port
with as many connecting threads as there are clients: each opens a
connection, closes its side at once and waits until the server (which
accepts it and sees its end at once) has closed it too, over and over. Then
come the dialogues, and it prints side by side:
the dialogues per second, their ratio to the raw rate, and the median and
99th-percentile time of a dialogue. With --idle N, N idle connections (from
127.2.x.y) are held open beside the clients all through the run: one that
the server closes at its silence limit is opened again at once.

By default it runs 1, 8 and 64 clients with a new USERS.DAT (and a work file
of 400000 entries, enough for every dialogue), then 1 and 8
clients with a USERS.DAT of 100000 users and a work file of 100000 entries.
The server's own processor time per dialogue is given too: the machine's
other load changes the rest. After each run it checks that nothing was lost:
every RESULT sent is in WORKDONE.TXT exactly once, every range handed out is
done by exactly the user it was handed to and no other entry changed, every
client made one user, and every user's record holds the name of its last
dialogue and one second per result.

    python3 tools/netload.py [--build build] [--seconds 10] [--clients 1,8,64]
                             [--idle 0] [--raw-seconds 3] [--no-big]

For example, 64 clients for 30 s, then the same with 200 idle connections:

    python3 tools/netload.py --clients 64 --seconds 30 --no-big
    python3 tools/netload.py --clients 64 --seconds 30 --idle 200 --no-big

Measured, not asserted: it is not part of the test suite. Exits 1 when a
check fails or a dialogue went wrong.
"""

import argparse
import multiprocessing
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
# Linux: bind the address now, the port only at connect (no early port
# shortage with thousands of short connections from one address).
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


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


def client_address(i: int) -> str:
    return "127.1.%d.%d" % (i // 250, 1 + i % 250)


def idle_address(i: int) -> str:
    # 50 from each address, below the server's bound per address.
    return "127.2.%d.%d" % (i // 12500, 1 + (i // 50) % 250)


def connect_from(source: str, port: int, timeout: float) -> socket.socket:
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    except OSError:
        pass
    sock.settimeout(timeout)
    try:
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
    except OSError:
        sock.close()
        raise
    return sock


class DialogueError(Exception):
    pass


class Peer:
    """One connection: lines out, lines in."""

    def __init__(self, source: str, port: int, timeout: float):
        self.sock = connect_from(source, port, timeout)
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


class Tally:
    """What the clients of one worker process did."""

    def __init__(self):
        self.lock = threading.Lock()
        self.handed = {}      # (type, start) -> user
        self.results = []     # (user, RESULT text) sent and answered OK
        self.users = {}       # user -> (name of its last dialogue, results)
        self.created = 0      # users made by ID=0
        self.errors = []
        self.durations = []

    def merge(self, other: dict):
        for key, user in other["handed"].items():
            if key in self.handed:
                self.errors.append("range %d,%d handed out twice" % key)
            self.handed[key] = user
        self.results += other["results"]
        self.users.update(other["users"])
        self.created += other["created"]
        self.errors += other["errors"]
        self.durations += other["durations"]

    def plain(self) -> dict:
        return {"handed": self.handed, "results": self.results, "users": self.users, "created": self.created,
                "errors": self.errors, "durations": self.durations}


def dialogue(source: str, port: int, tally: Tally, user: int, name: str) -> int:
    """One full dialogue; the user number (made now when `user` is 0)."""
    started = time.perf_counter()
    peer = Peer(source, port, 30.0)
    try:
        if user == 0:
            reply = peer.ask("ID=0", expect=None)
            m = re.fullmatch(r"ID=(\d+)", reply)
            if not m:
                raise DialogueError("ID=0 -> %r" % reply)
            user = int(m.group(1))
            with tally.lock:
                tally.created += 1
                tally.users[user] = ("", 0)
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
        peer.ask("RESULT=" + result)
        with tally.lock:
            tally.results.append((user, result))
            tally.users[user] = (name, tally.users.get(user, ("", 0))[1] + 1)
        peer.end()
    finally:
        peer.sock.close()
    with tally.lock:
        tally.durations.append(time.perf_counter() - started)
    return user


def client(index: int, port: int, tally: Tally, start: float, until: float, cap: int):
    while time.time() < start:
        time.sleep(0.001)
    user = 0
    for k in range(cap):
        if time.time() >= until:
            break
        try:
            user = dialogue(client_address(index), port, tally, user, "load%d" % index)
        except (OSError, DialogueError) as e:
            with tally.lock:
                tally.errors.append("client %d: %s" % (index, e))
            return


def connector(index: int, port: int, start: float, until: float, counts: list):
    """Connects and closes at once, as fast as it can, until `until`."""
    while time.time() < start:
        time.sleep(0.001)
    made = failed = 0
    source = "127.3.%d.%d" % (index // 250, 1 + index % 250)
    while time.time() < until:
        try:
            # Closed at once from this side; counted once the server has
            # closed it too, so that no more are open than there are
            # connecting threads (as with the dialogues).
            sock = connect_from(source, port, 5.0)
            try:
                sock.shutdown(socket.SHUT_WR)
                while sock.recv(4096):
                    pass
            finally:
                sock.close()
            made += 1
        except OSError:
            failed += 1
    counts[index] = (made, failed)


def worker(kind: str, indices, port: int, start: float, until: float, cap: int, out):
    """One process's share of the clients (kind "dialogue") or connectors ("raw")."""
    tally = Tally()
    counts = {}
    threads = []
    for i in indices:
        if kind == "dialogue":
            threads.append(threading.Thread(target=client, args=(i, port, tally, start, until, cap)))
        else:
            threads.append(threading.Thread(target=connector, args=(i, port, start, until, counts)))
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    out.put(tally.plain() if kind == "dialogue" else counts)


def run_workers(kind: str, count: int, port: int, seconds: float, cap: int = 0):
    """`count` clients or connectors in worker processes; their results and the time taken."""
    processes = max(1, min(count, (os.cpu_count() or 2) // 2, 8))
    shares = [list(range(p, count, processes)) for p in range(processes)]
    context = multiprocessing.get_context("spawn")
    out = context.Queue()
    # Time for the processes to start; all begin together.
    start = time.time() + 2.0
    until = start + seconds
    procs = [context.Process(target=worker, args=(kind, share, port, start, until, cap, out))
             for share in shares if share]
    for p in procs:
        p.start()
    results = [out.get(timeout=seconds + 120) for _ in procs]
    for p in procs:
        p.join(30)
    return results


class IdleHolder:
    """`count` idle connections held open (one closed by the server is opened again)."""

    def __init__(self, port: int, count: int):
        self.port, self.count = port, count
        self.stop = threading.Event()
        self.reopened = 0
        self.open = 0
        self.failures = 0
        self.thread = threading.Thread(target=self.hold, daemon=True)

    def start(self):
        self.thread.start()
        deadline = time.monotonic() + 30
        while self.open < self.count and time.monotonic() < deadline:
            time.sleep(0.01)

    def hold(self):
        import selectors
        sel = selectors.DefaultSelector()
        socks = {}

        def opened(i):
            try:
                s = connect_from(idle_address(i), self.port, 5.0)
            except OSError:
                self.failures += 1
                return False
            s.setblocking(False)
            socks[i] = s
            sel.register(s, selectors.EVENT_READ, i)
            return True

        for i in range(self.count):
            opened(i)
        self.open = len(socks)
        while not self.stop.is_set():
            for key, _ in sel.select(timeout=0.1):
                i = key.data
                s = socks.pop(i)
                sel.unregister(s)
                try:
                    while s.recv(4096):
                        pass
                except OSError:
                    pass
                s.close()
                if not self.stop.is_set() and opened(i):
                    self.reopened += 1
            self.open = len(socks)
        for s in socks.values():
            s.close()

    def end(self):
        self.stop.set()
        self.thread.join(10)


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


def check(folder: str, tally: Tally, work_types, first_user: int, clients: int):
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
    # USERS.DAT: one record per client, with its last name and its seconds.
    with open(os.path.join(folder, "USERS.DAT"), "rb") as f:
        users = f.read()
    if tally.created != clients:
        problems.append("%d users made by %d clients" % (tally.created, clients))
    expected = first_user + tally.created
    if len(users) != expected * RECORD:
        problems.append("USERS.DAT holds %d records, expected %d" % (len(users) // RECORD, expected))
    for n, (name, results) in tally.users.items():
        rec = users[n * RECORD:(n + 1) * RECORD]
        if len(rec) < RECORD:
            problems.append("user %d has no record" % n)
            continue
        got = rec[16:144].split(b"\0", 1)[0].decode(errors="replace")
        seconds = struct.unpack_from("<i", rec, 4)[0]
        if (results and got != name) or seconds != results:
            problems.append("user %d: name %r seconds %d, expected %r and %d" % (n, got, seconds, name, results))
    return problems


def percentile(sorted_values, p: float) -> float:
    if not sorted_values:
        return float("nan")
    return sorted_values[min(len(sorted_values) - 1, int(p * len(sorted_values)))]


def run(program: str, top: str, label: str, clients: int, seconds: float, entries: int, users: int, idle: int,
        raw_seconds: float):
    folder = os.path.join(top, label.replace(" ", "_").replace(",", ""))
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
    holder = None
    problems = []
    try:
        if idle:
            holder = IdleHolder(server.port, idle)
            holder.start()
            if holder.open < idle:
                problems.append("only %d of %d idle connections open" % (holder.open, idle))
        raw_rate = float("nan")
        if raw_seconds > 0:
            counts = run_workers("raw", clients, server.port, raw_seconds)
            made = sum(c[0] for share in counts for c in share.values())
            failed = sum(c[1] for share in counts for c in share.values())
            raw_rate = made / raw_seconds
            if failed:
                print("    (%d connects failed in the raw phase)" % failed)
        tally = Tally()
        cpu_before = server.cpu_seconds()
        # Never more dialogues than there are entries.
        cap = max(1, entries // clients)
        results = run_workers("dialogue", clients, server.port, seconds, cap)
        cpu = server.cpu_seconds() - cpu_before
        for r in results:
            tally.merge(r)
        if holder:
            open_at_end = holder.open
    finally:
        if holder:
            holder.end()
        code = server.stop()
    problems += check(folder, tally, [0], first_user, clients)
    if code != 0:
        problems.append("the server ended with %r" % code)
    durations = sorted(tally.durations)
    dialogues = len(durations)
    rate = dialogues / seconds
    served = max(dialogues, 1)
    idle_text = ""
    if holder:
        idle_text = "; %d idle held (%d at the end, %d opened again)" % (idle, open_at_end, holder.reopened)
    print("%-30s %2d clients%s:\n    raw connect-and-close %8.1f/s; %6d dialogues in %4.1f s = %7.1f/s (%.0f%% of "
          "raw); a dialogue takes %.2f ms (median), %.2f ms (99th percentile), worst %.1f ms; %.3f ms of server "
          "CPU; %s" % (label, clients, idle_text, raw_rate, dialogues, seconds, rate, 100 * rate / raw_rate,
                       percentile(durations, 0.5) * 1000, percentile(durations, 0.99) * 1000,
                       durations[-1] * 1000 if durations else float("nan"), cpu * 1000 / served,
                       "nothing lost" if not problems else "%d PROBLEMS" % len(problems)), flush=True)
    for p in problems[:20]:
        print("    " + p)
    shutil.rmtree(folder, ignore_errors=True)
    return not problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="build folder holding isopow (default: build)")
    ap.add_argument("--seconds", type=float, default=10.0, help="length of each run's dialogues (default 10, at most 60)")
    ap.add_argument("--clients", default="1,8,64", help="client counts of the throughput runs (default 1,8,64)")
    ap.add_argument("--idle", type=int, default=0, help="idle connections held open beside the clients (default 0)")
    ap.add_argument("--raw-seconds", type=float, default=3.0,
                    help="length of the raw connect-and-close measure before each run (default 3; 0: none)")
    ap.add_argument("--entries", type=int, default=400000,
                    help="entries of the work file of the runs with a new USERS.DAT (default 400000)")
    ap.add_argument("--no-big", action="store_true", help="leave out the runs with 100000 users and entries")
    ap.add_argument("--big-users", type=int, default=100000)
    ap.add_argument("--big-entries", type=int, default=100000)
    args = ap.parse_args()
    program = os.path.abspath(os.path.join(args.build, "isopow"))
    if not os.access(program, os.X_OK):
        raise SystemExit("netload: no program at %s: build first" % program)
    seconds = min(args.seconds, 60.0)
    raw_seconds = min(args.raw_seconds, 30.0)
    idle = max(0, min(args.idle, 900))
    top = tempfile.mkdtemp(prefix="isopow-netload.")
    os.makedirs(os.path.join(top, "home", "config"))
    os.makedirs(os.path.join(top, "home", "runtime"), mode=0o700)
    ok = True
    try:
        for n in [int(x) for x in args.clients.split(",") if x]:
            ok &= run(program, top, "new USERS.DAT, %d entries" % args.entries, n, seconds, args.entries, 0, idle,
                      raw_seconds)
        if not args.no_big:
            big = "%d users, %d entries" % (args.big_users, args.big_entries)
            for n in (1, 8):
                ok &= run(program, top, big, n, seconds, args.big_entries, args.big_users, idle, raw_seconds)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
