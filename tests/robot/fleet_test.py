"""The Ansible collection (contrib/ansible): the example rollout against robot-sim's
fleet of three robots on loopback, one of them stopped; the module on the
controller alone; ansible-doc renders the module."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import testmodels  # noqa: E402
from robotlib import ROBOT_SIM, ROOT, SETS, selection_text, sha256  # noqa: E402

PUSH = os.environ["LK_PUSH"]
COLLECTIONS = os.path.join(ROOT, "contrib", "ansible")
PLAYBOOK = os.path.join(COLLECTIONS, "rollout.yml")
MODULE = "lumenkite.robots.lumenkite_push"
RECAP = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)
FATAL = re.compile(r"^fatal: \[(\S+) -> localhost\]: FAILED! => (\{.*\})$", re.M)
LOGIN = ("SSH 未能登录机器人，没有发送任何内容。请检查地址、主机密钥、用户和密钥，"
         "并查看标准错误中 SSH 客户端的提示。")
WIRE = "Unsupported ONNX protobuf wire type"


def ansible_env(folder, path_first):
    """Ansible's own files in folder, no configuration but its defaults, no colour."""
    config = os.path.join(folder, "ansible.cfg")
    open(config, "w").close()
    return dict(os.environ,
                PATH=os.pathsep.join(path_first + [os.environ["PATH"]]),
                ANSIBLE_CONFIG=config,
                ANSIBLE_COLLECTIONS_PATH=COLLECTIONS,
                ANSIBLE_HOME=os.path.join(folder, "ansible-home"),
                ANSIBLE_LOCAL_TEMP=os.path.join(folder, "ansible-tmp"),
                ANSIBLE_NOCOLOR="1",
                ANSIBLE_FORCE_COLOR="0")


def recap(out):
    """Host to (changed, failed) from the play recap."""
    return {host: (int(changed), int(failed))
            for host, _, changed, _, failed in RECAP.findall(out)}


def failures(out):
    """Host to the module's result for each failed host."""
    return {host: json.loads(result) for host, result in FATAL.findall(out)}


class Rollout(unittest.TestCase):
    def setUp(self):
        # robot-sim's logins need their folders searchable; the rest stays private.
        self.dir = tempfile.mkdtemp(prefix="lk-fleet-")
        os.chmod(self.dir, 0o711)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        fleet = os.path.join(self.dir, "fleet")
        out = subprocess.run([ROBOT_SIM, "fleet", fleet, "3"], check=True, text=True,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE).stdout
        self.addCleanup(subprocess.run, [ROBOT_SIM, "stop", fleet], stdin=subprocess.DEVNULL)
        self.inventory, fleet_bin = out.splitlines()
        self.robots = {"robot-%d" % i: os.path.join(fleet, "robot-%d" % i) for i in (1, 2, 3)}
        # An ssh first on PATH that logs its arguments, then is the fleet's client.
        counting = os.path.join(self.dir, "counting-bin")
        os.mkdir(counting)
        self.ssh_log = os.path.join(self.dir, "ssh.log")
        with open(os.path.join(counting, "ssh"), "w") as f:
            f.write("#!/bin/sh\necho run \"$*\" >>'%s'\nexec '%s' \"$@\"\n"
                    % (self.ssh_log, os.path.join(fleet_bin, "ssh")))
        os.chmod(os.path.join(counting, "ssh"), 0o755)
        self.env = ansible_env(self.dir, [counting, os.path.dirname(PUSH)])
        self.receipts = os.path.join(self.dir, "receipts")
        self.files = os.path.join(self.dir, "files")
        os.mkdir(self.files)

    def policy(self, text):
        """A released model and a new candidate exported as policy.onnx: name to bytes
        as they travel, and the paths a playbook is given (the candidate's relative
        to the folder the playbook runs in)."""
        folder = tempfile.mkdtemp(dir=self.files)
        new = testmodels.with_doc_string(testmodels.released_model("walk-flat.onnx"), text)
        with open(os.path.join(folder, "policy.onnx"), "wb") as f:
            f.write(new)
        models = {"idle-sway.onnx": testmodels.released_model("idle-sway.onnx"),
                  testmodels.candidate_name(new): new}
        return models, [os.path.join(testmodels.MODELS, "idle-sway.onnx"),
                        os.path.join(os.path.basename(folder), "policy.onnx")]

    def play(self, files, *options):
        """(exit code, output, the robots ssh was started for) of the example playbook."""
        runs = len(self.ssh_runs())
        extra = json.dumps({"policy_files": files, "receipts_dir": self.receipts})
        p = subprocess.run(["ansible-playbook", "-i", self.inventory, PLAYBOOK, "-e", extra]
                           + list(options), env=self.env, cwd=self.files,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=240)
        return p.returncode, p.stdout, sorted(self.ssh_runs()[runs:])

    def ssh_runs(self):
        """The robot of each run of ssh for a robot, in order. (ansible-playbook
        itself runs ssh once to ask it about its options.)"""
        try:
            with open(self.ssh_log) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [m.group(1) for m in map(re.compile(r"@(robot-\d+) ").search, lines) if m]

    def sets(self, robot):
        """The set ids on a robot."""
        folder = os.path.join(self.robots[robot], "home", SETS)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def receipt_files(self):
        found = {}
        for name in sorted(os.listdir(self.receipts)) if os.path.isdir(self.receipts) else []:
            with open(os.path.join(self.receipts, name), "rb") as f:
                found[name] = f.read()
        return found

    def assert_staged(self, robot, models):
        """The robot holds the set and the controller its receipt, without "previous"."""
        set_id = sha256(selection_text(models))
        directory = os.path.join(self.robots[robot], "home", SETS, set_id, "models")
        staged = {}
        for name in os.listdir(directory):
            with open(os.path.join(directory, name), "rb") as f:
                staged[name] = f.read()
        self.assertEqual(staged, models, robot)
        with open(os.path.join(self.receipts, robot + ".json")) as f:
            receipt = json.load(f)
        self.assertEqual(receipt, {
            "schema": 1, "state": "staged", "set_id": set_id,
            "directory": "%s/%s/models" % (SETS, set_id),
            "models": [{"file": n, "sha256": sha256(models[n])}
                       for n in sorted(models, key=str.encode)]})

    def test_rollout_to_a_fleet_with_one_robot_down(self):
        subprocess.run([ROBOT_SIM, "stop", self.robots["robot-3"]], check=True,
                       stdin=subprocess.DEVNULL)
        models, files = self.policy("fleet")
        set_id = sha256(selection_text(models))

        code, out, runs = self.play(files)
        self.assertNotEqual(code, 0, out)
        self.assertEqual(recap(out), {"robot-1": (3, 0), "robot-2": (2, 0), "robot-3": (0, 1)},
                         out)
        self.assertEqual(failures(out)["robot-3"]["failure"], "login", out)
        self.assertEqual({k: failures(out)["robot-3"][k] for k in ("msg", "rc", "file")},
                         {"msg": LOGIN, "rc": 4, "file": None})
        self.assertEqual(runs, sorted(self.robots))
        for robot in ("robot-1", "robot-2"):
            self.assert_staged(robot, models)
            self.assertEqual(self.sets(robot), [set_id])
        self.assertEqual(sorted(self.receipt_files()), ["robot-1.json", "robot-2.json"])
        receipts = self.receipt_files()

        # Again: the robots keep their sets, so nothing changes anywhere.
        code, out, runs = self.play(files)
        self.assertNotEqual(code, 0, out)
        self.assertEqual(recap(out), {"robot-1": (0, 0), "robot-2": (0, 0), "robot-3": (0, 1)},
                         out)
        self.assertEqual(self.receipt_files(), receipts)

        # --check judges another selection and contacts no robot, the stopped one included.
        other, other_files = self.policy("checked only")
        code, out, runs = self.play(other_files, "--check")
        self.assertEqual(code, 0, out)
        self.assertEqual(recap(out), {r: (0, 0) for r in self.robots}, out)
        self.assertEqual(runs, [])
        for robot in ("robot-1", "robot-2"):
            self.assertEqual(self.sets(robot), [set_id])
        self.assertEqual(self.receipt_files(), receipts)

        # The first batch is one robot: when it fails, no other robot is touched.
        subprocess.run([ROBOT_SIM, "stop", self.robots["robot-1"]], check=True,
                       stdin=subprocess.DEVNULL)
        code, out, runs = self.play(other_files)
        self.assertNotEqual(code, 0, out)
        self.assertEqual(recap(out), {"robot-1": (0, 1)}, out)
        self.assertEqual(runs, ["robot-1"])
        self.assertEqual(self.sets("robot-2"), [set_id])


class ModuleOnTheController(unittest.TestCase):
    """The module run ad hoc on localhost: outcomes that need no robot."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lk-ansible-module-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.env = ansible_env(self.dir, [os.path.dirname(PUSH)])

    def module(self, args, *options):
        """(ok, the module's result)."""
        p = subprocess.run(["ansible", "localhost", "-o", "-m", MODULE, "-a", json.dumps(args)]
                           + list(options), env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=120)
        line = p.stdout.strip()
        match = re.match(r"^localhost \| (SUCCESS|FAILED!) => (\{.*\})$", line)
        self.assertIsNotNone(match, p.stdout + p.stderr)
        return match.group(1) == "SUCCESS", json.loads(match.group(2))

    def test_outcomes(self):
        junk = os.path.join(self.dir, "junk.onnx")
        with open(junk, "wb") as f:
            f.write(b"hello")
        silent = os.path.join(self.dir, "silent")
        with open(silent, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(silent, 0o755)
        walk = os.path.join(testmodels.MODELS, "walk-flat.onnx")
        walk_digest = hashlib.sha256(testmodels.released_model("walk-flat.onnx")).hexdigest()
        target = "pi@robot.local"
        # (what, arguments, options, ok, the result's expected members)
        rows = [
            ("every refused file", {"target": target, "files": [junk, walk, "-x.onnx"]}, [],
             False, {"failure": "refused", "file": junk, "msg": WIRE, "rc": 2,
                     "refusals": [{"file": junk, "error": WIRE},
                                  {"file": "-x.onnx", "error": "无法读取文件。"}]}),
            ("a refused address", {"target": "pi@robot local", "files": [walk]}, [], False,
             {"failure": "refused", "file": None, "rc": 2}),
            ("check mode", {"target": target, "files": [walk]}, ["--check"], True,
             {"changed": False, "target": target,
              "checked": [{"file": "walk-flat.onnx", "sha256": walk_digest}]}),
            ("a program that gives no result", {"target": target, "files": [walk],
                                                "executable": silent}, [], False,
             {"msg": "%s gave no result (exit code 0)" % silent}),
            ("no program", {"target": target, "files": [walk],
                            "executable": os.path.join(self.dir, "missing")}, [], False,
             {"failure": "local"}),
        ]
        for what, args, options, ok, members in rows:
            with self.subTest(what):
                got_ok, result = self.module(args, *options)
                self.assertEqual(got_ok, ok, result)
                self.assertEqual({k: result.get(k) for k in members}, members, result)

    def test_ansible_doc_renders_the_module(self):
        p = subprocess.run(["ansible-doc", "-t", "module", MODULE], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        for text in ("= target", "= files", "- executable", "EXAMPLES:", "RETURN VALUES:",
                     "- receipt", "- failure"):
            self.assertIn(text, p.stdout)
        p = subprocess.run(["ansible-doc", "--json", "-t", "module", MODULE], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        doc = json.loads(p.stdout)[MODULE]
        options = doc["doc"]["options"]
        self.assertEqual({k: options[k].get("required", False) for k in options},
                         {"target": True, "files": True, "executable": False})
        self.assertLessEqual({"receipt", "target", "checked", "failure", "file", "rc"},
                             set(doc["return"]))


if __name__ == "__main__":
    unittest.main()
