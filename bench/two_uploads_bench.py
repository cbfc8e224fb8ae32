"""The program's peak memory with two large uploads in flight, run by hand (native build):

    LK_PROGRAM=build/release/LumenkiteImport LK_FAKE_SSH=build/lk_fake_ssh \
        /usr/bin/python3 bench/two_uploads_bench.py

One import of 16 new candidates × 16 MiB is held in its transfer (the stand-in
client waits), and a second upload of the same size and shape arrives whole
meanwhile (it gets 409 once its body is in). Prints the peak resident memory
over the start against one body and against the two.
"""
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))
for name in ("LK_FAKE_SSH", "LK_PROGRAM"):
    os.environ[name] = os.path.abspath(os.environ[name])
import lkprog  # noqa: E402
from import_bench import peak_rss  # noqa: E402
from rawhttp import multipart  # noqa: E402
from test_import import Program, error_of  # noqa: E402
from testmodels import new_candidate  # noqa: E402

MIB = 1 << 20


def main():
    parts = []
    for i in range(16):
        name, content = new_candidate("two uploads %d" % i, 16 * MIB - 4096)
        parts.append(("model", name, content))
    content_type, body = multipart(parts)
    body_bytes = len(body)
    with lkprog.TempDir() as root:
        prog = Program(root)
        try:
            start = peak_rss(prog.server.proc.pid)
            with prog.held_import(parts) as held:
                started = time.monotonic()
                status, reply = prog.post(content_type=content_type, body=body)
                second = time.monotonic() - started
                assert status == 409, (status, reply)
                peak = peak_rss(prog.server.proc.pid)
            assert held["reply"][0] == 200, held
            over = peak - start
            print("| body | start | peak over the start | / one body | / two bodies | second upload's 409 |")
            print("|---|---|---|---|---|---|")
            print("| %.1f MiB | %.1f MiB | %.1f MiB | %.2f | %.2f | %.2f s, \"%s\" |" % (
                body_bytes / MIB, start / MIB, over / MIB, over / body_bytes,
                over / (2 * body_bytes), second, error_of(reply)))
        finally:
            prog.close()


if __name__ == "__main__":
    main()
