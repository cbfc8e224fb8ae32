"""What a refused body at the limit costs the program, run by hand (native build):

    LK_PROGRAM=build/release/LumenkiteImport LK_FAKE_SSH=build/lk_fake_ssh \
        /usr/bin/python3 bench/refusal_bench.py

Each shape is sent once at the request-body limit, and the program's peak
resident memory (sampled every 10 ms) and CPU time (from /proc) are printed
against the figures before it: a wrong token, a closed form followed by an
epilogue, part headers full of quotes, one part of zeros without a closing
delimiter, and the form's shape refused (a plain field).
"""
import os
import socket
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))
os.environ["LK_FAKE_SSH"] = os.path.abspath(os.environ["LK_FAKE_SSH"])
import lkprog  # noqa: E402
from rawhttp import request_bytes, send_until_answered  # noqa: E402
from test_import import Program  # noqa: E402

LIMIT = int(os.environ.get("LK_REQUEST_BODY_LIMIT", 16 * 16 * 1024 * 1024 + 256 * 1024))
TICKS = os.sysconf("SC_CLK_TCK")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def shapes():
    closed = b'--b\r\nContent-Disposition: form-data; name="model"; filename="a.onnx"\r\n\r\nx\r\n--b--\r\n'
    quotes = (b'Content-Disposition: form-data; name="' + b'"; filename="' * 600)[:8000] + b"\r\n"
    open_part = b'--b\r\nContent-Disposition: form-data; name="model"; filename="a.onnx"\r\n\r\n'
    plain = b'--b\r\nContent-Disposition: form-data; name="a"\r\n\r\n'
    return [
        ("wrong token", False, b""),
        ("closed form, then an epilogue of zeros", True, closed),
        ("part headers full of quotes", True, b"--b\r\n" + quotes * 4),
        ("one part of zeros, never closed", True, open_part),
        ("a plain field of zeros", True, plain),
    ]


def send(prog, token, first):
    head = request_bytes("POST", "/api/import-models", [
        ("Host", "127.0.0.1:%d" % prog.port), ("Origin", prog.origin),
        ("Authorization", "Bearer " + token),
        ("Content-Type", "multipart/form-data; boundary=b"), ("Content-Length", str(LIMIT))])
    with socket.create_connection(("127.0.0.1", prog.port), timeout=120) as sock:
        sock.sendall(head + first)
        # A wrong token is answered from the head; the rest once the body is in.
        sent = send_until_answered(sock, LIMIT - len(first))
        reply = sock.recv(100).split(b"\r\n")[0].decode()
        return "%s after %d MiB" % (reply, (len(first) + sent) >> 20)


def main():
    with lkprog.TempDir() as root:
        prog = Program(root)
        prog.mode("robot")
        pid = prog.server.proc.pid
        try:
            print("| body at the limit | reply | peak memory over the start | CPU time |")
            print("|---|---|---|---|")
            for label, authorised, first in shapes():
                start_kib = resident_kib(pid)
                start_cpu = cpu_seconds(pid)
                peak = [start_kib]
                done = threading.Event()

                def sample():
                    while not done.wait(0.01):
                        peak.append(resident_kib(pid))

                sampler = threading.Thread(target=sample)
                sampler.start()
                reply = send(prog, prog.token if authorised else "0" * 48, first)
                done.set()
                sampler.join()
                print("| %s | %s | %.2f MiB | %.2f s |" % (
                    label, reply, (max(peak) - start_kib) / 1024, cpu_seconds(pid) - start_cpu))
        finally:
            prog.close()


if __name__ == "__main__":
    main()
