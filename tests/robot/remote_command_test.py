"""The program's remote command against robot-sim, a real OpenSSH server on 127.0.0.1."""
import os
import pwd
import shutil
import tempfile
import unittest

from robotlib import REMOTE_COMMAND, RobotSim, check_receipt, sample_models, upload_archive


def leftovers(uid):
    """Entries in the robot's temporary folder that belong to its user."""
    return [e for e in os.listdir("/tmp") if os.lstat(os.path.join("/tmp", e)).st_uid == uid]


class RemoteCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="lk-robot-")
        cls.robot = RobotSim(cls.tmp).__enter__()
        cls.uid = pwd.getpwnam(cls.robot.target.split("@")[0]).pw_uid

    @classmethod
    def tearDownClass(cls):
        cls.robot.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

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
        self.assertEqual(again.stdout, p.stdout)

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


if __name__ == "__main__":
    unittest.main()
