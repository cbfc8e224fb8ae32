"""Hostile requests against the real program, with the stand-in SSH client.

Every row is refused or survived as expected; after each the session route
still answers within a second, and at the end an import goes through, so no
row left a worker stuck or the import gate held.
"""
import json
import os
import select
import selectors
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from rawhttp import exchange, multipart, request_bytes  # noqa: E402
from test_import import STALE, Program, error_of, released  # noqa: E402

REFUSAL = '{"error":"拒绝来自其他网页的请求。","ok":false}'.encode()
GUIDE = "/lumenkite-user-guide.html"
SESSION = "/api/import-session"
IMPORT = "/api/import-models"
# The longest header line the library takes is 8 KiB with its name and CRLF.
LONGEST = 8192 - len("Range: ") - 2


def fill(unit, length, prefix=""):
    return prefix + (unit * (length // len(unit) + 1))[:length - len(prefix)]


def slow_head(port):
    """The start of a request head that a slow client sends on with a byte at a time."""
    return b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % port


def upload_head(prog, size, token):
    """The head of a form upload to the import route that declares `size` bytes."""
    return request_bytes("POST", IMPORT, [
        ("Host", "127.0.0.1:%d" % prog.port), ("Origin", prog.origin),
        ("Authorization", "Bearer " + token),
        ("Content-Type", "multipart/form-data; boundary=b"), ("Content-Length", str(size))])


class HostileRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = testmodels.TempDir()
        cls.prog = Program(cls.tmp.__enter__())
        cls.prog.mode("robot")
        cls.host = ("Host", "127.0.0.1:%d" % cls.prog.port)

    @classmethod
    def tearDownClass(cls):
        cls.prog.close()
        cls.tmp.__exit__(None, None, None)

    def send(self, method, path, headers, body=b""):
        return exchange(self.prog.port, request_bytes(method, path, headers, body), timeout=30,
                        head_request=method == "HEAD")

    def assert_still_serving(self, label):
        started = time.monotonic()
        reply = exchange(self.prog.port, request_bytes("GET", SESSION, [self.host]), timeout=5)
        self.assertEqual(reply.status, 200, label)
        self.assertLess(time.monotonic() - started, 1.0, label)

    def run_rows(self, rows):
        """rows: (label, method, path, headers, body, statuses, body check or None)."""
        for label, method, path, headers, body, statuses, check in rows:
            with self.subTest(row=label):
                reply = self.send(method, path, headers, body)
                self.assertIn(reply.status, statuses, reply)
                self.assertNotIn(self.prog.token.encode(), reply.body)
                if check is not None:
                    self.assertEqual(reply.body, check, label)
                self.assert_still_serving(label)

    def test_a_headers_the_library_reads_first(self):
        h = self.host
        guide_size = os.path.getsize(os.path.join(lkprog.RELEASE_DIR, "site", GUIDE[1:]))
        form = "multipart/form-data; boundary=b"

        def part_head(disposition):
            body = b"--b\r\nContent-Disposition: " + disposition.encode() + b"\r\n\r\nx\r\n--b--\r\n"
            return [h, ("Content-Type", form), ("Content-Length", str(len(body)))], body

        long_name = part_head(fill("a", 8150, 'form-data; name="') + '"')
        long_file = part_head(fill("a", 8150, 'form-data; name="model"; filename="') + '"')
        rows = [
            # Parsed with std::regex before any hook: this overflowed a 2 MiB stack.
            ("8 KiB of ranges '-,'", "GET", GUIDE, [h, ("Range", fill("-,", LONGEST, "bytes="))],
             b"", [416], b""),
            ("8 KiB of ranges '0-0,'", "GET", GUIDE,
             [h, ("Range", fill("0-0,", LONGEST - 3, "bytes=") + "0-0")], b"", [416], b""),
            ("8 KiB of digits, one range", "GET", GUIDE,
             [h, ("Range", fill("0", LONGEST - 1, "bytes=") + "-")], b"", [206, 416], None),
            ("8 KiB part name", "POST", IMPORT, long_name[0], long_name[1], [403], None),
            ("8 KiB part file name", "POST", IMPORT, long_file[0], long_file[1], [403], None),
            ("two ranges", "GET", GUIDE, [h, ("Range", "bytes=0-0,1-1")], b"", [416], b""),
            ("two Range headers", "GET", GUIDE, [h, ("Range", "bytes=0-1"), ("Range", "bytes=2-3")],
             b"", [416], b""),
            ("a Range on the session route", "GET", SESSION, [h, ("Range", "bytes=0-9")], b"",
             [416], b""),
            ("a Range on the import route", "POST", IMPORT,
             [h, ("Range", "bytes=0-9"), ("Content-Length", "0")], b"", [416], b""),
            ("one range of a file", "GET", GUIDE, [h, ("Range", "bytes=0-9")], b"", [206], None),
            ("a whole file", "GET", GUIDE, [h], b"", [200], None),
            ("two Content-Length headers", "POST", IMPORT,
             [h, ("Content-Length", "0"), ("Content-Length", "0")], b"", [400], b""),
        ]
        self.run_rows(rows)
        reply = self.send("GET", GUIDE, [h, ("Range", "bytes=0-9")])
        self.assertEqual(len(reply.body), 10)
        self.assertEqual(len(self.send("GET", GUIDE, [h]).body), guide_size)

    def test_b_foreign_pages(self):
        port = self.prog.port
        origin = self.prog.origin
        token = ("Authorization", "Bearer " + self.prog.token)
        ctype, body = multipart([("model", "walk-flat.onnx", released("walk-flat.onnx"))])
        form = [("Content-Type", ctype), ("Content-Length", str(len(body)))]
        rebinding = ["attacker.example:%d" % port, "127.0.0.1.nip.io:%d" % port,
                     "localhost:%d" % port, "127.1:%d" % port, "[::1]:%d" % port,
                     "0x7f000001:%d" % port, "2130706433:%d" % port, "127.0.0.1:%d." % port,
                     "127.0.0.1", "127.0.0.1:%d@attacker.example" % port, ""]
        origins = ["null", "http://attacker.example", "http://127.0.0.1:%d.attacker.example" % port,
                   "http://localhost:%d" % port, "https://127.0.0.1:%d" % port,
                   "HTTP://127.0.0.1:%d" % port, origin + "/", "file://"]
        rows = []
        for value in rebinding:
            rows.append(("Host %r" % value, "GET", SESSION, [("Host", value)] if value else [], b"",
                         [403], REFUSAL))
        for value in origins:
            rows.append(("Origin %r" % value, "GET", SESSION, [self.host, ("Origin", value)], b"",
                         [403], REFUSAL))
        rows += [
            ("cross-site form post, no token", "POST", IMPORT,
             [self.host, ("Origin", "http://attacker.example"), ("Sec-Fetch-Site", "cross-site")]
             + form, body, [403], REFUSAL),
            ("stolen token from a foreign Origin", "POST", IMPORT,
             [self.host, ("Origin", "http://attacker.example"), token] + form, body, [403], REFUSAL),
            ("stolen token, cross-site", "POST", IMPORT,
             [self.host, ("Sec-Fetch-Site", "cross-site"), token] + form, body, [403], REFUSAL),
            ("stolen token, rebinding Host", "POST", IMPORT,
             [("Host", "attacker.example:%d" % port), ("Origin", "http://attacker.example:%d" % port),
              token] + form, body, [403], REFUSAL),
            ("a second Authorization", "POST", IMPORT,
             [self.host, ("Origin", origin), token, ("Authorization", "Bearer x")] + form, body,
             [403], REFUSAL),
            ("a second Origin", "POST", IMPORT,
             [self.host, ("Origin", origin), ("Origin", origin), token] + form, body, [403], REFUSAL),
            ("same-origin form post without the token", "POST", IMPORT,
             [self.host, ("Origin", origin)] + form, body, [403], None),
            ("a literal route only", "GET", "/lumenkite-import-windowsXzip", [self.host], b"",
             [404], b""),
            ("a route and more", "GET", SESSION + "/", [self.host], b"", [404], b""),
        ]
        runs = self.prog.runs()
        self.run_rows(rows)
        self.assertEqual(self.prog.runs(), runs, "a refused request started the client")
        reply = self.send("POST", IMPORT, [self.host, ("Origin", origin)] + form, body)
        self.assertEqual(error_of(json.loads(reply.body, object_pairs_hook=list)), STALE)

    def test_c_upload_cut_off_midway(self):
        head = upload_head(self.prog, 256 * 1024 * 1024, self.prog.token)
        chunk = b"\0" * (1 << 20)
        with socket.create_connection(("127.0.0.1", self.prog.port), timeout=30) as sock:
            sock.sendall(head + b"--b\r\nContent-Disposition: form-data; name=\"model\"; "
                         b"filename=\"walk-flat.onnx\"\r\n\r\n")
            for _ in range(64):
                sock.sendall(chunk)
        self.assert_still_serving("after a cut-off upload")

    def test_c_body_at_the_limit_beside_page_loads(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the limits table runs natively")
        limit = int(os.environ["LK_REQUEST_BODY_LIMIT"])
        head = upload_head(self.prog, limit, "0" * 48)
        result = {}

        def upload():
            chunk = b"\0" * (1 << 20)
            with socket.create_connection(("127.0.0.1", self.prog.port), timeout=60) as sock:
                sock.sendall(head)
                left = limit
                while left:
                    left -= sock.send(chunk[:min(left, len(chunk))])
                result["reply"] = sock.recv(65536)

        thread = threading.Thread(target=upload)
        thread.start()
        while thread.is_alive():
            for path in ("/lumenkite-robot-import.html", SESSION):
                started = time.monotonic()
                self.assertEqual(self.send("GET", path, [self.host]).status, 200, path)
                self.assertLess(time.monotonic() - started, 1.0, path)
        thread.join()
        # A wrong token: refused once the whole body has been read, none of it kept.
        self.assertTrue(result["reply"].startswith(b"HTTP/1.1 403 "), result["reply"][:100])
        self.assert_still_serving("after a body at the limit")

    def test_d_slow_and_idle_clients(self):
        stop = threading.Event()
        head = slow_head(self.prog.port)

        def trickle():
            with socket.create_connection(("127.0.0.1", self.prog.port), timeout=30) as sock:
                for i in range(len(head) + 1000):
                    sock.send(head[i:i + 1] if i < len(head) else b"a")
                    if stop.wait(0.5):
                        return

        idle = [socket.create_connection(("127.0.0.1", self.prog.port)) for _ in range(20)]
        slow = [threading.Thread(target=trickle) for _ in range(20)]
        for t in slow:
            t.start()
        try:
            time.sleep(1)
            for round_ in range(5):
                for path in ("/lumenkite-robot-import.html", SESSION):
                    started = time.monotonic()
                    reply = self.send("GET", path, [self.host])
                    self.assertEqual(reply.status, 200, path)
                    self.assertLess(time.monotonic() - started, 1.0, (round_, path))
                time.sleep(0.3)
        finally:
            stop.set()
            for t in slow:
                t.join()
            for sock in idle:
                sock.close()

    def test_e_header_flood_is_cut_at_the_head_limit(self):
        # A head past 64 KiB is answered 431 and the connection closed while
        # the flood is still being sent; none of it stays resident.
        if lkprog.IS_WINDOWS:
            self.skipTest("resident memory is read from /proc")
        if os.environ.get("LK_SANITIZED"):
            self.skipTest("the sanitizer's allocator keeps freed memory")

        def resident_mib():
            with open("/proc/%d/status" % self.prog.server.proc.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) // 1024

        before = resident_mib()
        lines = b"a:b\r\n" * (1 << 16)
        reply = b""
        with socket.create_connection(("127.0.0.1", self.prog.port), timeout=30) as sock:
            try:
                sock.sendall(b"GET / HTTP/1.1\r\nHost: attacker.example\r\n")
                for _ in range(32):  # 10 MiB of header lines
                    sock.sendall(lines)
                sock.sendall(b"\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            try:
                reply = sock.recv(65536)
            except ConnectionResetError:
                pass
        # The reply may be lost to the reset of the unread flood; never another status.
        self.assertTrue(reply == b"" or reply.startswith(b"HTTP/1.1 431 "), reply[:100])
        self.assert_still_serving("after a header flood")
        time.sleep(0.5)
        self.assertLess(resident_mib() - before, 64)

    def test_f_load_while_an_import_transfers(self):
        # The light version of bench/load_bench.py.
        if lkprog.IS_WINDOWS:
            self.skipTest("the held transfer runs natively")
        p = self.prog
        model = [("model", "sit-down.onnx", released("sit-down.onnx"))]
        statuses, refusals = [], []
        with p.held_import(model) as held:
            def client(i):
                stop = time.monotonic() + 2
                while time.monotonic() < stop:
                    path = ("/lumenkite-robot-import.html", SESSION, GUIDE)[i % 3]
                    statuses.append(self.send("GET", path, [self.host]).status)
                    i += 1

            def attempt():
                started = time.monotonic()
                refusals.append((p.post(model)[0], time.monotonic() - started))

            workers = [threading.Thread(target=client, args=(i,)) for i in range(10)]
            workers += [threading.Thread(target=attempt) for _ in range(5)]
            for t in workers:
                t.start()
            for t in workers:
                t.join()
        self.assertTrue(statuses)
        self.assertEqual(set(statuses), {200})
        self.assertEqual([s for s, _ in refusals], [409] * 5)
        self.assertLess(max(d for _, d in refusals), 5)
        self.assertEqual(held["reply"][0], 200)

    def open_upload(self, size, first=b""):
        """An authorised upload that declares `size` bytes and sends `first` of them."""
        sock = socket.create_connection(("127.0.0.1", self.prog.port), timeout=30)
        sock.sendall(upload_head(self.prog, size, self.prog.token) + first)
        return sock

    def test_g_amplifications_of_the_form_reader(self):
        p = self.prog
        part = b'--b\r\nContent-Disposition: form-data; name="a"\r\n\r\nx\r\n--b--\r\n'

        def resident_kib():
            with open("/proc/%d/status" % p.server.proc.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])

        # A closed form followed by 64 MiB of epilogue: nothing of it is kept.
        measure = not lkprog.IS_WINDOWS and not os.environ.get("LK_SANITIZED")
        before = resident_kib() if measure else 0
        peak = [before]
        size = len(part) + (64 << 20)
        with self.open_upload(size, part) as sock:
            zeros = b"\0" * (1 << 20)
            for _ in range(64):
                sock.sendall(zeros)
                if measure:
                    peak.append(resident_kib())
            reply = sock.recv(65536)
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 "), reply[:100])
        if measure:
            self.assertLess(max(peak) - before, 16 << 10, "KiB held for an epilogue")

        # Part header lines full of quotes, which a backtracking parser spends
        # a third of a second on each: refused as soon as a header block is over 8 KiB.
        line = (b'Content-Disposition: form-data; name="' + b'"; filename="' * 600)[:8000] + b"\r\n"
        body = b"--b\r\n" + line * 1000
        started = time.monotonic()
        with self.open_upload(len(body)) as sock:
            sock.sendall(body)
            reply = sock.recv(65536)
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 "), reply[:100])
        self.assertLess(time.monotonic() - started, 10)
        self.assert_still_serving("after the amplifications")

    def test_h_media_type_in_capitals_and_the_gate_after_the_body(self):
        p = self.prog
        model = ("model", "walk-flat.onnx", released("walk-flat.onnx"))
        ctype, body = multipart([model], boundary="b")
        status, reply = p.post(content_type=ctype.replace("multipart/form-data", "Multipart/Form-Data"),
                               body=body)
        self.assertEqual(status, 200, reply)
        # An upload still on its way holds no gate: another import goes through
        # meanwhile. With two bodies held, a third is refused at once. A body
        # stalled past its first two seconds is cut, so this is done well within them.
        first = self.open_upload(len(body), body[:100])
        second = self.open_upload(len(body), body[:100])
        try:
            time.sleep(0.2)
            started = time.monotonic()
            status, reply = p.post([model])
            self.assertEqual((status, error_of(reply)), (409, "上一次导入尚未完成。"))
            self.assertLess(time.monotonic() - started, 5)
            second.close()
            deadline = time.monotonic() + 5
            status, reply = p.post([model])
            while status == 409 and time.monotonic() < deadline:
                time.sleep(0.05)
                status, reply = p.post([model])
            self.assertEqual(status, 200, reply)
            # The first upload ends; its import runs now.
            first.sendall(body[100:])
            self.assertTrue(first.recv(65536).startswith(b"HTTP/1.1 200 "))
        finally:
            first.close()
            second.close()

    def test_i_two_hundred_trickling_and_two_hundred_idle_connections(self):
        # Heads sent a byte at a time, uploads a byte a second, and silent
        # connections, each reopened as soon as the program closes it: the
        # page and the session route still answer at once, throughout.
        flood = Flood(self.prog, heads=100, bodies=100, idle=200)
        flood.start()
        try:
            flood.wait_until_open()
            slowest = {}
            ended = time.monotonic() + 7  # past the head deadline, when the slow heads are closed
            while time.monotonic() < ended:
                for path in ("/lumenkite-robot-import.html", SESSION):
                    started = time.monotonic()
                    reply = self.send("GET", path, [self.host])
                    took = time.monotonic() - started
                    self.assertEqual(reply.status, 200, path)
                    slowest[path] = max(slowest.get(path, 0), took)
                time.sleep(0.05)
        finally:
            flood.stop()
        # The slow ones were cut and came back: the program closed them.
        self.assertGreater(flood.reopened["head"], 0)
        self.assertGreater(flood.reopened["body"], 0)
        self.assertGreater(flood.reopened["idle"], 0)
        for path, took in slowest.items():
            self.assertLess(took, 0.5, path)

    def test_j_slow_heads_and_bodies_are_cut(self):
        body_head = upload_head(self.prog, 1 << 28, self.prog.token)
        for label, first, limit in (("head", slow_head(self.prog.port), 5 + 2),
                                    ("body", body_head, 2 + 2),
                                    ("silent", b"", 1 + 2)):
            with self.subTest(row=label):
                started = time.monotonic()
                with socket.create_connection(("127.0.0.1", self.prog.port), timeout=30) as sock:
                    sock.sendall(first)
                    closed = False
                    while not closed and time.monotonic() - started < 20:
                        try:
                            if first:
                                sock.sendall(b"a")
                            readable, _, _ = select.select([sock], [], [], 0.25)
                            closed = bool(readable) and not sock.recv(65536)
                        except (BrokenPipeError, ConnectionResetError):
                            closed = True
                self.assertTrue(closed, label)
                self.assertLess(time.monotonic() - started, limit, label)
        self.assert_still_serving("after slow heads and bodies")

    def test_z_gate_is_free(self):
        model = [("model", "walk-flat.onnx", released("walk-flat.onnx"))]
        # A cut-off upload's worker may still be reading what the socket held
        # when the client went; it lets the gate go within a second.
        deadline = time.monotonic() + 1
        status, body = self.prog.post(model)
        while status == 409 and time.monotonic() < deadline:
            time.sleep(0.05)
            status, body = self.prog.post(model)
        self.assertEqual(status, 200, body)


class Flood(threading.Thread):
    """Slow and silent connections, each reopened when the program closes it:
    `heads` send a request head a byte every half second, `bodies` a complete
    upload head and then a byte a second, `idle` nothing."""

    def __init__(self, prog, heads, bodies, idle):
        super().__init__(daemon=True)
        self.port = prog.port
        self.counts = {"head": heads, "body": bodies, "idle": idle}
        self.upload_head = upload_head(prog, 1 << 28, "0" * 48)
        self.head = slow_head(prog.port)
        self.period = {"head": 0.5, "body": 1.0, "idle": None}
        self.reopened = {kind: 0 for kind in self.counts}
        self.opened = threading.Event()
        self.stopping = threading.Event()

    def open(self, selector, kind):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        if kind == "body":
            sock.sendall(self.upload_head)
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ, {"kind": kind, "sent": 0, "next": 0.0})

    def run(self):
        selector = selectors.DefaultSelector()
        for kind, count in self.counts.items():
            for _ in range(count):
                self.open(selector, kind)
        self.opened.set()
        while not self.stopping.is_set():
            now = time.monotonic()
            for key in list(selector.get_map().values()):
                conn = key.data
                period = self.period[conn["kind"]]
                if period is None or now < conn["next"]:
                    continue
                conn["next"] = now + period
                byte = self.head[conn["sent"]:conn["sent"] + 1] if conn["kind"] == "head" else b""
                try:
                    key.fileobj.send(byte or b"a")
                    conn["sent"] += 1
                except OSError:
                    pass  # seen as closed below
            for key, _ in selector.select(timeout=0.05):
                try:
                    gone = not key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    gone = True
                if gone:
                    kind = key.data["kind"]
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
                    self.reopened[kind] += 1
                    self.open(selector, kind)
        for key in list(selector.get_map().values()):
            key.fileobj.close()
        selector.close()

    def wait_until_open(self):
        assert self.opened.wait(30), "the flood's connections did not open"

    def stop(self):
        self.stopping.set()
        self.join()


if __name__ == "__main__":
    unittest.main()
