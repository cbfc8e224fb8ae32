#!/usr/bin/python3
"""The whole import over a capped link against the bare client on that link.

    sudo /usr/bin/python3 bench/link_bench.py [BUILD_DIR] [--rate MIB_S[:PAIRS]]... [--small-pairs N]

For each link rate (default 16, 4 and 1 MiB/s, robot-sim --shaped), in
interleaved pairs:
A: POST of the models to a running program (the stand-in for the page), from
   the first byte sent to the 200 reply, staging a new set on the robot.
B: `ssh <robot> 'cat >/dev/null'` of an upload archive of the same models
   (the same bytes on the link), from start to exit.
Selections: 16 models of the largest size the program accepts (base/limits.h),
and 2 models of 1 MiB. PAIRS is the large selection's pair count at that rate
(default 3; a 1 MiB/s pair takes about 9 minutes); the small one gets
--small-pairs (default 5). Prints the medians of A and B and of A/B pair by
pair, and where A's time goes: until the client takes its first byte (the
upload, the checks, the archive, the connection), while it takes the archive,
and after its last byte (what is still on its way, the staging, the receipt).
"""
import io
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))
sys.path.insert(0, os.path.join(ROOT, "tests", "robot"))
from import_bench import body_of, candidates, clear_sets, post  # noqa: E402
from rawhttp import read_reply, request_bytes  # noqa: E402
from robotlib import RobotSim, upload_archive  # noqa: E402

MIB = 1 << 20


def limit(name):
    """A constant of base/limits.h (a plain integer expression on one line)."""
    with open(os.path.join(ROOT, "base", "limits.h")) as f:
        for line in f:
            m = re.match(r"inline constexpr std::size_t %s = ([0-9 *+]+);" % name, line)
            if m:
                return eval(m.group(1), {"__builtins__": {}})
    raise SystemExit("%s not found in base/limits.h" % name)


def archive_of(paths):
    """An upload archive of the files, cut to the program's length: tarfile
    pads its end to a whole record, the program writes two zero blocks."""
    models = {}
    for p in paths:
        with open(p, "rb") as f:
            models[os.path.basename(p)] = f.read()
    data = upload_archive(models)
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        last = tar.getmembers()[-1]
    return data[:last.offset_data + -(-last.size // 512) * 512 + 1024]


class Program:
    def __init__(self, program, robot):
        self.proc = subprocess.Popen([program, "--no-browser", "--target", robot.target],
                                     env=robot.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE)
        url = self.proc.stdout.readline().decode()
        self.proc.stdout.readline()
        self.port = int(url.split(":")[2].split("/")[0])
        self.host = ("Host", "127.0.0.1:%d" % self.port)
        with socket.create_connection(("127.0.0.1", self.port)) as s:
            s.sendall(request_bytes("GET", "/api/import-session", [self.host]))
            self.token = json.loads(read_reply(s).body)["token"]

    def status(self):
        with socket.create_connection(("127.0.0.1", self.port)) as s:
            s.sendall(request_bytes("GET", "/api/import-status", [
                self.host, ("Authorization", "Bearer " + self.token)]))
            return json.loads(read_reply(s).body)

    def import_seconds(self, body_parts):
        """(seconds to the reply, seconds to the client's first byte, seconds
        to its last byte); the two marks from the status route, polled."""
        content_type, body = body_parts
        head = request_bytes("POST", "/api/import-models", [
            self.host, ("Origin", "http://127.0.0.1:%d" % self.port),
            ("Authorization", "Bearer " + self.token),
            ("Content-Type", content_type), ("Content-Length", str(len(body)))])
        marks = {}
        done = threading.Event()
        start = time.monotonic()

        def watch():
            while not done.wait(0.02):
                s = self.status()
                now = time.monotonic() - start
                if s["sent"] > 0:
                    marks.setdefault("first", now)
                if s["total"] and s["sent"] == s["total"]:
                    marks.setdefault("last", now)
        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            seconds, reply = post(self.port, head, body)
        finally:
            done.set()
            watcher.join()
        assert reply.status == 200, reply
        return seconds, marks.get("first", seconds), marks.get("last", seconds)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def bare_client_seconds(robot, archive_path):
    with open(archive_path, "rb") as f:
        start = time.monotonic()
        p = subprocess.run(["ssh", "-T", robot.target, "cat >/dev/null"], stdin=f,
                           env=robot.env)
        seconds = time.monotonic() - start
    assert p.returncode == 0, p.returncode
    return seconds


def measure(robot, program, selection, archive_path, pairs):
    a, marks, b = [], [], []
    for _ in range(pairs):
        clear_sets(robot)
        seconds, first, last = program.import_seconds(selection)
        a.append(seconds)
        marks.append((first, last))
        b.append(bare_client_seconds(robot, archive_path))
    return a, marks, b


def parse(argv):
    build, rates, small_pairs = os.path.join(ROOT, "build"), [], 5
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--rate" and args:
            rate, _, pairs = args.pop(0).partition(":")
            rates.append((float(rate), int(pairs or 3)))
        elif arg == "--small-pairs" and args:
            small_pairs = int(args.pop(0))
        elif not arg.startswith("-"):
            build = arg
        else:
            raise SystemExit(__doc__.strip())
    return os.path.abspath(build), rates or [(16, 3), (4, 3), (1, 3)], small_pairs


def main():
    build, rates, small_pairs = parse(sys.argv[1:])
    program_path = os.path.join(build, "release", "LumenkiteImport")
    if os.geteuid() != 0:
        sys.exit("robot-sim needs root")
    work = tempfile.mkdtemp(prefix="lk-link-bench-")
    os.chmod(work, 0o755)  # the robot user must reach its home inside
    try:
        selections = []
        for label, count, size in [("16 x %d MiB" % (limit("kMaxModelBytes") // MIB),
                                    limit("kMaxModels"), limit("kMaxModelBytes")),
                                   ("2 x 1 MiB", 2, MIB)]:
            folder = os.path.join(work, label.replace(" ", ""))
            os.makedirs(folder)
            paths = candidates(count, size, folder)
            archive = os.path.join(work, label.replace(" ", "") + ".tar")
            with open(archive, "wb") as f:
                f.write(archive_of(paths))
            selections.append((label, body_of(paths), archive))
        robot_dir = os.path.join(work, "robot")
        os.makedirs(robot_dir)
        rows = []
        with RobotSim(robot_dir, shaped=True) as robot:
            program = Program(program_path, robot)
            try:
                for rate, pairs in rates:
                    robot.link(rate=int(rate * MIB))
                    for (label, body, archive), n in zip(selections, (pairs, small_pairs)):
                        a, marks, b = measure(robot, program, body, archive, n)
                        ratios = [x / y for x, y in zip(a, b)]
                        rows.append((rate, label, os.path.getsize(archive), n, a, marks, b, ratios))
                        print("%g MiB/s, %s: A %s  B %s" % (
                            rate, label, " ".join("%.2f" % x for x in a),
                            " ".join("%.2f" % x for x in b)), file=sys.stderr)
            finally:
                program.close()
        print("| link | selection (archive) | pairs | A: import | B: ssh cat | A/B median (min to max) |")
        print("|---|---|---|---|---|---|")
        for rate, label, size, n, a, marks, b, ratios in rows:
            print("| %g MiB/s | %s (%.1f MiB) | %d | %.2f s | %.2f s | %.3f (%.3f to %.3f) |" % (
                rate, label, size / MIB, n, statistics.median(a), statistics.median(b),
                statistics.median(ratios), min(ratios), max(ratios)))
        print()
        print("Where A's time goes (medians; marks from the status route, polled every 20 ms):")
        print("| link | selection | to the client's first byte | the client taking the archive | "
              "after its last byte |")
        print("|---|---|---|---|---|")
        for rate, label, size, n, a, marks, b, ratios in rows:
            print("| %g MiB/s | %s | %.2f s | %.2f s | %.2f s |" % (
                rate, label, statistics.median(f for f, _ in marks),
                statistics.median(l - f for f, l in marks),
                statistics.median(t - l for t, (_, l) in zip(a, marks))))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
