"""The page's answer times under a flood of slow and silent connections, run by hand.

    LK_PROGRAM=build/release/LumenkiteImport LK_FAKE_SSH=build/lk_fake_ssh \
        /usr/bin/python3 bench/connection_bench.py
    # the Windows program under wine:
    LK_PROGRAM=build-windows/release/LumenkiteImport.exe LK_FAKE_SSH=build-windows/lk_fake_ssh.exe \
        LK_EMULATOR=tools/wine-run LK_IMPORT_WINEPREFIX=build-windows/import-wineprefix \
        /usr/bin/python3 bench/connection_bench.py

For LK_BENCH_SECONDS (default 20) seconds the program holds 100 connections sending a request
head a byte every half second, 100 uploads sending a byte a second, and 200
silent connections, each reopened as soon as the program closes it. Meanwhile
the page and the session route are asked in turn every 50 ms; their answer
times are printed (median, 99th percentile, slowest), with the same figures
on a quiet program first.
"""
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))
for name in ("LK_FAKE_SSH", "LK_PROGRAM"):
    os.environ[name] = os.path.abspath(os.environ[name])
import lkprog  # noqa: E402
from rawhttp import exchange, request_bytes  # noqa: E402
from test_hostile import Flood  # noqa: E402
from test_import import Program  # noqa: E402

SECONDS = float(os.environ.get("LK_BENCH_SECONDS", 20))
PATHS = ("/lumenkite-robot-import.html", "/api/import-session")


def probe(prog, seconds):
    times = {path: [] for path in PATHS}
    ended = time.monotonic() + seconds
    while time.monotonic() < ended:
        for path in PATHS:
            started = time.monotonic()
            reply = exchange(prog.port, request_bytes("GET", path, [
                ("Host", "127.0.0.1:%d" % prog.port)]), timeout=30)
            assert reply.status == 200, (path, reply)
            times[path].append((time.monotonic() - started) * 1000)
        time.sleep(0.05)
    return times


def row(label, times):
    for path, ms in times.items():
        ms.sort()
        p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99))]
        print("| %s | %s | %d | %.1f | %.1f | %.1f |" % (
            label, path, len(ms), statistics.median(ms), p99, ms[-1]))


def main():
    with lkprog.TempDir() as root:
        prog = Program(root)
        prog.mode("robot")
        try:
            print("| load | route | answers | median ms | p99 ms | slowest ms |")
            print("|---|---|---|---|---|---|")
            row("quiet", probe(prog, min(SECONDS, 5)))
            flood = Flood(prog, heads=100, bodies=100, idle=200)
            flood.start()
            flood.wait_until_open()
            try:
                times = probe(prog, SECONDS)
            finally:
                flood.stop()
            row("200 trickling + 200 idle", times)
            print("\nconnections the program closed and the flood reopened: %s" % flood.reopened)
        finally:
            prog.close()


if __name__ == "__main__":
    main()
