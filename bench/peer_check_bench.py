"""What the same-user check costs a request, run by hand (natively).

    LK_PROGRAM=build/release/LumenkiteImport /usr/bin/python3 bench/peer_check_bench.py
    # against a program without the check, for comparison:
    LK_PROGRAM=... LK_BASELINE_PROGRAM=/path/to/older/LumenkiteImport /usr/bin/python3 bench/peer_check_bench.py

Every request reads the system's socket table, which grows with every TCP
connection on the machine. The session route is asked 500 times on one
connection each, with 0, 1,000 and 5,000 other loopback connections open
between this script and a listener of its own (two rows each); the answer
times are printed (median, 99th percentile).
"""
import os
import socket
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))
os.environ["LK_PROGRAM"] = os.path.abspath(os.environ["LK_PROGRAM"])
import lkprog  # noqa: E402
from rawhttp import exchange, request_bytes  # noqa: E402

ASKS = int(os.environ.get("LK_BENCH_ASKS", 500))
EXTRA = tuple(int(n) for n in os.environ.get("LK_BENCH_EXTRA", "0,1000,5000").split(","))


def probe(port):
    data = request_bytes("GET", "/api/import-session", [("Host", "127.0.0.1:%d" % port)])
    ms = []
    for _ in range(ASKS):
        started = time.monotonic()
        reply = exchange(port, data)
        assert reply.status == 200, reply
        ms.append((time.monotonic() - started) * 1000)
    ms.sort()
    return statistics.median(ms), ms[int(len(ms) * 0.99)]


def main():
    programs = [("with the check", os.environ["LK_PROGRAM"])]
    if os.environ.get("LK_BASELINE_PROGRAM"):
        programs.append(("without", os.path.abspath(os.environ["LK_BASELINE_PROGRAM"])))
    listener = socket.create_server(("127.0.0.1", 0), backlog=max(EXTRA))
    held = []
    print("| other connections | program | median ms | p99 ms |")
    print("|---|---|---|---|")
    try:
        for extra in EXTRA:
            while len(held) < 2 * extra:
                held.append(socket.create_connection(listener.getsockname()))
                held.append(listener.accept()[0])
            for label, program in programs:
                with lkprog.Server(program=program) as server:
                    median, p99 = probe(server.port)
                print("| %d | %s | %.2f | %.2f |" % (extra, label, median, p99))
    finally:
        for s in held:
            s.close()
        listener.close()


if __name__ == "__main__":
    main()
