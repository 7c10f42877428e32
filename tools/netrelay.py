#!/usr/bin/env python3
"""A relay that makes loopback slow: a long link between clients and a server.

Listens on 127.0.0.1 (a port of the system's choice, or --port) and relays
every connection to the server at --to HOST:PORT (loopback only), holding
what it passes on each way for --delay milliseconds, so that a round trip
takes twice that. The order of the bytes is kept, and an end of file is
passed on after the same delay.

    python3 tools/netrelay.py --to 127.0.0.1:PORT [--delay 50] [--port 0]
                              [--seconds 600]

It prints "relay listening on 127.0.0.1 port N" once it listens, and ends by
itself after --seconds (or on SIGINT or SIGTERM).
"""

import argparse
import asyncio
import collections
import signal
import sys


class Direction:
    """One way of one connection: bytes held until their time, then written."""

    def __init__(self, reader, writer, delay: float):
        self.reader, self.writer, self.delay = reader, writer, delay
        self.queue = collections.deque()
        self.ready = asyncio.Event()

    async def read(self):
        loop = asyncio.get_running_loop()
        try:
            while True:
                data = await self.reader.read(65536)
                self.queue.append((loop.time() + self.delay, data))
                self.ready.set()
                if not data:
                    return
        except (ConnectionError, OSError):
            self.queue.append((loop.time() + self.delay, b""))
            self.ready.set()

    async def write(self):
        loop = asyncio.get_running_loop()
        try:
            while True:
                while not self.queue:
                    self.ready.clear()
                    await self.ready.wait()
                due, data = self.queue.popleft()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if self.writer.can_write_eof():
                        self.writer.write_eof()
                    await self.writer.drain()
                    return
                self.writer.write(data)
                await self.writer.drain()
        except (ConnectionError, OSError):
            return


async def relay(client_reader, client_writer, target, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection(*target)
    except OSError:
        client_writer.close()
        return
    ways = [Direction(client_reader, server_writer, delay), Direction(server_reader, client_writer, delay)]
    await asyncio.gather(*(w.read() for w in ways), *(w.write() for w in ways))
    for writer in (client_writer, server_writer):
        writer.close()


def loopback(host: str) -> bool:
    return host == "localhost" or host.startswith("127.")


async def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--to", required=True, help="the server, HOST:PORT on loopback")
    ap.add_argument("--delay", type=float, default=50.0, help="milliseconds each way (default 50)")
    ap.add_argument("--port", type=int, default=0, help="port to listen on (default: any free one)")
    ap.add_argument("--seconds", type=float, default=600.0, help="ends by itself after this (default 600)")
    args = ap.parse_args()
    host, _, port = args.to.rpartition(":")
    if not loopback(host) or not port.isdigit():
        raise SystemExit("netrelay: --to must be a loopback HOST:PORT")
    target = (host, int(port))
    delay = max(0.0, args.delay) / 1000.0
    server = await asyncio.start_server(lambda r, w: relay(r, w, target, delay), "127.0.0.1", args.port)
    print("relay listening on 127.0.0.1 port %d" % server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    try:
        await asyncio.wait_for(stop.wait(), timeout=max(1.0, args.seconds))
    except asyncio.TimeoutError:
        pass
    server.close()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
