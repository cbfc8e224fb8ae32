"""Load on the real program, run by hand (native build):

    LK_PROGRAM=build/release/LumenkiteImport LK_FAKE_SSH=build/lk_fake_ssh \
        /usr/bin/python3 bench/load_bench.py [seconds]

While one import is held in its transfer (the stand-in client waits), 50
clients request the page, the guide and the session route for a bounded time;
20 import attempts then run at once and must all get 409. Last, 1,000 refused
and 300 successful small imports, one after another, with the program's
resident memory before and after.
"""
import os
import statistics
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))
os.environ["LK_FAKE_SSH"] = os.path.abspath(os.environ["LK_FAKE_SSH"])
import lkprog  # noqa: E402
from rawhttp import exchange, request_bytes  # noqa: E402
from test_import import Program, new_candidate, released  # noqa: E402

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
PATHS = ["/lumenkite-robot-import.html", "/lumenkite-user-guide.html", "/api/import-session"]


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    with lkprog.TempDir() as root:
        prog = Program(root)
        host = [("Host", "127.0.0.1:%d" % prog.port)]
        model = [("model", "walk-flat.onnx", released("walk-flat.onnx"))]
        go = os.path.join(prog.record, "go")
        prog.mode("robot-wait")
        held = threading.Thread(target=prog.post, args=(model,))
        held.start()
        while prog.runs() == 0:
            time.sleep(0.01)

        latencies, failures = [], []
        lock = threading.Lock()
        stop = time.monotonic() + SECONDS

        def client(i):
            n = i
            while time.monotonic() < stop:
                path = PATHS[n % len(PATHS)]
                n += 1
                started = time.monotonic()
                try:
                    reply = exchange(prog.port, request_bytes("GET", path, host), timeout=30)
                    ok = reply.status == 200
                except OSError as e:
                    ok, reply = False, e
                with lock:
                    (latencies if ok else failures).append(time.monotonic() - started)

        clients = [threading.Thread(target=client, args=(i,)) for i in range(50)]
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        print("50 clients for %.0f s while an import is held: %d replies (%.0f/s), %d failed; "
              "latency median %.1f ms, 99th %.1f ms, worst %.1f ms" % (
                  SECONDS, len(latencies), len(latencies) / SECONDS, len(failures),
                  1000 * statistics.median(latencies), 1000 * percentile(latencies, 0.99),
                  1000 * max(latencies)))

        answers = []

        def attempt():
            started = time.monotonic()
            status, _ = prog.post(model)
            with lock:
                answers.append((status, time.monotonic() - started))

        attempts = [threading.Thread(target=attempt) for _ in range(20)]
        for t in attempts:
            t.start()
        for t in attempts:
            t.join()
        print("20 concurrent imports: statuses %s, slowest answer %.1f ms" % (
            sorted(set(s for s, _ in answers)), 1000 * max(d for _, d in answers)))
        open(go, "w").close()
        held.join()
        prog.mode("robot")

        pid = prog.server.proc.pid
        start = resident_mib(pid)
        refused = [("model", "walk-flat.onnx", b"not the released bytes")]
        began = time.monotonic()
        for _ in range(1000):
            assert prog.post(refused)[0] == 400
        middle = resident_mib(pid)
        refused_s = time.monotonic() - began
        began = time.monotonic()
        after = []
        for i in range(300):
            status, body = prog.post([("model",) + new_candidate("load %d" % i)])
            assert status == 200, body
            if i % 100 == 99:
                after.append(resident_mib(pid))
        print("resident memory: %.1f MiB at start, %.1f MiB after 1,000 refused imports (%.1f s), "
              "%s MiB after each 100 successful ones (%.1f s in all)" % (
                  start, middle, refused_s, ", ".join("%.1f" % m for m in after),
                  time.monotonic() - began))
        prog.close()


if __name__ == "__main__":
    main()
