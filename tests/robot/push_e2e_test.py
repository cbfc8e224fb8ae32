"""lumenkite-push through OpenSSH to robot-sim: staged, the receipt on stdout, one set."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import testmodels  # noqa: E402
from robotlib import RobotSim, check_receipt  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
