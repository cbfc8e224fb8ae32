"""Hostile requests against the real program, with the stand-in SSH client.

Every row is refused or survived as expected; after each the session route
still answers within a second, and at the end an import goes through, so no
row left a worker stuck or the import gate held. Time bounds catch only what
must never happen, measured against the program's own deadlines: a dropped
connect (the client's retry comes after 1 s), the loop stalled behind a slow
client (it would wait out the 5 s head deadline). The figures are printed.
"""
import json
import os
import select
import statistics
import subprocess
import selectors
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from rawhttp import exchange, multipart, read_reply, request_bytes, send_until_answered  # noqa: E402
from test_import import STALE, Program, error_of, released  # noqa: E402

REFUSAL = '{"error":"拒绝来自其他网页的请求。","ok":false}'.encode()
GUIDE = "/lumenkite-user-guide.html"
SESSION = "/api/import-session"
IMPORT = "/api/import-models"
# The longest header line the library takes is 8 KiB with its name and CRLF.
LONGEST = 8192 - len("Range: ") - 2
TOO_SLOW = '{"error":"上传速度过慢，已中断接收。可以重新导入。","ok":false}'.encode()
# A dropped connect is retried after 1 s; nothing else makes a loopback connect slow.
CONNECT_BOUND = 0.9
# A loop stalled behind a slow client would hold an answer up to the 5 s head deadline.
ANSWER_BOUND = 4.0
# A refused upload is read for at most 4 MiB; with both sides' socket buffers
# a client gets far less than this sent, and never a whole declared body.
SENT_BOUND = 64 << 20


def fill(unit, length, prefix=""):
    return prefix + (unit * (length // len(unit) + 1))[:length - len(prefix)]


def slow_head(port):
    """The start of a request head that a slow client sends on with a byte at a time."""
    return b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % port


def timed_get(port, path):
    """(seconds to connect, seconds to the reply, status or None when the
    connection closed with no reply)."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        connected = time.monotonic()
        sock.sendall(request_bytes("GET", path, [("Host", "127.0.0.1:%d" % port)]))
        try:
            status = read_reply(sock).status
        except (ConnectionError, OSError):
            status = None
    return connected - started, time.monotonic() - connected, status


def figures(label, times):
    """Prints the median and the slowest of `times` (seconds) in ms."""
    if times:
        print("%s: %d, median %.1f ms, slowest %.1f ms" % (
            label, len(times), statistics.median(times) * 1000, max(times) * 1000),
            file=sys.stderr)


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
        connect, answer, status = timed_get(self.prog.port, SESSION)
        self.assertEqual(status, 200, label)
        self.assertLess(connect, CONNECT_BOUND, label)
        self.assertLess(answer, ANSWER_BOUND, label)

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

    def test_c_refused_upload_is_answered_from_its_head(self):
        # A wrong token at the body limit: 403 before the body, which is
        # never read through, and the page is served meanwhile.
        limit = int(os.environ["LK_REQUEST_BODY_LIMIT"])
        for label, token in (("wrong token", "0" * 48), ("no token", None)):
            with self.subTest(row=label):
                headers = [self.host, ("Origin", self.prog.origin),
                           ("Content-Type", "multipart/form-data; boundary=b"),
                           ("Content-Length", str(limit))]
                if token:
                    headers.insert(2, ("Authorization", "Bearer " + token))
                started = time.monotonic()
                with socket.create_connection(("127.0.0.1", self.prog.port), timeout=30) as sock:
                    sock.sendall(request_bytes("POST", IMPORT, headers))
                    sent = send_until_answered(sock, limit)
                    reply = read_reply(sock)
                    took = time.monotonic() - started
                    for path in ("/lumenkite-robot-import.html", SESSION):
                        _, answer, status = timed_get(self.prog.port, path)
                        self.assertEqual(status, 200, path)
                        self.assertLess(answer, ANSWER_BOUND, path)
                print("%s at the limit: %d after %.3f s, %d bytes sent" % (
                    label, reply.status, took, sent), file=sys.stderr)
                self.assertEqual(reply.status, 403)
                self.assertEqual(error_of(json.loads(reply.body, object_pairs_hook=list)), STALE)
                self.assertLess(sent, SENT_BOUND)
        self.assert_still_serving("after refused bodies at the limit")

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
                    connect, answer, status = timed_get(self.prog.port, path)
                    self.assertEqual(status, 200, path)
                    self.assertLess(connect, CONNECT_BOUND, (round_, path))
                    self.assertLess(answer, ANSWER_BOUND, (round_, path))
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
        connects, answers = [], []
        try:
            flood.wait_until_open()
            ended = time.monotonic() + 7  # past the head deadline, when the slow heads are closed
            while time.monotonic() < ended:
                for path in ("/lumenkite-robot-import.html", SESSION):
                    connect, answer, status = timed_get(self.prog.port, path)
                    self.assertEqual(status, 200, path)
                    connects.append(connect)
                    answers.append(answer)
                time.sleep(0.05)
        finally:
            flood.stop()
        figures("connect under the flood", connects)
        figures("answer under the flood", answers)
        # The slow ones were cut and came back: the program closed them.
        self.assertGreater(flood.reopened["head"], 0)
        self.assertGreater(flood.reopened["body"], 0)
        self.assertGreater(flood.reopened["idle"], 0)
        self.assertLess(max(connects), CONNECT_BOUND, "a connect was dropped")
        self.assertLess(max(answers), ANSWER_BOUND, "the loop stalled")

    def test_j_slow_heads_and_bodies_are_cut(self):
        body_head = upload_head(self.prog, 1 << 28, self.prog.token)
        # Each deadline, plus 2 s; a body cut for its rate is answered 408 and
        # read for 1 s more, so the client can read the reply.
        for label, first, limit, reply_start in (
                ("head", slow_head(self.prog.port), 5 + 2, b""),
                ("body", body_head, 2 + 1 + 2, b"HTTP/1.1 408 "),
                ("silent", b"", 1 + 2, b"")):
            with self.subTest(row=label):
                started = time.monotonic()
                received = b""
                with socket.create_connection(("127.0.0.1", self.prog.port), timeout=30) as sock:
                    sock.sendall(first)
                    closed = False
                    while not closed and time.monotonic() - started < 20:
                        try:
                            if first:
                                sock.sendall(b"a")
                            readable, _, _ = select.select([sock], [], [], 0.25)
                            data = sock.recv(65536) if readable else None
                            received += data or b""
                            closed = data == b""
                        except (BrokenPipeError, ConnectionResetError):
                            closed = True
                self.assertTrue(closed, label)
                self.assertLess(time.monotonic() - started, limit, label)
                self.assertTrue(received.startswith(reply_start), (label, received[:100]))
        self.assert_still_serving("after slow heads and bodies")

    def test_k_refused_uploads_hold_nothing(self):
        # Uploads without the right token, each reopened when the program
        # closes it: heads declaring 268,000,000 bytes that send none, and
        # bodies kept at just over the minimum rate. Every one is answered 403
        # from its head and never read through; a real import meanwhile goes
        # through as on a quiet program.
        model = [("model", "walk-flat.onnx", released("walk-flat.onnx"))]
        for label, count, pace in (("huge heads", 136, None), ("trickling", 8, 1.15 * (1 << 20))):
            with self.subTest(row=label):
                attack = RefusedUploads(self.prog, count, 268000000, pace)
                attack.start()
                try:
                    attack.wait_until_open()
                    time.sleep(1)
                    started = time.monotonic()
                    status, reply = self.prog.post(model)
                    took = time.monotonic() - started
                finally:
                    attack.stop()
                print("%s: import %d in %.2f s; %d refused (%s), most sent on one %d bytes" % (
                    label, status, took, attack.closed, sorted(attack.statuses), attack.most_sent),
                    file=sys.stderr)
                self.assertEqual(status, 200, reply)
                self.assertLess(took, 30, "an import waited behind refused uploads")
                self.assertGreater(attack.closed, 0)
                self.assertEqual(attack.statuses, {403})
                self.assertLess(attack.most_sent, SENT_BOUND)
        self.assert_still_serving("after refused uploads")

    def test_l_connect_flood(self):
        # Four processes connecting as fast as they can, each holding up to
        # 250 silent connections: the program closes those that sent nothing
        # for longest, never a request already sent. Page requests and an
        # import with the token go through meanwhile.
        model = [("model", "walk-flat.onnx", released("walk-flat.onnx"))]
        flooders = [subprocess.Popen([sys.executable, "-c", CONNECT_FLOOD, str(self.prog.port)])
                    for _ in range(4)]
        unread, connects, answers, result = 0, [], [], {}
        importer = threading.Thread(target=lambda: result.setdefault("import", self.prog.post(model)))
        try:
            time.sleep(1)
            importer.start()
            ended = time.monotonic() + 5
            while time.monotonic() < ended or importer.is_alive():
                for path in ("/lumenkite-robot-import.html", SESSION):
                    connect, answer, status = timed_get(self.prog.port, path)
                    if status is None:
                        unread += 1
                    else:
                        self.assertEqual(status, 200, path)
                        connects.append(connect)
                        answers.append(answer)
                if time.monotonic() > ended + 60:
                    break
        finally:
            for f in flooders:
                f.kill()
                f.wait()
            importer.join()
        total = unread + len(answers)
        print("connect flood: %d of %d page requests closed unread" % (unread, total),
              file=sys.stderr)
        figures("connect under the connect flood", connects)
        figures("answer under the connect flood", answers)
        self.assertEqual(result["import"][0], 200, result["import"])
        if lkprog.IS_WINDOWS:
            # Wine's own socket layer is slower than the flood; few may be lost.
            self.assertLessEqual(unread, total // 20)
        else:
            self.assertEqual(unread, 0)
        # The flood's last connects may still fill the listen backlog (a flood
        # does drop connects there); the program takes them and they close.
        time.sleep(2)
        self.assert_still_serving("after a connect flood")

    def test_m_slow_upload_is_told_so(self):
        # One model of 3 MiB at 512 KiB/s: cut by the minimum rate, and told so.
        ctype, body = multipart([("model", "slow.onnx", b"\0" * (3 << 20))], boundary="b")
        head = request_bytes("POST", IMPORT, [
            self.host, ("Origin", self.prog.origin), ("Authorization", "Bearer " + self.prog.token),
            ("Content-Type", ctype), ("Content-Length", str(len(body)))])
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.prog.port), timeout=30) as sock:
            sock.sendall(head)
            sent = send_until_answered(sock, len(body), body[:64 << 10], pace=512 << 10)
            reply = read_reply(sock)
        print("slow upload: %d after %.2f s, %d bytes sent" % (
            reply.status, time.monotonic() - started, sent), file=sys.stderr)
        self.assertEqual((reply.status, reply.body), (408, TOO_SLOW))
        self.assertLess(sent, len(body))
        self.assert_still_serving("after a slow upload")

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


# One flooding process: connects as fast as it can and holds up to 250
# connections, each silent; the oldest goes when a new one is made.
CONNECT_FLOOD = """
import collections, socket, sys
port = int(sys.argv[1])
held = collections.deque()
while True:
    try:
        held.append(socket.create_connection(("127.0.0.1", port), timeout=5))
    except OSError:
        pass
    if len(held) >= 250:
        held.popleft().close()
"""


class RefusedUploads(threading.Thread):
    """`count` uploads with a wrong token that declare `size` bytes, each
    reopened when the program closes it; with `pace` (bytes a second) each
    sends its body at that rate, else none of it. Counts the closes, the
    reply statuses and the most bytes one connection got sent."""

    def __init__(self, prog, count, size, pace):
        super().__init__(daemon=True)
        self.port, self.count, self.pace = prog.port, count, pace
        self.head = upload_head(prog, size, "0" * 48)
        self.block = b"\0" * (64 << 10)
        self.closed, self.most_sent, self.statuses = 0, 0, set()
        self.opened = threading.Event()
        self.stopping = threading.Event()

    def open(self, selector):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        sock.sendall(self.head)
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ,
                          {"sent": 0, "started": time.monotonic(), "reply": b""})

    def run(self):
        selector = selectors.DefaultSelector()
        for _ in range(self.count):
            self.open(selector)
        self.opened.set()
        while not self.stopping.is_set():
            now = time.monotonic()
            if self.pace:
                for key in list(selector.get_map().values()):
                    conn = key.data
                    due = int((now - conn["started"]) * self.pace) - conn["sent"]
                    if due > 0:
                        try:
                            conn["sent"] += key.fileobj.send(self.block[:min(due, len(self.block))])
                        except BlockingIOError:
                            pass
                        except OSError:
                            pass  # seen as closed below
            for key, _ in selector.select(timeout=0.02):
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                conn = key.data
                if data:
                    conn["reply"] += data
                    continue
                if conn["reply"].startswith(b"HTTP/1.1 "):
                    self.statuses.add(int(conn["reply"][9:12]))
                else:
                    self.statuses.add(None)
                self.most_sent = max(self.most_sent, conn["sent"])
                self.closed += 1
                selector.unregister(key.fileobj)
                key.fileobj.close()
                self.open(selector)
        for key in list(selector.get_map().values()):
            key.fileobj.close()
        selector.close()

    def wait_until_open(self):
        assert self.opened.wait(30), "the uploads did not open"

    def stop(self):
        self.stopping.set()
        self.join()


if __name__ == "__main__":
    unittest.main()
