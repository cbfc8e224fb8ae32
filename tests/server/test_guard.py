"""The guard in front of every request, the session route and the redirects."""
import json
import os
import re
import socket
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from rawhttp import request  # noqa: E402

TARGET = "robot@10.0.0.1"
REFUSAL = '{"error":"拒绝来自其他网页的请求。","ok":false}'.encode()
PAGE = "/lumenkite-robot-import.html"
GUIDE = "/lumenkite-user-guide.html"
SESSION = "/api/import-session"
PACKAGE_PATH = "/book/robotics/lumenkite-import-windows.zip"
SITE = os.path.join(lkprog.RELEASE_DIR, "site")


def site_bytes(name):
    with open(os.path.join(SITE, name.lstrip("/")), "rb") as f:
        return f.read()


def header_cases(port):
    """(label, headers, refused) with the right Host unless the case is about Host."""
    host = ("Host", "127.0.0.1:%d" % port)
    other = port + 1 if port < 65535 else port - 1
    origin = "http://127.0.0.1:%d" % port
    return [
        ("no Host", [], True),
        ("Host localhost", [("Host", "localhost:%d" % port)], True),
        ("Host without port", [("Host", "127.0.0.1")], True),
        ("Host other port", [("Host", "127.0.0.1:%d" % other)], True),
        ("Host leading zero", [("Host", "127.0.0.1:0%d" % port)], True),
        ("Host wrong first of two", [("Host", "localhost:%d" % port), host], True),
        ("Host right first of two", [host, ("Host", "localhost:%d" % port)], True),
        ("Host right twice", [host, host], True),
        ("Host only", [host], False),
        ("Origin null", [host, ("Origin", "null")], True),
        ("Origin localhost", [host, ("Origin", "http://localhost:%d" % port)], True),
        ("Origin other port", [host, ("Origin", "http://127.0.0.1:%d" % other)], True),
        ("Origin https", [host, ("Origin", "https://127.0.0.1:%d" % port)], True),
        ("Origin trailing slash", [host, ("Origin", origin + "/")], True),
        ("Origin exact", [host, ("Origin", origin)], False),
        ("Origin empty", [host, ("Origin", "")], False),
        ("Origin exact twice", [host, ("Origin", origin), ("Origin", origin)], True),
        ("Authorization twice", [host, ("Authorization", "Bearer a"), ("Authorization", "Bearer b")],
         True),
        ("cross-site", [host, ("Origin", origin), ("Sec-Fetch-Site", "cross-site")], True),
        ("cross-site no Origin", [host, ("Sec-Fetch-Site", "cross-site")], True),
        ("same-origin", [host, ("Origin", origin), ("Sec-Fetch-Site", "same-origin")], False),
        ("same-site", [host, ("Sec-Fetch-Site", "same-site")], False),
        ("none", [host, ("Sec-Fetch-Site", "none")], False),
        ("Sec-Fetch-Site twice", [host, ("Sec-Fetch-Site", "same-origin"),
                                  ("Sec-Fetch-Site", "cross-site")], True),
        ("header names in any case", [("hOST", host[1]), ("origin", origin)], False),
    ]


# What a request that passes the guard gets, by method and path.
PATHS = [PAGE, GUIDE, "/", SESSION, "/no-such-file.html"]
GET_STATUS = {PAGE: 200, GUIDE: 200, "/": 302, SESSION: 200, "/no-such-file.html": 404}
WINDOWS_CASES = {"Host localhost", "Origin exact"}


class GuardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = lkprog.Server(target=TARGET)
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def get(self, path, extra=()):
        return request(self.port, "GET", path, [("Host", "127.0.0.1:%d" % self.port)] + list(extra))

    def assert_refused(self, reply, method):
        self.assertEqual(reply.status, 403, reply)
        self.assertEqual(reply.header("Content-Type"), "application/json; charset=utf-8")
        self.assertEqual(reply.header("Cache-Control"), "no-store")
        self.assertEqual(reply.header("Content-Length"), str(len(REFUSAL)))
        self.assertEqual(reply.body, b"" if method == "HEAD" else REFUSAL)

    def test_banner(self):
        url = "http://127.0.0.1:%d%s" % (self.port, PAGE)
        expected = url.encode() + lkprog.NL + ("已选择 %s。关闭本窗口将结束本次会话。" % TARGET).encode() + lkprog.NL
        self.assertEqual(self.server.banner, expected)

    def test_guard_table(self):
        methods = ["GET", "HEAD", "POST", "OPTIONS", "PUT"]
        cases = header_cases(self.port)
        if lkprog.IS_WINDOWS:  # the rules are shared code; wine shows each method reaches them
            cases = [c for c in cases if c[0] in WINDOWS_CASES]
        for label, headers, refused in cases:
            for method in methods:
                for path in PATHS:
                    with self.subTest(case=label, method=method, path=path):
                        extra = [("Content-Length", "0")] if method in ("POST", "PUT") else []
                        reply = request(self.port, method, path, headers + extra)
                        self.assertFalse([n for n in reply.names() if n.startswith("access-control-")])
                        if refused:
                            self.assert_refused(reply, method)
                        elif method in ("GET", "HEAD"):
                            self.assertEqual(reply.status, GET_STATUS[path], reply)
                        else:
                            self.assertEqual(reply.status, 404, reply)

    def test_cancel_route_takes_the_guard_and_the_token(self):
        host = ("Host", "127.0.0.1:%d" % self.port)
        origin = ("Origin", "http://127.0.0.1:%d" % self.port)
        token = json.loads(self.get(SESSION).body)["token"]
        bearer = ("Authorization", "Bearer " + token)
        idle = (409, {"error": "没有正在发送的导入。", "ok": False})
        stale = (403, {"error": "本机会话失效，请刷新导入页。", "ok": False})
        foreign = (403, json.loads(REFUSAL))
        # (label, headers, body, status and reply; None for a reply without a body)
        rows = [
            ("nothing runs", [host, origin, bearer, ("Content-Length", "0")], b"", idle),
            ("no length, no body", [host, origin, bearer], b"", idle),
            ("no token", [host, origin, ("Content-Length", "0")], b"", stale),
            ("another token", [host, origin, ("Authorization", "Bearer " + "0" * 48),
                               ("Content-Length", "0")], b"", stale),
            ("a foreign page", [host, ("Origin", "http://example.com"), bearer,
                                ("Content-Length", "0")], b"", foreign),
            ("cross-site", [host, bearer, ("Sec-Fetch-Site", "cross-site"),
                            ("Content-Length", "0")], b"", foreign),
            ("a body", [host, origin, bearer, ("Content-Length", "2")], b"{}", (413, None)),
            ("chunked", [host, origin, bearer, ("Transfer-Encoding", "chunked")], b"0\r\n\r\n",
             (413, None)),
        ]
        for label, headers, body, (status, answer) in rows:
            with self.subTest(label):
                reply = request(self.port, "POST", "/api/import-cancel", headers, body)
                self.assertEqual(reply.status, status, reply)
                if answer is not None:
                    self.assertEqual(json.loads(reply.body), answer)
                    self.assertEqual(reply.header("Cache-Control"), "no-store")

    def test_request_inside_a_refused_body_is_not_served(self):
        inner = b"GET /api/import-session HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port
        for offset in (0, 4096, 8192):  # the library reads the socket in blocks of 4 KiB
            with self.subTest(offset=offset):
                def outer(length):
                    return (b"POST /x HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://example.com"
                            b"\r\nContent-Length: %06d\r\n\r\n" % (self.port, length))
                pad = max(0, offset - len(outer(0)))
                body = b"p" * pad + inner
                received = b""
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
                    sock.sendall(outer(len(body)) + body)
                    try:
                        while True:
                            chunk = sock.recv(65536)
                            if not chunk:
                                break
                            received += chunk
                    except (ConnectionResetError, socket.timeout):
                        pass
                self.assertTrue(received.startswith(b"HTTP/1.1 403 "), received)
                self.assertEqual(received.count(b"HTTP/1.1 "), 1, received)
                self.assertNotIn(b"token", received)

    def test_static_files(self):
        for path in [PAGE, GUIDE]:
            with self.subTest(path=path):
                reply = self.get(path)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.body, site_bytes(path))

    def test_session_route(self):
        first = self.get(SESSION, [("Origin", "http://127.0.0.1:%d" % self.port)])
        second = self.get(SESSION, [("Sec-Fetch-Site", "same-origin")])
        self.assertEqual(first.status, 200)
        self.assertEqual(first.header("Content-Type"), "application/json; charset=utf-8")
        self.assertEqual(first.header("Cache-Control"), "no-store")
        self.assertRegex(first.body, re.compile(
            rb'^\{"target":"' + re.escape(TARGET.encode()) + rb'","token":"[0-9a-f]{48}"\}$'))
        self.assertEqual(first.body, second.body)

    def test_redirects(self):
        root = self.get("/")
        self.assertEqual((root.status, root.header("Location")), (302, GUIDE))
        package = self.get("/lumenkite-import-windows.zip")
        self.assertEqual(package.status, 302)
        url = urllib.parse.urlsplit(package.header("Location"))
        self.assertEqual((url.scheme, url.path, url.query), ("https", PACKAGE_PATH, ""))
        self.assertTrue(url.hostname)
        for reply in (root, package):
            self.assertEqual(reply.body, b"")
            self.assertIsNone(reply.header("Content-Type"))
            self.assertIsNone(reply.header("Cache-Control"))

    def test_every_reply_carries_the_same_headers(self):
        # The server's own errors too.
        host = ("Host", "127.0.0.1:%d" % self.port)
        # (label, method, path, headers, status, a page, an API reply)
        rows = [
            ("the page", "GET", PAGE, [host], 200, True, False),
            ("the guide", "GET", GUIDE, [host], 200, True, False),
            ("a script", "GET", "/lumenkite-released-models.js", [host], 200, False, False),
            ("the session", "GET", SESSION, [host], 200, False, True),
            ("the status without a token", "GET", "/api/import-status", [host], 403, False, True),
            ("a foreign Host", "GET", PAGE, [("Host", "evil.example")], 403, False, False),
            ("a missing file", "GET", "/missing.html", [host], 404, False, False),
            ("an API path without a route", "GET", "/api/missing", [host], 404, False, True),
            ("a redirect", "GET", "/", [host], 302, False, False),
            ("a body without a length", "POST", "/api/import-models", [host], 411, False, True),
        ]
        for label, method, path, headers, status, page, api in rows:
            with self.subTest(label):
                reply = request(self.port, method, path, headers)
                self.assertEqual(reply.status, status)
                self.assertEqual(reply.header("X-Content-Type-Options"), "nosniff")
                self.assertEqual(reply.header("Referrer-Policy"), "no-referrer")
                policy = reply.header("Content-Security-Policy") or ""
                self.assertEqual("frame-ancestors 'none'" in policy, page, policy)
                if api:
                    self.assertEqual(reply.header("Cache-Control"), "no-store")


class IndexPageTest(unittest.TestCase):
    def test_index_html_is_served_for_root(self):
        with testmodels.TempDir() as tmp:
            program = lkprog.copy_release(tmp)
            index = os.path.join(os.path.dirname(program), "site", "index.html")
            with open(index, "wb") as f:
                f.write(b"<!doctype html><title>index</title>")
            with lkprog.Server(target=TARGET, program=program) as server:
                reply = request(server.port, "GET", "/", [("Host", "127.0.0.1:%d" % server.port)])
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.body, b"<!doctype html><title>index</title>")


if __name__ == "__main__":
    unittest.main()
