"""Interrupted imports over robot-sim's shaped link: a signal to push or the
program, a SIGKILL, the page's cancel. However the import ends, no client is
left running, nothing of it stays in the temporary folder, and the robot holds
the set it had or the new set whole, never a mix.
"""
import hashlib
import json
import os
import shutil
import signal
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
from rawhttp import exchange, request_bytes  # noqa: E402
from robotlib import SETS, RobotSim, selection_text  # noqa: E402
from link_test import MIB, Program, eventually, processes_of  # noqa: E402
from push_e2e_test import none_naming, processes_naming, short_temp_dir  # noqa: E402

PUSH = os.environ["LK_PUSH"]
CANCELLED = "导入已取消。机器人保留取消前的模型集。"
NOTHING_TO_CANCEL = "没有正在发送的导入。"
STALE_SESSION = "本机会话失效，请刷新导入页。"
# About 12 s of sending at this rate: room to interrupt at several points.
RATE = 1 * MIB
MODELS, SIZE = 3, 4 * MIB


def clients_of(pid):
    p = subprocess.run(["pgrep", "-P", str(pid), "-x", "ssh"], stdout=subprocess.PIPE, text=True)
    return [int(x) for x in p.stdout.split()]


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def gone(pid):
    """Ended and reaped, or a zombie waiting for its new parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Interrupts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("robot-sim's own login needs root")
        cls.folders = [testmodels.TempDir(prefix)
                       for prefix in ("lk-int-robot-", "lk-int-pc-", "lk-int-files-")]
        cls.robot_dir, cls.pc_tmp, cls.files = [folder.__enter__() for folder in cls.folders]
        cls.robot = RobotSim(cls.robot_dir, shaped=True).__enter__()
        cls.user = cls.robot.target.split("@")[0]
        cls.env = dict(cls.robot.env, TMPDIR=cls.pc_tmp)
        cls.serial = 0

    @classmethod
    def tearDownClass(cls):
        cls.robot.__exit__(None, None, None)
        for folder in cls.folders:
            folder.__exit__(None, None, None)

    def setUp(self):
        self.robot.link(rate=RATE)

    def models(self):
        Interrupts.serial += 1
        return dict(testmodels.new_candidate("interrupt %d/%d" % (self.serial, i), SIZE)
                    for i in range(MODELS))

    def files_of(self, models):
        folder = tempfile.mkdtemp(dir=self.files)
        paths = []
        for name, data in models.items():
            paths.append(os.path.join(folder, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        return paths

    def workspaces(self):
        return sorted(e for e in os.listdir(self.pc_tmp) if e.startswith("lumenkite-import-"))

    def robot_sets(self):
        """{set id: {file: sha256}} of every set folder on the robot."""
        sets = os.path.join(self.robot.home, SETS)
        held = {}
        for entry in os.listdir(sets) if os.path.isdir(sets) else []:
            if entry.startswith("."):
                continue
            models = os.path.join(sets, entry, "models")
            held[entry] = {}
            for name in os.listdir(models):
                with open(os.path.join(models, name), "rb") as f:
                    held[entry][name] = hashlib.sha256(f.read()).hexdigest()
        return held

    def assert_old_or_new_whole(self, before, models):
        after = self.robot_sets()
        set_id = hashlib.sha256(selection_text(models)).hexdigest()
        new = after.pop(set_id, None)
        self.assertEqual(after, before, "an earlier set changed")
        if new is not None:
            self.assertEqual(new, {n: hashlib.sha256(b).hexdigest() for n, b in models.items()},
                             "a mixed set")
        return new is not None

    def assert_clean_end(self, clients):
        self.assertTrue(clients, "no client was seen running")
        for pid in clients:
            self.assertTrue(eventually(lambda: gone(pid), 10), "client %d still runs" % pid)
        self.assertEqual(self.workspaces(), [])
        self.assertTrue(eventually(lambda: not self.robot.relays()), self.robot.relays())
        self.assertTrue(eventually(lambda: not processes_of(self.user, "tar")))

    def start_push(self, models):
        return subprocess.Popen([PUSH, "--target", self.robot.target] + self.files_of(models),
                                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def wait_for_client(self, parent):
        found = []
        self.assertTrue(eventually(lambda: found.extend(clients_of(parent)) or found, 30),
                        "no client started")
        return found

    def test_stop_signals_to_push_cancel_and_exit_with_the_signals_code(self):
        for sig, after in ((signal.SIGINT, 1.0), (signal.SIGTERM, 4.0), (signal.SIGHUP, 8.0)):
            with self.subTest(signal=sig.name, after=after):
                before = self.robot_sets()
                models = self.models()
                push = self.start_push(models)
                clients = self.wait_for_client(push.pid)
                time.sleep(after)
                signalled = time.monotonic()
                push.send_signal(sig)
                out, err = push.communicate(timeout=60)
                print("%s after %.0f s: push ended %.2f s later" % (
                    sig.name, after, time.monotonic() - signalled), file=sys.stderr)
                self.assertEqual((push.returncode, out), (128 + sig, b""), err.decode())
                self.assertIn(CANCELLED, err.decode())
                self.assert_clean_end(clients)
                self.assertFalse(self.assert_old_or_new_whole(before, models),
                                 "staged although cancelled mid-transfer")

    def test_stop_signal_at_the_question_leaves_nothing_behind(self):
        # A link gone silent holds push at its question to the robot, its
        # client's log in a workspace: no transfer runs to cancel.
        self.robot.link(silent_after=4096)
        push = subprocess.Popen([PUSH, "--skip-present", "--target", self.robot.target]
                                + self.files_of(self.models()), env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        clients = self.wait_for_client(push.pid)
        self.assertTrue(eventually(lambda: len(self.workspaces()) >= 1, 30), self.workspaces())
        push.send_signal(signal.SIGINT)
        out, err = push.communicate(timeout=60)
        self.assertEqual((push.returncode, out), (128 + signal.SIGINT, b""), err.decode())
        for pid in clients:
            self.assertTrue(eventually(lambda: gone(pid), 10), "client %d outlived push" % pid)
        self.assertEqual(self.workspaces(), [])

    def test_stop_signal_ends_the_master_of_a_shared_login_with_push(self):
        # With room for the socket's path the question's client stays up as the
        # master the transfer goes through; a stop signal during either run
        # ends it, and its relay, before push ends, not at its idle bound.
        short = short_temp_dir()
        self.addCleanup(shutil.rmtree, short, ignore_errors=True)

        def master():
            return [pid for pid in processes_naming(short) if "[mux]" in cmdline(pid)]

        def transfer_client(parent):
            return [pid for pid in clients_of(parent) if "ControlMaster=no" in cmdline(pid)]
        for during in ("question", "transfer"):
            with self.subTest(during=during):
                if during == "question":
                    self.robot.link(silent_after=4096)  # after the login
                else:
                    self.robot.link(rate=RATE)
                before = self.robot_sets()
                models = self.models()
                push = subprocess.Popen([PUSH, "--skip-present", "--target", self.robot.target]
                                        + self.files_of(models), env=dict(self.env, TMPDIR=short),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                self.assertTrue(eventually(master, 30), "no master started")
                if during == "transfer":
                    self.assertTrue(eventually(lambda: transfer_client(push.pid), 30))
                    time.sleep(1)
                push.send_signal(signal.SIGTERM)
                out, err = push.communicate(timeout=60)
                self.assertEqual((push.returncode, out), (128 + signal.SIGTERM, b""), err.decode())
                self.assertIn(CANCELLED, err.decode())
                self.assertTrue(none_naming(short), processes_naming(short))
                self.assertEqual(os.listdir(short), [])
                self.assertTrue(eventually(lambda: not self.robot.relays()), self.robot.relays())
                self.assertTrue(eventually(lambda: not processes_of(self.user, "tar")))
                self.assertFalse(self.assert_old_or_new_whole(before, models))

    def test_sigkill_of_push_takes_its_client_along_and_the_next_start_sweeps(self):
        before = self.robot_sets()
        models = self.models()
        push = self.start_push(models)
        clients = self.wait_for_client(push.pid)
        time.sleep(2)
        # The transfer's workspace, and push's own for the SSH client's log.
        left = self.workspaces()
        self.assertIn(len(left), (1, 2), left)
        push.kill()
        push.communicate(timeout=60)
        for pid in clients:
            self.assertTrue(eventually(lambda: gone(pid), 10), "client %d outlived push" % pid)
        self.assertEqual(self.workspaces(), left, "a SIGKILL cleans up nothing itself")
        # The next start of either program sweeps it.
        for start in ("push", "program"):
            with self.subTest(start=start):
                for name in left:
                    os.makedirs(os.path.join(self.pc_tmp, name), exist_ok=True)
                    with open(os.path.join(self.pc_tmp, name, "upload.tar"), "wb") as f:
                        f.write(b"left by a killed run")
                if start == "push":
                    p = subprocess.run([PUSH, "--check-only", "--target", self.robot.target]
                                       + self.files_of(self.models()), env=self.env,
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                    self.assertEqual(p.returncode, 0, p.stderr.decode())
                else:
                    Program(self.robot.target, self.env).close()
                self.assertEqual(self.workspaces(), [])
        self.assertTrue(eventually(lambda: not self.robot.relays()), self.robot.relays())
        self.assertFalse(self.assert_old_or_new_whole(before, models))

    def test_side_by_side_each_leaves_the_others_workspace_alone(self):
        models = self.models()
        push = self.start_push(models)
        self.wait_for_client(push.pid)
        live = self.workspaces()
        self.assertIn(len(live), (1, 2), live)
        # Another push and the program start and sweep while this one sends.
        p = subprocess.run([PUSH, "--check-only", "--target", self.robot.target]
                           + self.files_of(self.models()), env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        Program(self.robot.target, self.env).close()
        self.assertEqual(self.workspaces(), live)
        out, err = push.communicate(timeout=120)
        self.assertEqual(push.returncode, 0, err.decode())
        self.assertEqual(json.loads(out)["set_id"],
                         hashlib.sha256(selection_text(models)).hexdigest())
        self.assertEqual(self.workspaces(), [])

    def cancel(self, prog, token=None):
        head = [prog.host, ("Origin", "http://127.0.0.1:%d" % prog.port),
                ("Authorization", "Bearer " + (token or prog.token)), ("Content-Length", "0")]
        reply = exchange(prog.port, request_bytes("POST", "/api/import-cancel", head), timeout=10)
        return reply.status, json.loads(reply.body)

    def test_cancel_route_at_several_points_of_a_transfer(self):
        prog = Program(self.robot.target, self.env)
        try:
            self.assertEqual(self.cancel(prog), (409, {"error": NOTHING_TO_CANCEL, "ok": False}))
            self.assertEqual(self.cancel(prog, "0" * 48),
                             (403, {"error": STALE_SESSION, "ok": False}))
            # As the client starts, early on, and near the end of the sending.
            for share in (0.0, 0.2, 0.9):
                with self.subTest(share=share):
                    before = self.robot_sets()
                    models = self.models()
                    result = {}
                    poster = threading.Thread(target=lambda: result.update(r=prog.post(models)))
                    poster.start()
                    try:
                        clients = self.wait_for_client(prog.server.proc.pid)

                        def far_enough():
                            s = prog.status()
                            return s["phase"] == "sending" and s["sent"] >= share * s["total"]
                        self.assertTrue(eventually(far_enough, 60))
                        cancelled = time.monotonic()
                        self.assertEqual(self.cancel(prog), (200, {"ok": True}))
                    finally:
                        poster.join(60)
                    print("cancel at %d%%: the import answered %.2f s later" % (
                        share * 100, time.monotonic() - cancelled), file=sys.stderr)
                    self.assertEqual(result["r"], (502, {"error": CANCELLED, "ok": False}))
                    last = prog.status()["last"]
                    self.assertEqual((last["ok"], last["failure"], last["error"]),
                                     (False, "cancelled", CANCELLED))
                    self.assert_clean_end(clients)
                    staged = self.assert_old_or_new_whole(before, models)
                    # Near the end the robot may have had it all before the cancel.
                    if share < 0.5:
                        self.assertFalse(staged, "staged although cancelled early")
            # The next import after a cancel goes through as ever.
            self.robot.link()
            before = self.robot_sets()
            models = self.models()
            code, reply = prog.post(models)
            self.assertEqual(code, 200, reply)
            self.assertTrue(self.assert_old_or_new_whole(before, models))
            self.assertEqual(self.cancel(prog), (409, {"error": NOTHING_TO_CANCEL, "ok": False}))
        finally:
            prog.close()

    def test_stop_signal_to_the_program_mid_transfer(self):
        before = self.robot_sets()
        prog = Program(self.robot.target, self.env)
        try:
            models = self.models()
            poster = threading.Thread(target=lambda: self.swallow(prog, models))
            poster.start()
            clients = self.wait_for_client(prog.server.proc.pid)
            time.sleep(2)
            signalled = time.monotonic()
            prog.server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(prog.server.proc.wait(60), 128 + signal.SIGTERM)
            print("SIGTERM: the program ended %.2f s later" % (time.monotonic() - signalled),
                  file=sys.stderr)
            poster.join(60)
            self.assert_clean_end(clients)
            self.assertFalse(self.assert_old_or_new_whole(before, models))
        finally:
            prog.close()

    @staticmethod
    def swallow(prog, models):
        try:
            prog.post(models)
        except Exception:
            pass  # the program ends under the request


if __name__ == "__main__":
    unittest.main()
