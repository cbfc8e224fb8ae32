"""A real import and page loads while the program is under attack, run by hand.

    LK_PROGRAM=build/release/LumenkiteImport LK_FAKE_SSH=build/lk_fake_ssh \\
        /usr/bin/python3 bench/attack_bench.py
    # the Windows program under wine:
    LK_PROGRAM=build-windows/release/LumenkiteImport.exe LK_FAKE_SSH=build-windows/lk_fake_ssh.exe \\
        LK_EMULATOR=tools/wine-run LK_IMPORT_WINEPREFIX=build-windows/import-wineprefix \\
        /usr/bin/python3 bench/attack_bench.py

Attacks, one at a time, none holding the token: 136 upload heads declaring
268,000,000 bytes that send none, and 8 uploads sending at 1.15 MiB/s, each
reopened when the program closes it; four processes connecting as fast as
they can, each holding 250 silent connections; 100 slow heads, 100 slow
uploads and 200 silent connections (the hostile test's flood). With each
running (and once on a quiet program): LK_BENCH_IMPORTS (default 5) imports
of 2 new candidates x 1 MiB with the token (the stand-in client as robot),
20 page loads in chromium (tests/browser/bench_page_loads.mjs: the page
and its session), 20 raw requests each of the page and the session route,
and the program's open descriptors and resident memory, sampled every 50 ms.
"""
import json
import os
import statistics
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))
for name in ("LK_FAKE_SSH", "LK_PROGRAM"):
    os.environ[name] = os.path.abspath(os.environ[name])
import lkprog  # noqa: E402
from test_hostile import CONNECT_FLOOD, Flood, RefusedUploads, timed_get  # noqa: E402
from test_import import Program  # noqa: E402
from testmodels import new_candidate  # noqa: E402

IMPORTS = int(os.environ.get("LK_BENCH_IMPORTS", 5))
PAGE_LOADS_SCRIPT = os.path.join(here, "..", "tests", "browser", "bench_page_loads.mjs")
PAGE_LOADS = 20
MIB = 1 << 20


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def program_pid(prog):
    """The program's own process: under wine the one running the .exe."""
    for pid in descendants(prog.server.proc.pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if b"LumenkiteImport" in f.read():
                    best = pid
        except OSError:
            pass
    return best


class Sampler(threading.Thread):
    """The most descriptors and resident memory of `pid` while it runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.fds, self.rss, self.stopping = pid, 0, 0, threading.Event()

    def run(self):
        while not self.stopping.wait(0.05):
            try:
                self.fds = max(self.fds, len(os.listdir("/proc/%d/fd" % self.pid)))
                with open("/proc/%d/status" % self.pid) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            self.rss = max(self.rss, int(line.split()[1]) * 1024)
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        self.join()


def connect_flood(prog):
    procs = [subprocess.Popen([sys.executable, "-c", CONNECT_FLOOD, str(prog.port)])
             for _ in range(4)]

    def stop():
        for p in procs:
            p.kill()
            p.wait()
    return stop


def threaded(attack):
    attack.start()
    attack.wait_until_open()
    return attack.stop


ATTACKS = [
    ("quiet", lambda prog: (lambda: None)),
    ("136 huge heads, wrong token", lambda prog: threaded(RefusedUploads(prog, 136, 268000000, None))),
    ("8 uploads at 1.15 MiB/s, wrong token",
     lambda prog: threaded(RefusedUploads(prog, 8, 268000000, 1.15 * MIB))),
    ("connect flood, 4 processes", connect_flood),
    ("100 slow heads, 100 slow uploads, 200 silent",
     lambda prog: threaded(Flood(prog, heads=100, bodies=100, idle=200))),
]


def main():
    print("| Attack | Import 2 x 1 MiB (median, slowest) | Chromium page loads | Raw page and session answers (median, slowest) | Descriptors | Resident |")
    print("|---|---|---|---|---|---|")
    with lkprog.TempDir() as root:
        prog = Program(root)
        try:
            prog.mode("robot")
            pid = program_pid(prog)
            for label, start in ATTACKS:
                sampler = Sampler(pid)
                sampler.start()
                stop = start(prog)
                try:
                    time.sleep(1)
                    imports, statuses = [], []
                    for i in range(IMPORTS):
                        parts = [("model",) + new_candidate("%s %d %d" % (label, i, k), MIB)
                                 for k in range(2)]
                        started = time.monotonic()
                        status, reply = prog.post(parts)
                        imports.append(time.monotonic() - started)
                        statuses.append(status)
                    answers = []
                    for _ in range(PAGE_LOADS):
                        results = [timed_get(prog.port, path)
                                   for path in ("/lumenkite-robot-import.html", "/api/import-session")]
                        assert all(status == 200 for _, _, status in results), results
                        answers += [c + a for c, a, _ in results]
                    loads = json.loads(subprocess.run(
                        ["node", PAGE_LOADS_SCRIPT, prog.origin + "/lumenkite-robot-import.html",
                         str(PAGE_LOADS)], check=True, stdout=subprocess.PIPE).stdout)
                finally:
                    stop()
                    sampler.stop()
                bad = [s for s in statuses if s != 200]
                print("| %s | %.2f s, %.2f s%s | %d of %d, slowest %d ms%s | %.1f ms, %.1f ms | %d | %.0f MiB |" % (
                    label, statistics.median(imports), max(imports),
                    " (%d not 200: %s)" % (len(bad), bad) if bad else "", loads["loaded"],
                    loads["count"], loads["slowest"],
                    " (%s)" % "; ".join(loads["failures"]) if loads["failures"] else "",
                    statistics.median(answers) * 1000, max(answers) * 1000, sampler.fds,
                    sampler.rss / MIB))
                sys.stdout.flush()
                time.sleep(2)  # the attack's last connections leave the backlog
        finally:
            prog.close()


if __name__ == "__main__":
    main()
