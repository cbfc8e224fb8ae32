"""The Ansible collection (contrib/ansible): the rollout playbook against a fleet of
three robot-sim robots on a plain inventory (address, port, key, known hosts; one
robot by its inventory name alone), one of them stopped; the list and prune
modules; the module on the controller alone; ansible-doc renders the modules."""
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import testmodels  # noqa: E402
from robotlib import ROBOT_SIM, ROOT, SETS, ask_query_script, selection_text, sha256  # noqa: E402

PUSH = os.environ["LK_PUSH"]
COLLECTIONS = os.path.join(ROOT, "contrib", "ansible")
PLAYBOOK = "lumenkite.robots.rollout"
MODULE = "lumenkite.robots.lumenkite_push"
RECAP = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)
FATAL = re.compile(r"^fatal: \[(\S+)\]: (?:FAILED|UNREACHABLE)! => (\{.*\})$", re.M)
UNREACHABLE = ("SSH 未能连接到机器人（连接被拒绝、超时、无路由或无法解析主机名），没有发送任何内容。"
               "请检查机器人是否开机、地址和端口，并查看标准错误中 SSH 客户端的提示。")
WIRE = "Unsupported ONNX protobuf wire type"
QUERY, STAGE = "lumenkite-robot-query.sh", "stage-lumenkite-models.sh"


def ansible_env(folder, path_first):
    """Ansible's own files in folder, no configuration but its defaults, no colour;
    a temporary folder of its own, so that no other run's clean-up of the shared
    one removes a workspace of this one's."""
    config = os.path.join(folder, "ansible.cfg")
    open(config, "w").close()
    tmp = os.path.join(folder, "tmp")
    os.makedirs(tmp, exist_ok=True)
    return dict(os.environ,
                TMPDIR=tmp,
                PATH=os.pathsep.join(path_first + [os.environ["PATH"]]),
                ANSIBLE_CONFIG=config,
                ANSIBLE_COLLECTIONS_PATH=COLLECTIONS,
                ANSIBLE_HOME=os.path.join(folder, "ansible-home"),
                ANSIBLE_LOCAL_TEMP=os.path.join(folder, "ansible-tmp"),
                ANSIBLE_NOCOLOR="1",
                ANSIBLE_FORCE_COLOR="0")


def recap(out):
    """Host to (changed, unreachable, failed) from the play recap."""
    return {host: (int(changed), int(unreachable), int(failed))
            for host, _, changed, unreachable, failed in RECAP.findall(out)}


def failures(out):
    """Host to the module's result for each failed or unreachable host."""
    return {host: json.loads(result) for host, result in FATAL.findall(out)}


class Rollout(unittest.TestCase):
    def setUp(self):
        # robot-sim's logins need their folders searchable; the rest stays private.
        self.dir = tempfile.mkdtemp(prefix="lk-fleet-")
        os.chmod(self.dir, 0o711)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        fleet = os.path.join(self.dir, "fleet")
        subprocess.run([ROBOT_SIM, "fleet", fleet, "3"], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, [ROBOT_SIM, "stop", fleet], stdin=subprocess.DEVNULL)
        self.robots = {"robot-%d" % i: os.path.join(fleet, "robot-%d" % i) for i in (1, 2, 3)}
        # The plain inventory, with robot-2 known by its address alone: it must be
        # reached at its inventory name, never at the controller the task runs on.
        with open(os.path.join(fleet, "plain.ini")) as f:
            lines = f.read().splitlines()
        self.port = {}
        for i, line in enumerate(lines):
            m = re.match(r"^(robot-\d) .*ansible_port=(\d+)", line)
            if m:
                self.port[m.group(2)] = m.group(1)
            if line.startswith("robot-2 "):
                lines[i] = line.replace("robot-2 ansible_host=127.0.0.1 ", "127.0.0.1 ")
        self.inventory = os.path.join(self.dir, "inventory.ini")
        with open(self.inventory, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.host = {"robot-1": "robot-1", "robot-2": "127.0.0.1", "robot-3": "robot-3"}
        # An ssh first on PATH that logs its arguments, then is the system's client.
        counting = os.path.join(self.dir, "counting-bin")
        os.mkdir(counting)
        self.ssh_log = os.path.join(self.dir, "ssh.log")
        with open(os.path.join(counting, "ssh"), "w") as f:
            f.write("#!/bin/sh\necho run \"$*\" >>'%s'\nexec /usr/bin/ssh \"$@\"\n" % self.ssh_log)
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
        """(exit code, output by robot, the (robot, script) of each ssh run)."""
        runs = len(self.ssh_runs())
        extra = json.dumps({"policy_files": files, "receipts_dir": self.receipts})
        p = subprocess.run(["ansible-playbook", "-i", self.inventory, PLAYBOOK, "-e", extra]
                           + list(options), env=self.env, cwd=self.files,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=240)
        return p.returncode, p.stdout, sorted(self.ssh_runs()[runs:])

    def adhoc(self, robot, module, args, *options):
        """The module's result for one robot, run ad hoc."""
        p = subprocess.run(["ansible", "-i", self.inventory, self.host[robot], "-o", "-m",
                            module] + (["-a", json.dumps(args)] if args else []) + list(options),
                           env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=120)
        match = re.match(r"^\S+ \| (SUCCESS|CHANGED) => (\{.*\})$", p.stdout.strip())
        self.assertIsNotNone(match, p.stdout + p.stderr)
        return json.loads(match.group(2))

    def ssh_runs(self):
        """(robot, the robot-side script) of each run of ssh, in order. (ansible-playbook
        itself runs ssh once to ask it about its options.)"""
        try:
            with open(self.ssh_log) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        runs = []
        for line in lines:
            port = re.search(r" -p (\d+) ", line)
            script = re.search(r"(%s|%s)" % (QUERY, STAGE), line)
            if port and script:
                runs.append((self.port[port.group(1)], script.group(1)))
        return runs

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
        with open(os.path.join(self.receipts, self.host[robot] + ".json")) as f:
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
        up = ("robot-1", "robot-2")

        code, out, runs = self.play(files)
        self.assertNotEqual(code, 0, out)
        self.assertEqual(recap(out), {"robot-1": (1, 0, 0), "127.0.0.1": (1, 0, 0),
                                      "robot-3": (0, 1, 0)}, out)
        self.assertEqual(failures(out)["robot-3"]["failure"], "unreachable", out)
        self.assertEqual({k: failures(out)["robot-3"][k] for k in ("msg", "rc")},
                         {"msg": UNREACHABLE, "rc": 5})
        # Each robot up is asked, then sent the set, which the staging script
        # records as current; the one that is off only asked.
        self.assertEqual(runs, sorted([(r, s) for r in up for s in (QUERY, STAGE)]
                                      + [("robot-3", QUERY)]))
        for robot in up:
            self.assert_staged(robot, models)
            self.assertEqual(self.sets(robot), [set_id])
        self.assertEqual(sorted(self.receipt_files()), ["127.0.0.1.json", "robot-1.json"])
        receipts = self.receipt_files()

        # Again: each robot is asked and holds its set, so nothing is sent.
        code, out, runs = self.play(files)
        self.assertNotEqual(code, 0, out)
        self.assertEqual(recap(out), {"robot-1": (0, 0, 0), "127.0.0.1": (0, 0, 0),
                                      "robot-3": (0, 1, 0)}, out)
        self.assertEqual(runs, sorted([(r, QUERY) for r in self.robots]))
        self.assertEqual(self.receipt_files(), receipts)

        # --check asks each robot about another selection and sends no model.
        other, other_files = self.policy("checked only")
        other_id = sha256(selection_text(other))
        code, out, runs = self.play(other_files, "--check")
        self.assertNotEqual(code, 0, out)
        self.assertEqual(recap(out), {"robot-1": (1, 0, 0), "127.0.0.1": (1, 0, 0),
                                      "robot-3": (0, 1, 0)}, out)
        self.assertEqual(runs, sorted([(r, QUERY) for r in self.robots]))
        for robot in up:
            self.assertEqual(self.sets(robot), [set_id])
        self.assertEqual(self.receipt_files(), receipts)
        # ... and predicts no change for the set the robots hold.
        code, out, runs = self.play(files, "--check")
        self.assertEqual(recap(out)["robot-1"], (0, 0, 0), out)

        # The other set on robot-1 alone: it becomes current, the first one stays.
        code, out, runs = self.play(other_files, "--limit", "robot-1")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.sets("robot-1"), sorted([set_id, other_id]))
        listed = self.adhoc("robot-1", "lumenkite.robots.lumenkite_sets", {})
        self.assertEqual(listed["current"], other_id)
        self.assertEqual([s["set_id"] for s in listed["sets"]], [set_id, other_id])
        self.assertEqual([h["set_id"] for h in listed["history"]][-2:], [set_id, other_id])
        self.assertEqual({m["file"]: (m["sha256"], m["size"]) for m in listed["sets"][1]["models"]},
                         {n: (sha256(b), len(b)) for n, b in other.items()})
        # Pruning: check mode predicts, the current set is never removed.
        for args, options, removed, left in [
                ({"keep": 1}, ["--check"], [set_id], [set_id, other_id]),
                ({"set_id": other_id, "state": "absent"}, [], [], [set_id, other_id]),
                ({"keep": 1}, [], [set_id], [other_id])]:
            with self.subTest(args=args, options=options):
                result = self.adhoc("robot-1", "lumenkite.robots.lumenkite_set", args, *options)
                self.assertEqual(result["removed"], removed)
                self.assertEqual(self.sets("robot-1"), sorted(left))

        # A robot that answers but refuses the login fails as login, not unreachable.
        code, out, runs = self.play(files, "--limit", "robot-1", "-e", "ansible_user=nobody")
        self.assertEqual(recap(out), {"robot-1": (0, 0, 1)}, out)
        self.assertEqual({k: failures(out)["robot-1"][k] for k in ("failure", "rc")},
                         {"failure": "login", "rc": 4})

        # The first batch is one robot: when it fails, no other robot is touched.
        subprocess.run([ROBOT_SIM, "stop", self.robots["robot-1"]], check=True,
                       stdin=subprocess.DEVNULL)
        code, out, runs = self.play(other_files)
        self.assertNotEqual(code, 0, out)
        self.assertEqual(recap(out), {"robot-1": (0, 1, 0)}, out)
        self.assertEqual(runs, [("robot-1", QUERY)])
        self.assertEqual(self.sets("robot-2"), [set_id])

    def test_policy_files_must_be_a_list(self):
        code, out, runs = self.play("policy.onnx")
        self.assertNotEqual(code, 0, out)
        self.assertIn("files must be a list", out)
        self.assertEqual(runs, [])


class QueryScript(unittest.TestCase):
    """push's query script on the robot's shells: a set counts as present only when
    it is whole and trusted as the staging script trusts its folders."""
    SCRIPT = os.path.join(ROOT, "push", QUERY)

    def test_present_only_when_whole_and_trusted(self):
        models = {"a.onnx": b"a" * 100, "b.onnx": b"b" * 50}
        selection = selection_text(models)
        set_id = sha256(selection)

        def plain(home, sets):
            pass

        def spoil(home, sets):
            with open(os.path.join(sets, set_id, "models", "a.onnx"), "ab") as f:
                f.write(b"x")

        def hard_link(home, sets):
            os.link(os.path.join(sets, set_id, "models", "a.onnx"), os.path.join(home, "a"))

        def symlink(home, sets):
            target = os.path.join(home, "b")
            with open(target, "wb") as f:
                f.write(models["b.onnx"])
            os.remove(os.path.join(sets, set_id, "models", "b.onnx"))
            os.symlink(target, os.path.join(sets, set_id, "models", "b.onnx"))

        def extra(home, sets):
            open(os.path.join(sets, set_id, "models", "c.onnx"), "w").close()

        def missing(home, sets):
            os.remove(os.path.join(sets, set_id, "models", "b.onnx"))

        def writable(home, sets):
            os.chmod(sets, 0o777)

        def foreign(home, sets):
            os.chown(os.path.join(sets, set_id, "models"), 65534, 65534)

        # (what, change, state: "staged" with the digests read on the robot, or "absent")
        rows = [("whole", plain, "staged"), ("a spoilt model", spoil, "staged"),
                ("a hard link", hard_link, "absent"), ("a symbolic link", symlink, "absent"),
                ("a file more", extra, "absent"), ("a model missing", missing, "absent"),
                ("sets writable by all", writable, "absent"),
                ("models of another user", foreign, "absent")]
        for shell in ("dash", "busybox"):
            for what, change, state in rows:
                with self.subTest(shell=shell, what=what), tempfile.TemporaryDirectory() as home:
                    sets = os.path.join(home, SETS)
                    os.makedirs(os.path.join(sets, set_id, "models"), 0o755)
                    for name, data in models.items():
                        with open(os.path.join(sets, set_id, "models", name), "wb") as f:
                            f.write(data)
                    change(home, sets)
                    command = [shell] if shell == "dash" else ["busybox", "sh"]
                    answer = self.ask_with(command, home, "probe", selection)
                    self.assertEqual(answer["state"], state, answer)
                    self.assertEqual(answer["set_id"], set_id)
                    if state == "staged":
                        got = {m["file"]: m["sha256"] for m in answer["models"]}
                        with open(os.path.join(sets, set_id, "models", "a.onnx"), "rb") as f:
                            self.assertEqual(got, {"a.onnx": sha256(f.read()),
                                                   "b.onnx": sha256(models["b.onnx"])})
                    # probe changes nothing: no current set appears.
                    self.assertFalse(os.path.exists(os.path.join(home, SETS, "..", "current")))

    def test_present_records_a_set_found(self):
        # Recorded as the staging script records a set it stages; a failure to
        # record leaves the answer as it is, said on standard error.
        models = {"a.onnx": b"a" * 100}
        selection = selection_text(models)
        set_id = sha256(selection)
        for shell in ("dash", "busybox"):
            command = [shell] if shell == "dash" else ["busybox", "sh"]
            for what, current_is_folder in (("recorded", False), ("not recorded", True)):
                with self.subTest(shell=shell, what=what), \
                        tempfile.TemporaryDirectory() as home:
                    sets = os.path.join(home, SETS)
                    os.makedirs(os.path.join(sets, set_id, "models"), 0o755)
                    with open(os.path.join(sets, set_id, "models", "a.onnx"), "wb") as f:
                        f.write(models["a.onnx"])
                    if current_is_folder:
                        os.mkdir(os.path.join(sets, "..", "current"))
                    err = []
                    answer = self.ask_with(command, home, "present", selection, err)
                    self.assertEqual(answer["state"], "staged")
                    listed = self.ask_with(command, home, "list")
                    self.assertEqual(listed["current"], None if current_is_folder else set_id)
                    self.assertEqual("未能记为当前模型集".encode() in err[0], current_is_folder,
                                     err)

    def ask_with(self, command, home, request, selection=None, err=None):
        p = ask_query_script(command + [self.SCRIPT], dict(os.environ, HOME=home), request,
                             selection)
        self.assertEqual(p.returncode, 0, p.stderr)
        if err is not None:
            err.append(p.stderr)
        return json.loads(p.stdout)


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
        target = "pi@robot.local"
        # (what, arguments, options, ok, the result's expected members)
        rows = [
            ("every refused file", {"target": target, "files": [junk, walk, "-x.onnx"]}, [],
             False, {"failure": "refused", "file": junk, "msg": WIRE, "rc": 2,
                     "refusals": [
                         {"file": junk, "error": WIRE, "reason": WIRE,
                          "detail": "field 13, wire type 4 at byte 2",
                          "headline": "文件不是完整的 ONNX 模型",
                          "fix": "用 torch.onnx.export 重新导出并核对文件大小；"
                                 "训练检查点（.pt、.pth）改名后不能使用。"},
                         {"file": "-x.onnx", "error": "无法读取文件。", "reason": "无法读取文件。",
                          "detail": "没有这个文件", "headline": "无法读取文件。",
                          "fix": "确认路径指向一个可以打开的普通文件，没有被其他程序锁定。"}]}),
            ("a refused address", {"target": "pi@robot local", "files": [walk]}, [], False,
             {"failure": "refused", "file": None, "rc": 2}),
            ("a client option that runs a command",
             {"target": target, "files": [walk]},
             ["-e", "ansible_ssh_common_args='-o ProxyCommand=\\'nc %h %p\\''"], False,
             {"failure": "refused",
              "msg": "ansible_ssh_common_args: -o ProxyCommand cannot be passed to "
                     "lumenkite-push (it takes ProxyJump, UserKnownHostsFile, "
                     "StrictHostKeyChecking, ConnectTimeout, ConnectionAttempts, "
                     "IdentitiesOnly, BatchMode)"}),
            ("an option of the client's own", {"target": target, "files": [walk]},
             ["-e", "ansible_ssh_extra_args=-C"], False, {"failure": "refused"}),
            ("files as one string", {"target": target, "files": walk}, [], False,
             {"msg": "files must be a list of .onnx paths, for instance "
                     "-e '{\"policy_files\": [\"policy.onnx\"]}'; got %r" % walk}),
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

    def test_the_built_collection_holds_the_rollout(self):
        p = subprocess.run(["ansible-galaxy", "collection", "build", "--output-path", self.dir,
                            os.path.join(COLLECTIONS, "ansible_collections", "lumenkite", "robots")],
                           env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        built = [n for n in os.listdir(self.dir) if n.endswith(".tar.gz")]
        self.assertEqual(len(built), 1, built)
        with tarfile.open(os.path.join(self.dir, built[0])) as tar:
            names = tar.getnames()
        for name in ("playbooks/rollout.yml", "plugins/action/lumenkite_push.py",
                     "plugins/plugin_utils/robot.py", "LICENSE"):
            self.assertIn(name, names)

    def test_ansible_doc_renders_the_modules(self):
        for other in ("lumenkite.robots.lumenkite_sets", "lumenkite.robots.lumenkite_set"):
            p = subprocess.run(["ansible-doc", "-t", "module", other], env=self.env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("EXAMPLES:", p.stdout)
        p = subprocess.run(["ansible-doc", "-t", "module", MODULE], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        for text in ("- target", "= files", "- executable", "EXAMPLES:", "RETURN VALUES:",
                     "- receipt", "- failure"):
            self.assertIn(text, p.stdout)
        p = subprocess.run(["ansible-doc", "--json", "-t", "module", MODULE], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        doc = json.loads(p.stdout)[MODULE]
        options = doc["doc"]["options"]
        self.assertEqual({k: options[k].get("required", False) for k in options},
                         {"target": False, "files": True, "executable": False,
                          "skip_present": False, "receipts_dir": False})
        self.assertLessEqual({"receipt", "target", "set_id", "failure", "file", "rc"},
                             set(doc["return"]))


if __name__ == "__main__":
    unittest.main()
