"""lumenkite-push --json through OpenSSH to robot-sim: a new set, the same set
again, and a user the robot refuses."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "robot"))
import testmodels  # noqa: E402
from robotlib import RobotSim, check_receipt  # noqa: E402

PUSH = os.environ["LK_PUSH"]
LOGIN = ("SSH 未能登录机器人，没有发送任何内容。请检查地址、主机密钥、用户和密钥，"
         "并查看标准错误中 SSH 客户端的提示。")
LOGIN_FAILED = 4


class PushJsonToRobot(unittest.TestCase):
    def setUp(self):
        # robot-sim's login needs its folder searchable; the PC side stays private.
        self.robot_dir = tempfile.mkdtemp(prefix="lk-push-json-robot-")
        self.addCleanup(shutil.rmtree, self.robot_dir, ignore_errors=True)
        self.robot = RobotSim(self.robot_dir).__enter__()
        self.addCleanup(self.robot.__exit__, None, None, None)

    def push(self, target, files):
        p = subprocess.run([PUSH, "--json", "--target", target] + files, env=self.robot.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(p.stdout.count(b"\n"), 1, p.stdout)
        self.assertNotIn(b"\\/", p.stdout)
        return p.returncode, json.loads(p.stdout), p.stderr.decode().splitlines()

    def test_staged_then_the_same_set_then_a_refused_login(self):
        names = ["trot-fast.onnx", "idle-sway.onnx"]
        files = [os.path.join(testmodels.MODELS, n) for n in names]
        models = {n: testmodels.released_model(n) for n in names}
        for previous in ("new", "same"):
            with self.subTest(previous):
                code, body, err = self.push(self.robot.target, files)
                self.assertEqual(code, 0, err)
                self.assertEqual(sorted(body), ["ok", "receipt", "target"])
                self.assertEqual((body["ok"], body["target"]), (True, self.robot.target))
                receipt = check_receipt(self, json.dumps(body["receipt"]).encode(), models,
                                        self.robot.home)
                self.assertEqual(receipt["previous"], previous)
                done = ("已在机器人上，无需更改" if previous == "same" else "已暂存并核对") + \
                    "：模型集 %s。" % receipt["set_id"]
                self.assertEqual(err[-1], done)
        # A user the robot's server does not let in.
        code, body, err = self.push("nobody@robot-sim", files)
        # The message, then the class's next step, on standard error and in the object.
        self.assertEqual(err[-2], LOGIN)
        self.assertTrue(err[-1].startswith("没有登录到机器人："), err[-1])
        self.assertEqual((code, body), (LOGIN_FAILED, {"ok": False, "error": LOGIN,
                                                       "failure": "login", "file": None,
                                                       "next": err[-1]}))


if __name__ == "__main__":
    unittest.main()
