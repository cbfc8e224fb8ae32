"""POST /api/import-models against the real program, with the stand-in SSH client.

Natively the stand-in is `ssh` on PATH; the Windows program finds it where the
system's client lives, in a wine prefix of its own. The stand-in answers like
a robot from the archive it is given (see testing/ssh_fake_client.cpp).
"""
import contextlib
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from rawhttp import exchange, multipart, request_bytes  # noqa: E402

MODELS = testmodels.MODELS
TARGET = "pi@robot.local"
STALE = "本机会话失效，请刷新导入页。"
RUNNING = "上一次导入尚未完成。"
COUNT = "每次请选择 1 至 16 个模型。"
FIELD = "重复或无效的模型字段。"
SIZE = "模型为空或超过 16 MiB。"
CATALOG = "已知模型的 SHA-256 与目录不符。"
IDENTITY = "模型文件名和内容身份不匹配。"
SSH_FAILED = "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。"
DIGEST = "机器人回执中的摘要不匹配。"
PROGRESS = "正在通过 SSH 发送 %d 个模型到 " + TARGET + "，请在此窗口完成主机确认或登录。"


released = testmodels.released_model
candidate_name = testmodels.candidate_name
new_candidate = testmodels.new_candidate
tar_names = testmodels.tar_names


class Program:
    """The program with the stand-in client; collects its console output."""

    def __init__(self, root):
        self.client = lkprog.StandInClient(root, os.environ.get("LK_IMPORT_WINEPREFIX", ""))
        self.record, self.tmp = self.client.record, self.client.tmp
        self.mode, self.runs, self.recorded = self.client.mode, self.client.runs, self.client.recorded
        self.server = lkprog.Server(target=TARGET, env=self.client.env)
        self.port = self.server.port
        self.origin = "http://127.0.0.1:%d" % self.port
        session = exchange(self.port, request_bytes("GET", "/api/import-session",
                                                    [("Host", "127.0.0.1:%d" % self.port)]))
        self.token = json.loads(session.body)["token"]
        self.lines = []
        self.reader = threading.Thread(target=self._read_console, daemon=True)
        self.reader.start()

    def _read_console(self):
        for line in self.server.proc.stdout:
            self.lines.append(line.rstrip(b"\r\n").decode())

    def close(self):
        self.server.close()

    def post(self, parts=None, headers=None, content_type=None, body=None):
        if parts is not None:
            content_type, body = multipart(parts)
        if headers is None:
            headers = [("Origin", self.origin), ("Authorization", "Bearer " + self.token)]
        head = [("Host", "127.0.0.1:%d" % self.port)] + headers
        head += [("Content-Type", content_type), ("Content-Length", str(len(body)))]
        reply = exchange(self.port, request_bytes("POST", "/api/import-models", head, body),
                         timeout=120)
        self.last_body = reply.body
        return reply.status, json.loads(reply.body, object_pairs_hook=list) if reply.body else None


    @contextlib.contextmanager
    def held_import(self, parts):
        """An import held in its transfer for the block: the stand-in has read the
        archive and waits. Yields a dict that holds "reply" once the import ends."""
        go = os.path.join(self.record, "go")
        self.mode("robot-wait")
        result = {}
        runs = self.runs()
        thread = threading.Thread(target=lambda: result.setdefault("reply", self.post(parts)))
        thread.start()
        try:
            deadline = time.monotonic() + 30
            while self.runs() == runs and time.monotonic() < deadline:
                time.sleep(0.02)
            if self.runs() != runs + 1:
                raise AssertionError("the held import never reached the client")
            yield result
        finally:
            open(go, "w").close()
            thread.join(60)
            self.mode("robot")
            os.remove(go)

    def status(self, token=None):
        token = self.token if token is None else token
        head = [("Host", "127.0.0.1:%d" % self.port), ("Authorization", "Bearer " + token)]
        reply = exchange(self.port, request_bytes("GET", "/api/import-status", head), timeout=10)
        return reply.status, json.loads(reply.body)


def error_of(reply_body):
    return dict(reply_body)["error"]


class ImportEndpoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = testmodels.TempDir()
        root = cls.tmp.__enter__()
        cls.prog = Program(root)
        cls.prog.mode("robot")

    @classmethod
    def tearDownClass(cls):
        cls.prog.close()
        cls.tmp.__exit__(None, None, None)

    def settle_console(self):
        time.sleep(0.2)
        return list(self.prog.lines)

    def assert_refused(self, label, reply, status, message):
        code, body = reply
        self.assertEqual(code, status, label)
        self.assertEqual([k for k, _ in body], ["error", "ok"], label)
        self.assertEqual(error_of(body), message, label)

    def test_a_refusals_before_the_transfer(self):
        p = self.prog
        walk = released("walk-flat.onnx")
        good = [("model", "walk-flat.onnx", walk)]
        other_run = Program(os.path.join(self.tmp.path, "other-run"))
        earlier_token = other_run.token
        other_run.close()
        auth = lambda value: [("Origin", p.origin), ("Authorization", value)]  # noqa: E731
        bad_structure = b"hello"
        big = b"\0" * (int(os.environ["LK_MAX_MODEL_BYTES"]) + 1)
        rows = [
            ("no Origin", dict(parts=good, headers=[("Authorization", "Bearer " + p.token)]),
             403, STALE),
            ("bearer in lower case", dict(parts=good, headers=auth("bearer " + p.token)), 403, STALE),
            # Trailing white space is no part of a header value in HTTP; the
            # exact comparison itself is tested beside the handler.
            ("token followed by more", dict(parts=good, headers=auth("Bearer " + p.token + " x")),
             403, STALE),
            ("token of an earlier run", dict(parts=good, headers=auth("Bearer " + earlier_token)),
             403, STALE),
            ("a plain field", dict(parts=good + [("target", None, TARGET.encode())]), 400, COUNT),
            ("an empty file input", dict(parts=[("model", "", b"")]), 400, COUNT),
            ("no file", dict(content_type="multipart/form-data; boundary=x", body=b"--x--\r\n"),
             400, COUNT),
            # The first file would be refused for its size if any file were looked at.
            ("17 files", dict(parts=[("model", "e%02d.onnx" % i, b"") for i in range(17)]),
             400, COUNT),
            ("not multipart", dict(content_type="application/json", body=b'{"model":"x"}'),
             400, COUNT),
            ("a wrong field name", dict(parts=[("file", "walk-flat.onnx", walk)]), 400, FIELD),
            ("a repeated file name", dict(parts=good + good), 400, FIELD),
            ("an empty model", dict(parts=[("model", "walk-flat.onnx", b"")]), 400, SIZE),
            ("a model over 16 MiB", dict(parts=[("model", candidate_name(big), big)]), 400, SIZE),
            ("a released name, other content",
             dict(parts=[("model", "walk-flat.onnx", walk + b"\0")]), 400, CATALOG),
            ("a released name in another case", dict(parts=[("model", "Walk-Flat.onnx", walk)]),
             400, IDENTITY),
            ("a candidate name in upper case",
             dict(parts=[("model", candidate_name(walk).upper().replace(".ONNX", ".onnx"), walk)]),
             400, IDENTITY),
            ("a candidate that is no model",
             dict(parts=[("model", candidate_name(bad_structure), bad_structure)]),
             400, "Unsupported ONNX protobuf wire type"),
            # Judged in upload order: B's reason, not A's.
            ("judged B, A", dict(parts=[("model", "walk-flat.onnx", b""),
                                        ("model", "idle-sway.onnx", b"x")]), 400, SIZE),
        ]
        for label, kwargs, status, message in rows:
            self.assert_refused(label, p.post(**kwargs), status, message)
        self.assertEqual(self.settle_console(), [], "a refused import printed a line")
        self.assertEqual(p.runs(), 0, "a refused import started the client")

    def test_b_success_in_name_order_with_the_receipt(self):
        p = self.prog
        before = len(p.lines)
        b, a = released("walk-flat.onnx"), released("idle-sway.onnx")
        code, body = p.post([("model", "walk-flat.onnx", b), ("model", "idle-sway.onnx", a)])
        self.assertEqual(code, 200, body)
        self.assertEqual([k for k, _ in body], ["ok", "receipt", "target"])
        reply = dict(body)
        self.assertIs(reply["ok"], True)
        self.assertEqual(reply["target"], TARGET)
        self.assertEqual(json.loads(p.last_body)["receipt"], json.loads(p.recorded("receipt.json")))
        names = tar_names(p.recorded("stdin.bin"))
        self.assertEqual(names, ["selection.txt", "stage-lumenkite-models.sh",
                                 "models/idle-sway.onnx", "models/walk-flat.onnx"])
        self.assertEqual(self.settle_console()[before:], [PROGRESS % 2])
        if not lkprog.IS_WINDOWS:
            self.assertEqual(os.listdir(p.tmp), [])

    def test_b_sixteen_models(self):
        p = self.prog
        names = sorted(n for n in os.listdir(MODELS) if n.endswith(".onnx"))
        parts = [("model", n, released(n)) for n in names]
        parts += [("model",) + new_candidate("policy %d" % i) for i in range(16 - len(parts))]
        before = len(p.lines)
        code, body = p.post(parts)
        self.assertEqual(code, 200, body)
        self.assertEqual(len(json.loads(p.last_body)["receipt"]["models"]), 16)
        self.assertEqual(self.settle_console()[before:], [PROGRESS % 16])

    def test_c_transfer_failures(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        p = self.prog
        model = released("trot-fast.onnx")
        for mode, message in [("exit:255", SSH_FAILED), ("robot-bad", DIGEST)]:
            p.mode(mode)
            try:
                self.assert_refused(mode, p.post([("model", "trot-fast.onnx", model)]), 502, message)
            finally:
                p.mode("robot")
            self.assertEqual(os.listdir(p.tmp), [], mode)
        # The gate was released: the next import goes through.
        self.assertEqual(p.post([("model", "trot-fast.onnx", model)])[0], 200)

    def test_d_second_import_while_the_first_transfers(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        p = self.prog
        model = [("model", "sit-down.onnx", released("sit-down.onnx"))]
        with p.held_import(model) as first:
            started = time.monotonic()
            self.assert_refused("second", p.post(model), 409, RUNNING)
            self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(first["reply"][0], 200)
        self.assertEqual(p.post(model)[0], 200)

    def test_e_status_answers_during_an_import_and_keeps_its_outcome(self):
        p = self.prog
        self.assertEqual(p.status("0" * 48), (403, {"error": STALE, "ok": False}))
        model = [("model", "sit-down.onnx", released("sit-down.onnx"))]
        with p.held_import(model) as first:
            # The stand-in has read its whole input and waits: the gate is held.
            deadline = time.monotonic() + 10
            while True:
                started = time.monotonic()
                code, status = p.status()
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(code, 200)
                if status["sent"] == status["total"] or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(status["phase"], "sending")
            self.assertGreater(status["total"], len(released("sit-down.onnx")))
            self.assertEqual(status["sent"], status["total"])
            self.assertGreater(status["elapsed_ms"], 0)
        code, reply = first["reply"]
        self.assertEqual(code, 200)
        code, status = p.status()
        self.assertEqual((status["phase"], status["sent"], status["total"]), ("idle", 0, 0))
        last = status["last"]
        self.assertEqual(last["receipt"], json.loads(p.last_body)["receipt"])
        self.assertEqual((last["ok"], last["target"]), (True, TARGET))
        self.assertRegex(last["finished"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

        p.mode("exit:255")
        try:
            self.assertEqual(p.post(model)[0], 502)
        finally:
            p.mode("robot")
        last = p.status()[1]["last"]
        self.assertEqual((last["ok"], last["error"], last["failure"]), (False, SSH_FAILED, "link"))


if __name__ == "__main__":
    unittest.main()
