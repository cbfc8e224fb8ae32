"""Faults on the robot road, through the real program and OpenSSH to robot-sim.

Each row breaks the road in one place. The import must fail with the SSH
message (502), leave no workspace on the PC and no set on the robot that looks
complete but is not; once the fault is mended, the next import succeeds.
"""
import json
import os
import pwd
import signal
import subprocess
import sys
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
from robotlib import SETS, RobotSim  # noqa: E402

SSH_FAILED = "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。"
MIB = 1 << 20


def processes_of(user, name=None):
    p = subprocess.run(["pgrep", "-u", user] + (["-x", name] if name else []),
                       stdout=subprocess.PIPE, text=True)
    return [int(x) for x in p.stdout.split()]


class RobotFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("robot-sim's own login needs root")
        cls.folders = [testmodels.TempDir("lk-faults-robot-"), testmodels.TempDir("lk-faults-pc-")]
        cls.robot_dir, cls.pc_tmp = [folder.__enter__() for folder in cls.folders]
        cls.robot = RobotSim(cls.robot_dir).__enter__()
        cls.user = cls.robot.target.split("@")[0]
        env = dict(cls.robot.env, TMPDIR=cls.pc_tmp)
        cls.prog = lkprog.Server(target=cls.robot.target, env=env)
        host = ("Host", "127.0.0.1:%d" % cls.prog.port)
        session = exchange(cls.prog.port, request_bytes("GET", "/api/import-session", [host]))
        cls.head = [host, ("Origin", "http://127.0.0.1:%d" % cls.prog.port),
                    ("Authorization", "Bearer " + json.loads(session.body)["token"])]
        cls.serial = 0

    @classmethod
    def tearDownClass(cls):
        cls.prog.close()
        cls.robot.__exit__(None, None, None)
        for folder in cls.folders:
            folder.__exit__(None, None, None)

    def models(self, count=1, size=64 * 1024):
        """A selection of new candidates, so every import stages a set of its own."""
        RobotFaults.serial += 1
        return dict(testmodels.new_candidate("faults %d/%d" % (self.serial, i), size)
                    for i in range(count))

    def post(self, models):
        content_type, body = multipart([("model", n, b) for n, b in models.items()])
        head = self.head + [("Content-Type", content_type), ("Content-Length", str(len(body)))]
        reply = exchange(self.prog.port, request_bytes("POST", "/api/import-models", head, body),
                         timeout=120)
        return reply.status, json.loads(reply.body)

    def sets(self):
        return os.path.join(self.robot.home, SETS)

    def make_sets(self):
        """The sets folder as the robot user's own, with every folder above it."""
        uid = pwd.getpwnam(self.user).pw_uid
        folder = self.robot.home
        for part in SETS.split(os.sep):
            folder = os.path.join(folder, part)
            if not os.path.isdir(folder):
                os.mkdir(folder, 0o700)
                os.chown(folder, uid, -1)

    def assert_nothing_half_staged(self, models):
        """Every set under its id holds exactly its selection, byte for byte."""
        if not os.path.isdir(self.sets()):
            return
        for entry in os.listdir(self.sets()):
            if entry.startswith("."):
                continue  # a hidden folder is no set
            folder = os.path.join(self.sets(), entry, "models")
            names = sorted(os.listdir(folder))
            if set(names) == set(models):
                for name in names:
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), models[name], name)

    def assert_fails_then_recovers(self, label, break_road, mend_road, models):
        broken = break_road()
        try:
            status, body = self.post(models)
        finally:
            if broken is not None:
                broken.join(30)
            mend_road()
        self.assertEqual((status, body.get("error")), (502, SSH_FAILED), label)
        self.assertEqual(os.listdir(self.pc_tmp), [], label + ": workspace left")
        self.assert_nothing_half_staged(models)
        retry = self.models()
        status, body = self.post(retry)
        self.assertEqual(status, 200, label + ": the next import")
        self.assertEqual(sorted(m["file"] for m in body["receipt"]["models"]), sorted(retry))

    def sshd_pid(self):
        with open(os.path.join(self.robot_dir, "sshd.pid")) as f:
            return int(f.read())

    def start_sshd(self):
        subprocess.run(["/usr/sbin/sshd", "-f", os.path.join(self.robot_dir, "sshd_config"),
                        "-E", os.path.join(self.robot_dir, "sshd.log")], check=True)

    def when_transferring(self, act):
        """Runs `act` once the robot unpacks an upload: its tar is running."""
        def watch():
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if processes_of(self.user, "tar"):
                    act()
                    return
                time.sleep(0.005)
        t = threading.Thread(target=watch)
        t.start()
        return t

    def test_server_stopped_before_the_transfer(self):
        def stop():
            os.kill(self.sshd_pid(), signal.SIGTERM)
            time.sleep(0.2)
        self.assert_fails_then_recovers("server stopped", stop, self.start_sshd, self.models())

    def test_robot_side_dies_during_the_transfer(self):
        def kill_sessions():
            for pid in processes_of(self.user):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.assert_fails_then_recovers(
            "robot side killed", lambda: self.when_transferring(kill_sessions), lambda: None,
            self.models(count=16, size=8 * MIB))

    def test_client_killed_during_the_transfer(self):
        def kill_client():
            p = subprocess.run(["pgrep", "-P", str(self.prog.proc.pid)], stdout=subprocess.PIPE,
                               text=True)
            for pid in p.stdout.split():
                os.kill(int(pid), signal.SIGKILL)
        self.assert_fails_then_recovers(
            "client killed", lambda: self.when_transferring(kill_client), lambda: None,
            self.models(count=16, size=8 * MIB))

    def test_staging_folder_read_only(self):
        self.make_sets()
        uid = pwd.getpwnam(self.user).pw_uid

        def lock():
            os.chown(self.sets(), 0, 0)
            os.chmod(self.sets(), 0o755)

        def unlock():
            os.chown(self.sets(), uid, -1)
            os.chmod(self.sets(), 0o700)
        self.assert_fails_then_recovers("read-only sets", lock, unlock, self.models())

    def test_staging_folder_open_to_others(self):
        # Another robot account could plant or change a set there.
        self.make_sets()
        self.assert_fails_then_recovers("sets open to others",
                                        lambda: os.chmod(self.sets(), 0o1777),
                                        lambda: os.chmod(self.sets(), 0o700), self.models())

    def test_staging_folder_full(self):
        self.make_sets()
        full = os.path.join(os.path.dirname(self.sets()), "sets-full")
        # A tiny file system in place of the sets folder.
        os.rename(self.sets(), full)
        os.makedirs(self.sets())
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.sets()],
                                 stderr=subprocess.DEVNULL).returncode == 0
        if not mounted:
            os.rmdir(self.sets())
            os.rename(full, self.sets())
            self.skipTest("no tmpfs mount here")
        uid = pwd.getpwnam(self.user).pw_uid
        os.chown(self.sets(), uid, -1)
        os.chmod(self.sets(), 0o700)

        def unmount():
            subprocess.run(["umount", self.sets()], check=True)
            os.rmdir(self.sets())
            os.rename(full, self.sets())
        self.assert_fails_then_recovers("full sets", lambda: None, unmount,
                                        self.models(count=2, size=512 * 1024))


if __name__ == "__main__":
    unittest.main()
