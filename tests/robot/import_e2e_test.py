"""A whole import through the real program and OpenSSH to robot-sim."""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from rawhttp import exchange, multipart, request_bytes  # noqa: E402
from robotlib import RobotSim, check_receipt  # noqa: E402



released = testmodels.released_model


class ImportToRobot(unittest.TestCase):
    def test_released_and_candidate_models_are_staged_again_under_one_set(self):
        with testmodels.TempDir("lk-import-e2e-") as tmp:
            with RobotSim(tmp) as robot, lkprog.Server(target=robot.target, env=robot.env) as prog:
                host = ("Host", "127.0.0.1:%d" % prog.port)
                session = exchange(prog.port, request_bytes("GET", "/api/import-session", [host]))
                token = json.loads(session.body)["token"]
                # A released model with a doc string appended: a new, valid candidate.
                new = testmodels.with_doc_string(released("walk-flat.onnx"), "candidate")
                models = {"trot-fast.onnx": released("trot-fast.onnx"),
                          "idle-sway.onnx": released("idle-sway.onnx"),
                          testmodels.candidate_name(new): new}
                content_type, body = multipart([("model", n, b) for n, b in models.items()])
                head = [host, ("Origin", "http://127.0.0.1:%d" % prog.port),
                        ("Authorization", "Bearer " + token), ("Content-Type", content_type),
                        ("Content-Length", str(len(body)))]
                set_ids = []
                for attempt in range(2):
                    reply = exchange(prog.port, request_bytes("POST", "/api/import-models", head, body),
                                     timeout=120)
                    self.assertEqual(reply.status, 200, reply.body)
                    answer = json.loads(reply.body)
                    self.assertEqual(answer["target"], robot.target)
                    receipt = json.dumps(answer["receipt"]).encode()
                    set_ids.append(check_receipt(self, receipt, models, robot.home)["set_id"])
                self.assertEqual(set_ids[0], set_ids[1])


if __name__ == "__main__":
    unittest.main()
