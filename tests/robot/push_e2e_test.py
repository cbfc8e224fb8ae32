"""lumenkite-push through OpenSSH to robot-sim: staged, the receipt on stdout, one set;
with --skip-present, one login for the question and the transfer."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import testmodels  # noqa: E402
from robotlib import SETS, RobotSim, check_receipt  # noqa: E402

PUSH = os.environ["LK_PUSH"]
MODELS = testmodels.MODELS
released = testmodels.released_model


class PushToRobot(unittest.TestCase):
    def test_released_and_candidate_models_are_staged_again_under_one_set(self):
        # robot-sim's login needs its folder searchable; the PC side stays private.
        with testmodels.TempDir("lk-push-e2e-robot-") as robot_dir, \
                testmodels.TempDir("lk-push-e2e-") as tmp:
            # A released model with a doc string appended: a new, valid candidate,
            # exported under a name of the training script's choosing.
            new = testmodels.with_doc_string(released("walk-flat.onnx"), "candidate")
            exported = os.path.join(tmp, "export", "policy.onnx")
            os.makedirs(os.path.dirname(exported))
            with open(exported, "wb") as f:
                f.write(new)
            files = [os.path.join(MODELS, "trot-fast.onnx"), os.path.join(MODELS, "idle-sway.onnx"),
                     exported]
            models = {"trot-fast.onnx": released("trot-fast.onnx"),
                      "idle-sway.onnx": released("idle-sway.onnx"),
                      testmodels.candidate_name(new): new}
            workspaces = os.path.join(tmp, "workspaces")
            os.makedirs(workspaces)
            with RobotSim(robot_dir) as robot:
                env = dict(robot.env, TMPDIR=workspaces)
                set_ids = []
                for attempt in range(2):
                    p = subprocess.run([PUSH, "--target", robot.target] + files, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=120)
                    self.assertEqual(p.returncode, 0, p.stderr.decode())
                    set_ids.append(check_receipt(self, p.stdout, models, robot.home)["set_id"])
                    self.assertEqual(os.listdir(workspaces), [])
                self.assertEqual(set_ids[0], set_ids[1])


def short_temp_dir():
    """A temporary folder shallow enough for push's socket path (it allows 23
    bytes before push's own folder name); the caller removes it."""
    return tempfile.mkdtemp(prefix="lk-", dir="/tmp")


def processes_naming(text):
    """The pids whose command line holds text: a client, or a master, whose
    title names its socket."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except (FileNotFoundError, ProcessLookupError, NotADirectoryError, PermissionError):
            pass
    return found


def none_naming(text, seconds=10):
    """True once no process names text. Push waits for its master to close
    its socket; the process itself may take a moment more to go."""
    deadline = time.monotonic() + seconds
    while processes_naming(text):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def record_logins(robot):
    """Has the robot's sshd note each session's connection (client port
    included) in ~/logins.txt; returns a reader that empties it."""
    home = robot.home
    user = robot.target.split("@")[0]
    rc = os.path.join(home, ".ssh", "rc")
    with open(rc, "w") as f:
        f.write('echo "$SSH_CONNECTION" >>"$HOME/logins.txt"\n')
    shutil.chown(rc, user, user)
    log = os.path.join(home, "logins.txt")

    def sessions():
        try:
            with open(log) as f:
                lines = f.read().splitlines()
            os.remove(log)
        except FileNotFoundError:
            return []
        return lines
    return sessions


class OneLogin(unittest.TestCase):
    def test_skip_present_asks_and_sends_on_one_login_and_leaves_no_master(self):
        models = dict(testmodels.new_candidate("one login %d" % i, 256 * 1024) for i in range(3))
        with testmodels.TempDir("lk-push-login-robot-") as robot_dir, \
                testmodels.TempDir("lk-push-login-") as files_dir, RobotSim(robot_dir) as robot:
            short = short_temp_dir()
            self.addCleanup(shutil.rmtree, short, ignore_errors=True)
            deep = os.path.join(short, "d" * 8)
            os.mkdir(deep)
            files = []
            for name, data in models.items():
                files.append(os.path.join(files_dir, name))
                with open(files[-1], "wb") as f:
                    f.write(data)
            sessions = record_logins(robot)
            sets = os.path.join(robot.home, SETS)

            # (temporary folder, set there before, robot refuses, exit code,
            # sessions, logins, "previous")
            cases = [
                ("new", short, False, False, 0, 2, 1, "new"),
                ("present", short, True, False, 0, 1, 1, "same"),
                ("deep folder", deep, False, False, 0, 2, 2, "new"),
                ("refused", short, False, True, 3, 2, 1, None),
            ]
            for what, tmp, present, refused, code, n_sessions, n_logins, previous in cases:
                with self.subTest(what):
                    if not present:
                        shutil.rmtree(sets, ignore_errors=True)
                    if refused:
                        # The staging script refuses a sets folder others may write.
                        robot.ssh("mkdir -p %s && chmod g+w %s" % (SETS, SETS))
                    sessions()
                    p = subprocess.run([PUSH, "--json", "--skip-present", "--target",
                                        robot.target] + files, env=dict(robot.env, TMPDIR=tmp),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=120)
                    err = p.stderr.decode()
                    self.assertEqual(p.returncode, code, err)
                    seen = sessions()
                    self.assertEqual(len(seen), n_sessions, seen)
                    self.assertEqual(len(set(seen)), n_logins, seen)
                    # The master ends with push, not at its idle bound.
                    self.assertTrue(none_naming(tmp), processes_naming(tmp))
                    self.assertEqual([e for e in os.listdir(tmp) if e != "d" * 8], [])
                    if refused:
                        # The robot's line, once, and push's verdict on it.
                        self.assertEqual(err.count("stage-lumenkite-models.sh: "), 1, err)
                        self.assertEqual(json.loads(p.stdout)["failure"], "robot")
                    else:
                        receipt = json.loads(p.stdout)["receipt"]
                        self.assertEqual(receipt["previous"], previous)
                        check_receipt(self, json.dumps(receipt).encode(), models, robot.home)


if __name__ == "__main__":
    unittest.main()
