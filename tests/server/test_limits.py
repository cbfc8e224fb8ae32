"""The request-body limit holds for every way a body can be framed."""
import os
import socket
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
from rawhttp import read_reply, request, request_bytes, send_until_answered  # noqa: E402

LIMIT = int(os.environ["LK_REQUEST_BODY_LIMIT"])
NO_ROUTE = "/api/no-such-route"


class BodyLimitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = lkprog.Server()
        cls.port = cls.server.port
        cls.host = ("Host", "127.0.0.1:%d" % cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def post_zeros(self, size):
        head = request_bytes("POST", NO_ROUTE, [self.host, ("Content-Length", str(size)),
                                                ("Content-Type", "application/octet-stream")])
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.port), timeout=120) as sock:
            sock.sendall(head)
            # Refused from the head: answered before the body is read.
            sent = send_until_answered(sock, size)
            reply = read_reply(sock)
        print("POST of %d bytes: %d in %.2f s after %d bytes" % (
            size, reply.status, time.monotonic() - started, sent), file=sys.stderr)
        return reply

    def test_exact_limit_is_routed_and_one_more_is_refused(self):
        self.assertEqual(self.post_zeros(LIMIT).status, 404)
        self.assertEqual(self.post_zeros(LIMIT + 1).status, 413)

    def test_bodies_the_limit_cannot_bound(self):
        gzip_body = zlib.compress(b"x" * 1000)
        cases = [
            ("chunked", [("Transfer-Encoding", "chunked")], b"5\r\nhello\r\n0\r\n\r\n", 411),
            ("no length", [], b"", 411),
            ("gzip", [("Content-Encoding", "gzip"), ("Content-Length", str(len(gzip_body)))],
             gzip_body, 415),
            ("identity", [("Content-Encoding", "identity"), ("Content-Length", "5")], b"hello",
             404),
            ("empty", [("Content-Length", "0")], b"", 404),
        ]
        for label, headers, body, status in cases:
            with self.subTest(case=label):
                reply = request(self.port, "POST", NO_ROUTE, [self.host] + headers, body)
                self.assertEqual(reply.status, status, reply)

    def test_unbounded_body_from_a_foreign_page_gets_the_guard_reply(self):
        reply = request(self.port, "POST", NO_ROUTE,
                        [self.host, ("Origin", "null"), ("Transfer-Encoding", "chunked")],
                        b"0\r\n\r\n")
        self.assertEqual(reply.status, 403)


if __name__ == "__main__":
    unittest.main()
