"""Field links: the real program and lumenkite-push through OpenSSH to
robot-sim's shaped link.

A capped link shows the transfer rising to the archive's size, on the status
route and in push's progress lines. A link that goes silent midway is given up
by the client's keep-alive and reported as a lost link, with nothing left
half-done on either side; a refused login is reported as such, and push says
so with its own exit code.
"""
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from rawhttp import exchange, multipart, request_bytes  # noqa: E402
from robotlib import SETS, RobotSim, selection_text  # noqa: E402

PUSH = os.environ["LK_PUSH"]
SSH_FAILED = "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。"
PROGRESS = re.compile(r"已发送 ([0-9]+\.[0-9]) / ([0-9]+\.[0-9]) MiB")
MIB = 1 << 20
PUSH_LOGIN_FAILED = 4
# push's own words for it: a command line has no window to point at.
PUSH_LOGIN = "SSH 未能登录机器人，没有发送任何内容。"
# The client's keep-alive (ServerAliveInterval=15, ServerAliveCountMax=2)
# gives up a silent link after about 45 s; the program's own inactivity
# limit is 300 s, so an end well inside that is the client's.
KEEPALIVE_GIVES_UP = (30, 150)


def archive_size(models):
    """Bytes of the upload archive: a header block and the padded content per
    member, then two zero blocks. The staging script is the release's copy."""
    def member(size):
        return 512 + -(-size // 512) * 512
    with open(os.path.join(lkprog.RELEASE_DIR, "site", "lumenkite-models",
                           "stage-lumenkite-models.sh"), "rb") as f:
        script = len(f.read())
    return (member(len(selection_text(models))) + member(script)
            + sum(member(len(data)) for data in models.values()) + 1024)


def mib(size):
    return "%.1f" % (size / MIB)


def processes_of(user, name):
    p = subprocess.run(["pgrep", "-u", user, "-x", name], stdout=subprocess.PIPE, text=True)
    return p.stdout.split()


def eventually(condition, seconds=15):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


class Program:
    """The program serving one target, with its session token."""

    def __init__(self, target, env):
        self.server = lkprog.Server(target=target, env=env)
        self.port = self.server.port
        self.host = ("Host", "127.0.0.1:%d" % self.port)
        session = exchange(self.port, request_bytes("GET", "/api/import-session", [self.host]))
        self.token = json.loads(session.body)["token"]

    def close(self):
        self.server.close()

    def post(self, models):
        content_type, body = multipart([("model", n, b) for n, b in models.items()])
        head = [self.host, ("Origin", "http://127.0.0.1:%d" % self.port),
                ("Authorization", "Bearer " + self.token),
                ("Content-Type", content_type), ("Content-Length", str(len(body)))]
        reply = exchange(self.port, request_bytes("POST", "/api/import-models", head, body),
                         timeout=400)
        return reply.status, json.loads(reply.body)

    def status(self):
        head = [self.host, ("Authorization", "Bearer " + self.token)]
        reply = exchange(self.port, request_bytes("GET", "/api/import-status", head), timeout=10)
        assert reply.status == 200, reply
        return json.loads(reply.body)

    def post_watched(self, models, every=0.1):
        """Posts the models while polling the status route.

        Returns ((status, reply), elapsed seconds, [(seconds, snapshot)])."""
        result = {}
        start = time.monotonic()

        def post():
            try:
                result["reply"] = self.post(models)
            finally:
                result["elapsed"] = time.monotonic() - start
        thread = threading.Thread(target=post)
        thread.start()
        samples = []
        try:
            while thread.is_alive():
                samples.append((time.monotonic() - start, self.status()))
                thread.join(every)
        finally:
            thread.join()
        return result["reply"], result["elapsed"], samples


class FieldLinks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("robot-sim's own login needs root")
        cls.folders = [testmodels.TempDir(prefix)
                       for prefix in ("lk-link-robot-", "lk-link-pc-", "lk-link-files-")]
        cls.robot_dir, cls.pc_tmp, cls.files = [folder.__enter__() for folder in cls.folders]
        cls.robot = RobotSim(cls.robot_dir, shaped=True).__enter__()
        cls.user = cls.robot.target.split("@")[0]
        cls.env = dict(cls.robot.env, TMPDIR=cls.pc_tmp)
        cls.prog = Program(cls.robot.target, cls.env)
        cls.serial = 0

    @classmethod
    def tearDownClass(cls):
        cls.prog.close()
        cls.robot.__exit__(None, None, None)
        for folder in cls.folders:
            folder.__exit__(None, None, None)

    def models(self, count, size):
        """New candidates, so every import stages a set of its own."""
        FieldLinks.serial += 1
        return dict(testmodels.new_candidate("link %d/%d" % (self.serial, i), size)
                    for i in range(count))

    def assert_no_workspace(self):
        self.assertEqual([e for e in os.listdir(self.pc_tmp) if e.startswith("lumenkite-import-")],
                         [])

    def assert_receipt(self, receipt, models):
        self.assertEqual(receipt["set_id"], hashlib.sha256(selection_text(models)).hexdigest())
        self.assertEqual({m["file"]: m["sha256"] for m in receipt["models"]},
                         {n: hashlib.sha256(b).hexdigest() for n, b in models.items()})

    def assert_finished_now(self, last):
        finished = datetime.datetime.strptime(last["finished"], "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc)
        now = datetime.datetime.now(datetime.timezone.utc)
        self.assertLess(abs((now - finished).total_seconds()), 120, last["finished"])

    def test_capped_link_shows_the_status_rising_to_the_archive_size(self):
        self.robot.link(rate=3 * MIB)
        models = self.models(3, 4 * MIB)
        total = archive_size(models)
        (code, reply), _, samples = self.prog.post_watched(models)
        self.assertEqual(code, 200, reply)
        self.assert_receipt(reply["receipt"], models)

        # The total is known once the archive is written, before the client starts.
        moving = [s for _, s in samples if s["phase"] in ("sending", "verifying") and s["total"]]
        self.assertEqual({s["total"] for s in moving}, {total})
        sent = [s["sent"] for s in moving]
        self.assertEqual(sent, sorted(sent), "sent went back")
        between = sorted({n for n in sent if 0 < n < total})
        self.assertGreaterEqual(len(between), 3, "too few steps on the way: %s" % between)
        self.assertEqual(max(sent), total)

        status = self.prog.status()
        self.assertEqual(status["phase"], "idle")
        last = status["last"]
        self.assertEqual((last["ok"], last["target"], last["receipt"]),
                         (True, self.robot.target, reply["receipt"]))
        self.assert_finished_now(last)
        self.assert_no_workspace()

    def test_push_over_a_capped_link_shows_rising_progress_lines(self):
        # About 11 s at 2 MiB/s: a line when bytes first move, then every 5 s.
        self.robot.link(rate=2 * MIB)
        models = self.models(6, 4 * MIB)
        folder = tempfile.mkdtemp(dir=self.files)
        paths = []
        for name, data in models.items():
            paths.append(os.path.join(folder, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        p = subprocess.run([PUSH, "--target", self.robot.target] + paths, env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 0, err)
        self.assert_receipt(json.loads(p.stdout), models)
        lines = [PROGRESS.search(line) for line in err.splitlines()]
        progress = [(m.group(1), m.group(2)) for m in lines if m]
        self.assertGreaterEqual(len(progress), 3, err)
        self.assertEqual({t for _, t in progress}, {mib(archive_size(models))}, err)
        sent = [float(s) for s, _ in progress]
        self.assertEqual(sent, sorted(set(sent)), "not rising: %s" % err)
        self.assertEqual(progress[-1][0], progress[-1][1], err)
        self.assert_no_workspace()

    def test_link_gone_silent_midway_is_a_lost_link_and_leaves_nothing_half_done(self):
        # The first 3 MiB of 16 go through, then nothing either way.
        self.robot.link(silent_after=3 * MIB)
        models = self.models(4, 4 * MIB)
        set_id = hashlib.sha256(selection_text(models)).hexdigest()
        (code, reply), elapsed, samples = self.prog.post_watched(models, every=0.5)
        self.assertEqual((code, reply), (502, {"error": SSH_FAILED, "ok": False}))
        self.assertGreater(elapsed, KEEPALIVE_GIVES_UP[0])
        self.assertLess(elapsed, KEEPALIVE_GIVES_UP[1])

        # While the link was silent the route kept answering: part sent, stuck.
        stuck = [s for t, s in samples if 10 < t < KEEPALIVE_GIVES_UP[0]]
        self.assertTrue(stuck)
        for s in stuck:
            self.assertEqual(s["phase"], "sending", s)
            self.assertLess(0, s["sent"])
            self.assertLess(s["sent"], s["total"])
        self.assertEqual(len({s["sent"] for s in stuck}), 1, "bytes moved on a silent link")

        last = self.prog.status()["last"]
        self.assertEqual((last["ok"], last["failure"], last["error"], last["target"]),
                         (False, "link", SSH_FAILED, self.robot.target))
        self.assert_finished_now(last)
        self.assert_no_workspace()
        # The relay ended with its client, and with it the robot's unpacking.
        self.assertTrue(eventually(lambda: not self.robot.relays()), self.robot.relays())
        self.assertTrue(eventually(lambda: not processes_of(self.user, "tar")))
        sets = os.path.join(self.robot.home, SETS)
        for entry in os.listdir(sets) if os.path.isdir(sets) else []:
            self.assertNotEqual(entry, set_id, "the set looks complete")
            if not entry.startswith("."):
                held = set(os.listdir(os.path.join(sets, entry, "models")))
                self.assertNotEqual(held, set(models), entry)

        # The same selection again over a good link: staged in full.
        self.robot.link()
        code, reply = self.prog.post(models)
        self.assertEqual(code, 200, reply)
        self.assert_receipt(reply["receipt"], models)
        staged = os.path.join(sets, set_id, "models")
        for name, data in models.items():
            with open(os.path.join(staged, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertTrue(self.prog.status()["last"]["ok"])

    def test_refused_login_is_told_apart_and_push_exits_with_its_own_code(self):
        self.robot.link()
        target = "nobody@robot-sim"  # a user the robot's server does not let in
        models = self.models(1, 64 * 1024)
        prog = Program(target, self.env)
        try:
            code, reply = prog.post(models)
            self.assertEqual((code, reply), (502, {"error": SSH_FAILED, "ok": False}))
            last = prog.status()["last"]
            self.assertEqual((last["ok"], last["failure"], last["error"], last["target"]),
                             (False, "login", SSH_FAILED, target))
        finally:
            prog.close()
        path = os.path.join(tempfile.mkdtemp(dir=self.files), "policy.onnx")
        with open(path, "wb") as f:
            f.write(next(iter(models.values())))
        p = subprocess.run([PUSH, "--target", target, path], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        err = p.stderr.decode()
        self.assertEqual((p.returncode, p.stdout), (PUSH_LOGIN_FAILED, b""), err)
        self.assertIn(PUSH_LOGIN, err)
        self.assertIsNone(PROGRESS.search(err), "nothing was sent: " + err)
        self.assert_no_workspace()
        self.assertTrue(eventually(lambda: not self.robot.relays()), self.robot.relays())


if __name__ == "__main__":
    unittest.main()
