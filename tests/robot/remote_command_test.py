"""The program's remote command against robot-sim, a real OpenSSH server on 127.0.0.1."""
import os
import pwd
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import testmodels  # noqa: E402
from robotlib import (REMOTE_COMMAND, SETS, RobotSim, check_receipt, sample_models,  # noqa: E402
                      selection_text, upload_archive)


def snapshot(folder):
    """Name to (inode, bytes) of the files under folder."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = (os.lstat(path).st_ino, f.read())
    return found


def leftovers(uid):
    """Entries in the robot's temporary folder that belong to its user."""
    found = []
    for e in os.listdir("/tmp"):
        try:
            if os.lstat(os.path.join("/tmp", e)).st_uid == uid:
                found.append(e)
        except FileNotFoundError:  # another test's folder, removed meanwhile
            pass
    return found


class RemoteCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = testmodels.TempDir("lk-robot-")
        cls.robot = RobotSim(cls.tmp.__enter__()).__enter__()
        cls.uid = pwd.getpwnam(cls.robot.target.split("@")[0]).pw_uid

    @classmethod
    def tearDownClass(cls):
        cls.robot.__exit__(None, None, None)
        cls.tmp.__exit__(None, None, None)

    def test_staged_through_ssh(self):
        models = sample_models(3, size=300000)
        p = self.robot.ssh(REMOTE_COMMAND, upload_archive(models))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, b"")
        check_receipt(self, p.stdout, models, self.robot.home)
        for root, dirs, files in os.walk(os.path.join(self.robot.home, ".local")):
            for name in dirs + files:
                st = os.lstat(os.path.join(root, name))
                self.assertEqual(st.st_uid, self.uid, name)
                self.assertEqual(st.st_mode & 0o077, 0, name)  # umask 077 on the robot
        self.assertEqual(leftovers(self.uid), [])
        again = self.robot.ssh(REMOTE_COMMAND, upload_archive(models))
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout, p.stdout.replace(b'"previous":"new"', b'"previous":"same"'))

    def test_refusal_reaches_the_client(self):
        models = sample_models(1)
        cases = [
            ("hostile name", upload_archive(models, selection=b"policy-00.onnx\n../x.onnx\n")),
            ("script fails", upload_archive(models, script=b"echo broken >&2; exit 3\n")),
            ("not an archive", b"garbage" * 100),
        ]
        for what, archive in cases:
            with self.subTest(what):
                p = self.robot.ssh(REMOTE_COMMAND, archive)
                self.assertNotEqual(p.returncode, 0)
                self.assertNotEqual(p.stderr, b"")
                self.assertEqual(p.stdout, b"")
                self.assertEqual(leftovers(self.uid), [])

    def test_linked_archives_are_refused(self):
        # A folder of the robot user's own, with files under the selected names.
        models = sample_models(2)
        own = os.path.join(self.robot.home, "policies")
        os.makedirs(own, exist_ok=True)
        for name in models:
            with open(os.path.join(own, name), "wb") as f:
                f.write(b"the robot's own " + name.encode())
        for path in (own, *(os.path.join(own, n) for n in models)):
            os.chown(path, self.uid, self.uid)
        selection = selection_text(models)
        cases = [
            # (what, archive, the script's refusal, or None where tar refuses it)
            ("models is a symlink to a folder",
             upload_archive({}, selection=selection, links=[("models", "symlink", own)]),
             "models 是符号链接"),
            ("two models are one file",
             upload_archive({"policy-00.onnx": models["policy-00.onnx"]}, selection=selection,
                            links=[("models/policy-01.onnx", "hardlink", "models/policy-00.onnx")]),
             "models/policy-00.onnx 是硬链接"),
            # GNU tar on this robot takes the leading "/" off and finds nothing
            # to link to; BusyBox tar makes the link (the script test has it).
            ("a hard link to an absolute path",
             upload_archive({"policy-00.onnx": models["policy-00.onnx"]}, selection=selection,
                            links=[("models/policy-01.onnx", "hardlink",
                                    os.path.join(own, "policy-01.onnx"))]),
             None),
        ]
        sets = os.path.join(self.robot.home, SETS)
        for what, archive, refusal in cases:
            with self.subTest(what):
                before = snapshot(own), snapshot(sets)
                p = self.robot.ssh(REMOTE_COMMAND, archive)
                self.assertNotEqual(p.returncode, 0)
                self.assertEqual(p.stdout, b"")
                if refusal is not None:
                    message = "stage-lumenkite-models.sh: 上传内容中的 " + refusal
                    self.assertIn(message.encode(), p.stderr)
                self.assertEqual((snapshot(own), snapshot(sets)), before)
                if os.path.isdir(sets):
                    self.assertEqual([e for e in os.listdir(sets) if e.startswith(".")], [])
                self.assertEqual(leftovers(self.uid), [])


if __name__ == "__main__":
    unittest.main()
