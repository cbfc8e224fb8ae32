"""Only processes of the program's own user are served.

Natively the program and its clients run as different accounts (setpriv with
bare uids, which need no entry in /etc/passwd); under wine the system cannot
tell who owns a loopback connection, which the program says once and serves.
"""
import os
import re
import select
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from rawhttp import exchange, multipart, read_reply, request_bytes  # noqa: E402

TARGET = "robot@10.0.0.1"
REFUSAL = '{"error":"拒绝来自其他网页的请求。","ok":false}'.encode()
CANNOT_TELL = "本机无法确认连接方的用户，未按用户限制连接。".encode()
PAGE = "/lumenkite-robot-import.html"
SESSION = "/api/import-session"
STATUS = "/api/import-status"
IMPORT = "/api/import-models"
ROOT_UID = 0
NOBODY_UID = 65534
# A uid with no account: nothing of the program needs one to serve.
SPARE_UID = 65533

# Sends stdin's request bytes to 127.0.0.1:argv[1] and writes what comes back.
CLIENT = """
import socket, sys
data = sys.stdin.buffer.read()
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60) as s:
    s.sendall(data)
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        sys.stdout.buffer.write(chunk)
"""


def as_uid(uid):
    if uid == os.geteuid():
        return []
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "--"]


class Reader:
    """read_reply's socket interface over bytes already received."""

    def __init__(self, data):
        self.data = data

    def recv(self, n):
        chunk, self.data = self.data[:n], self.data[n:]
        return chunk


def exchange_as(uid, port, data):
    if uid == os.geteuid():
        return exchange(port, data)
    out = subprocess.run(as_uid(uid) + ["/usr/bin/python3", "-c", CLIENT, str(port)], input=data,
                         stdout=subprocess.PIPE, check=True, timeout=120).stdout
    return read_reply(Reader(out))


def requests(port, token):
    """(label, request bytes, what the program's own user gets)."""
    host = ("Host", "127.0.0.1:%d" % port)
    origin = ("Origin", "http://127.0.0.1:%d" % port)
    bearer = ("Authorization", "Bearer " + token)
    # A form the route refuses before any transfer: no field named "model".
    kind, body = multipart([("other", "a.onnx", b"x" * 100)])
    upload = [host, origin, bearer, ("Content-Type", kind), ("Content-Length", str(len(body)))]
    return [
        ("session", request_bytes("GET", SESSION, [host]), 200),
        ("page", request_bytes("GET", PAGE, [host]), 200),
        ("redirect", request_bytes("GET", "/", [host]), 302),
        ("status", request_bytes("GET", STATUS, [host, bearer]), 200),
        ("import", request_bytes("POST", IMPORT, upload, body), 400),
    ]


def token_of(reply):
    match = re.search(rb'"token":"([0-9a-f]{48})"', reply.body)
    assert match, reply
    return match.group(1).decode()


@unittest.skipIf(lkprog.IS_WINDOWS, "wine cannot tell who owns a connection")
class OtherUserTest(unittest.TestCase):
    def check(self, program_uid, intruder_uid):
        with testmodels.TempDir() as tmp:
            # The program as program_uid; the wrapper runs as root and drops to it.
            wrapper = os.path.join(tmp, "as-user")
            with open(wrapper, "w") as f:
                f.write('#!/bin/sh\nexec %s "%s" "$@"\n' % (" ".join(as_uid(program_uid)),
                                                           lkprog.PROGRAM))
            os.chmod(wrapper, stat.S_IRWXU)
            with lkprog.Server(target=TARGET, program=wrapper) as server:
                port = server.port
                session = exchange_as(program_uid, port,
                                      request_bytes("GET", SESSION,
                                                    [("Host", "127.0.0.1:%d" % port)]))
                self.assertEqual(session.status, 200, session)
                for label, data, status in requests(port, token_of(session)):
                    with self.subTest(label, who="intruder"):
                        reply = exchange_as(intruder_uid, port, data)
                        self.assertEqual((reply.status, reply.body), (403, REFUSAL))
                    with self.subTest(label, who="user"):
                        reply = exchange_as(program_uid, port, data)
                        self.assertEqual(reply.status, status, reply)
                        self.assertNotEqual(reply.body, REFUSAL)
                server.proc.kill()
                self.assertNotIn(CANNOT_TELL, server.proc.stderr.read())

    def test_program_as_root_intruder_as_nobody(self):
        self.check(ROOT_UID, NOBODY_UID)

    def test_program_as_an_unprivileged_user_intruder_as_root(self):
        self.check(SPARE_UID, ROOT_UID)

    def test_a_client_of_a_third_user_is_refused_too(self):
        self.check(SPARE_UID, NOBODY_UID)


@unittest.skipUnless(lkprog.IS_WINDOWS, "natively every connection's owner is known")
class CannotTellTest(unittest.TestCase):
    def test_says_so_once_and_serves(self):
        with lkprog.Server(target=TARGET) as server:
            port = server.port
            session = exchange(port, request_bytes("GET", SESSION,
                                                   [("Host", "127.0.0.1:%d" % port)]))
            self.assertEqual(session.status, 200, session)
            for label, data, status in requests(port, token_of(session)):
                with self.subTest(label):
                    self.assertEqual(exchange(port, data).status, status)
            # wine's own processes may keep the pipe open after the program ends.
            err = b""
            deadline = time.monotonic() + 30
            fd = server.proc.stderr.fileno()
            while CANNOT_TELL not in err and time.monotonic() < deadline:
                if select.select([fd], [], [], 1)[0]:
                    chunk = os.read(fd, 65536)
                    if not chunk:
                        break
                    err += chunk
            # A second line would follow at once.
            while select.select([fd], [], [], 1)[0]:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                err += chunk
        self.assertEqual(err.count(CANNOT_TELL), 1, err)


if __name__ == "__main__":
    unittest.main()
