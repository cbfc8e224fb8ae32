#!/usr/bin/python3
"""The whole import against the plain shell road, on the same files and robot.

    sudo /usr/bin/python3 bench/import_bench.py [BUILD_DIR] [RUNS]

A: POST of the models to a running program (the stand-in for the page), from
   the first byte sent to the 200 reply, staging a new set on tools/robot-sim.
B: the same multipart body sent to a receiver that only discards it, plus
   `tar --format=ustar -cf - <files> | ssh <robot> '<the program's remote
   command>'` with the same staging script, staging the same new set.
C: the same discarded upload, plus the program's own design done by hand:
   `tar` to a file, then `ssh <robot> '<remote command>' < file`.
Each figure is the median of RUNS runs (default 5); the robot's sets are
removed before every run, so each run stages a new set. Also prints the
program's peak resident memory during the large imports and where A's time
goes (bench/import_stages_bench, run on the same files).
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))
sys.path.insert(0, os.path.join(ROOT, "tests", "robot"))
from rawhttp import multipart, read_reply, request_bytes  # noqa: E402
from robotlib import REMOTE_COMMAND, SCRIPT, SETS, RobotSim  # noqa: E402
from testmodels import new_candidate  # noqa: E402

RUNS = 5
PROGRAM = STAGES = None
MIB = 1 << 20


def candidates(count, size, folder):
    """count different valid candidates of exactly `size` bytes, as files."""
    paths = []
    for i in range(count):
        name, data = new_candidate("bench %d" % i, size)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def body_of(paths):
    parts = []
    for p in paths:
        with open(p, "rb") as f:
            parts.append(("model", os.path.basename(p), f.read()))
    return multipart(parts)


def post(port, head, body):
    with socket.create_connection(("127.0.0.1", port), timeout=600) as s:
        start = time.monotonic()
        s.sendall(head + body)
        reply = read_reply(s)
        return time.monotonic() - start, reply


class Discard:
    """Reads one request's body to its end and answers 200, nothing kept."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        buf = bytearray(1 << 20)
        while True:
            conn, _ = self.sock.accept()
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    data += conn.recv(65536)
                head, _, rest = data.partition(b"\r\n\r\n")
                length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
                left = length - len(rest)
                view = memoryview(buf)
                while left > 0:
                    got = conn.recv_into(view, min(left, len(buf)))
                    if not got:
                        break
                    left -= got
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


def clear_sets(robot):
    sets = os.path.join(robot.home, SETS)
    if os.path.isdir(sets):
        subprocess.run(["rm", "-rf", sets], check=True)


def shell_road(robot, paths, work, via_file=False):
    """tar of the same upload folder piped into ssh with the remote command, or
    written to a file first and the file given to ssh as its input."""
    up = os.path.join(work, "upload")
    shutil.rmtree(up, ignore_errors=True)
    os.makedirs(os.path.join(up, "models"))
    names = sorted(os.path.basename(p) for p in paths)
    with open(os.path.join(up, "selection.txt"), "w") as f:
        f.write("".join(n + "\n" for n in names))
    shutil.copyfile(SCRIPT, os.path.join(up, "stage-lumenkite-models.sh"))
    for p in paths:
        os.link(p, os.path.join(up, "models", os.path.basename(p)))
    members = ["selection.txt", "stage-lumenkite-models.sh"] + ["models/" + n for n in names]
    start = time.monotonic()
    if via_file:
        archive = os.path.join(work, "upload.tar")
        subprocess.run(["tar", "--format=ustar", "-cf", archive] + members, cwd=up, check=True)
        with open(archive, "rb") as f:
            ssh = subprocess.run(["ssh", "-T", robot.target, REMOTE_COMMAND], stdin=f,
                                 stdout=subprocess.PIPE, env=robot.env)
        seconds = time.monotonic() - start
        os.remove(archive)
    else:
        tar = subprocess.Popen(["tar", "--format=ustar", "-cf", "-"] + members, cwd=up,
                               stdout=subprocess.PIPE)
        ssh = subprocess.run(["ssh", "-T", robot.target, REMOTE_COMMAND], stdin=tar.stdout,
                             stdout=subprocess.PIPE, env=robot.env)
        tar.wait()
        seconds = time.monotonic() - start
    assert ssh.returncode == 0 and json.loads(ssh.stdout)["state"] == "staged"
    return seconds


def peak_rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def measure(robot, label, paths, work, discard):
    content_type, body = body_of(paths)
    proc = subprocess.Popen([PROGRAM, "--no-browser", "--target", robot.target], env=robot.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    url = proc.stdout.readline().decode()
    proc.stdout.readline()
    port = int(url.split(":")[2].split("/")[0])
    host = ("Host", "127.0.0.1:%d" % port)
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request_bytes("GET", "/api/import-session", [host]))
        token = json.loads(read_reply(s).body)["token"]
    head = request_bytes("POST", "/api/import-models", [
        host, ("Origin", "http://127.0.0.1:%d" % port), ("Authorization", "Bearer " + token),
        ("Content-Type", content_type), ("Content-Length", str(len(body)))])
    a, b_up, b_ssh, c_ssh = [], [], [], []
    rss_before = peak_rss(proc.pid)
    for _ in range(RUNS):
        clear_sets(robot)
        seconds, reply = post(port, head, body)
        assert reply.status == 200, reply
        a.append(seconds)
        clear_sets(robot)
        dhead = request_bytes("POST", "/api/import-models", [
            ("Host", "127.0.0.1:%d" % discard.port), ("Content-Type", content_type),
            ("Content-Length", str(len(body)))])
        b_up.append(post(discard.port, dhead, body)[0])
        b_ssh.append(shell_road(robot, paths, work))
        clear_sets(robot)
        c_ssh.append(shell_road(robot, paths, work, via_file=True))
    rss = peak_rss(proc.pid)
    proc.kill()
    proc.wait()
    b = [u + s for u, s in zip(b_up, b_ssh)]
    c = [u + s for u, s in zip(b_up, c_ssh)]
    return dict(label=label, body=len(body), a=statistics.median(a), b=statistics.median(b),
                b_up=statistics.median(b_up), b_ssh=statistics.median(b_ssh),
                c=statistics.median(c), c_ssh=statistics.median(c_ssh),
                rss=rss, rss_start=rss_before)


def main():
    global RUNS, PROGRAM, STAGES
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else RUNS
    PROGRAM = os.path.join(build, "release", "LumenkiteImport")
    STAGES = os.path.join(build, "bench", "lk_import_stages_bench")
    if os.geteuid() != 0:
        sys.exit("robot-sim needs root")
    work = tempfile.mkdtemp(prefix="lk-import-bench-")
    os.chmod(work, 0o755)  # the robot user must reach its home inside
    try:
        large_dir = os.path.join(work, "large")
        os.makedirs(large_dir)
        large = candidates(16, 16 * MIB - 4096, large_dir)
        small_dir = os.path.join(work, "small")
        os.makedirs(small_dir)
        small = candidates(2, MIB, small_dir)
        discard = Discard()
        robot_dir = os.path.join(work, "robot")
        os.makedirs(robot_dir)
        with RobotSim(robot_dir) as robot:
            rows = [measure(robot, "16 models x 16 MiB", large, work, discard),
                    measure(robot, "2 models x 1 MiB", small, work, discard)]
            stages = subprocess.run([STAGES] + large, env=robot.env, stdout=subprocess.PIPE,
                                    text=True).stdout if os.path.exists(STAGES) else ""
        print("| import | A: program | B: discard + tar \\| ssh | A/B | C: discard + tar, ssh < file"
              " | A/C | peak RSS / body |")
        print("|---|---|---|---|---|---|---|")
        for r in rows:
            print("| %s (%.0f MiB body) | %.2f s | %.2f s (%.2f + %.2f) | %.2f | %.2f s (%.2f + %.2f)"
                  " | %.2f | %s |" % (
                      r["label"], r["body"] / MIB, r["a"], r["b"], r["b_up"], r["b_ssh"],
                      r["a"] / r["b"], r["c"], r["b_up"], r["c_ssh"], r["a"] / r["c"],
                      "%.2f (%.0f MiB; %.0f MiB at start)" % (
                          r["rss"] / r["body"], r["rss"] / MIB, r["rss_start"] / MIB)))
        openssl = []
        for _ in range(RUNS):
            start = time.monotonic()
            subprocess.run(["openssl", "dgst", "-sha256"] + large, stdout=subprocess.DEVNULL, check=True)
            openssl.append(time.monotonic() - start)
        if stages:
            print()
            print("Where A's time goes (16 x 16 MiB; receiving is B's upload above):")
            print(stages, end="")
        print("  %-44s %7.3f s" % ("for comparison: openssl dgst -sha256 (one process)",
                                   statistics.median(openssl)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
