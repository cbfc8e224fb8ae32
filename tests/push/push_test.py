"""lumenkite-push against the stand-in SSH client: refusals, transfer failures, success.

Natively the stand-in is `ssh` on PATH; the .exe finds it where the system's
client lives, in a wine prefix of its own. Under wine only one success and one
refusal run: each start takes seconds, and the full table runs natively.
"""
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from lkprog import NL  # noqa: E402

PUSH = os.environ["LK_PUSH"]
MAX_MODEL_BYTES = int(os.environ["LK_MAX_MODEL_BYTES"])
TARGET = "pi@robot.local"

USAGE = "用法：lumenkite-push --target user@host [--check-only] 模型文件..."
NOT_ASCII = "请输入 ASCII SSH 用户和主机名。"
BAD = "地址格式应为 user@host，可使用 USB 网口的 IPv4 地址或主机名。"
COUNT = "每次请选择 1 至 16 个模型。"
NOT_ONNX = "不是 .onnx 文件。"
UNREADABLE = "无法读取文件。"
DUPLICATE = "与已选择的文件重复。"
SIZE = "模型为空或超过 16 MiB。"
NOT_VERIFIED = "离线页面或接收器未通过文件核验，请重新解压完整发行包。"
SSH_FAILED = "SSH 传输或板端校验未完成。请查看助手窗口中的地址、登录或设备错误。"
DIGEST = "机器人回执中的摘要不匹配。"
CHECKING = "正在检查 %d 个模型文件。"
CHECKED = "%d 个模型全部通过检查，未发送任何内容（--check-only）。"
SENDING = "正在通过 SSH 发送 %d 个模型到 " + TARGET + "，请在此窗口完成主机确认或登录。"
VERIFYING = "正在核对机器人的接收回执。"
DONE = "已暂存并核对：模型集 %s。"
NO_OUTPUT = "无法在标准输出写出接收回执。"

# Exit codes, as documented.
STAGED, BROKEN_RELEASE, REFUSED, TRANSFER_FAILED, LOGIN_FAILED = 0, 1, 2, 3, 4
PROGRESS = re.compile(r"^已发送 ([0-9]+\.[0-9]) / ([0-9]+\.[0-9]) MiB")


def without_progress(err):
    """The lines apart from the progress lines, and the last progress line.

    The progress lines come from the runner's own polls, so where they fall
    among the client's own diagnostics is not fixed."""
    lines = [line for line in err if not PROGRESS.match(line)]
    progress = [line for line in err if PROGRESS.match(line)]
    return lines, progress[-1] if progress else None


released = testmodels.released_model


def candidate_name(content):
    return "candidate-%s.onnx" % hashlib.sha256(content).hexdigest()


def tar_names(data):
    with tarfile.open(fileobj=io.BytesIO(data), format=tarfile.USTAR_FORMAT) as t:
        return [m.name for m in t.getmembers()]


class Push:
    """The program with the stand-in client in a folder of its own."""

    def __init__(self, root, program=PUSH):
        self.root = root
        self.program = program
        self.client = lkprog.StandInClient(root, os.environ.get("LK_PUSH_WINEPREFIX", ""))
        self.record, self.tmp, self.env = self.client.record, self.client.tmp, self.client.env
        self.mode, self.runs, self.recorded = self.client.mode, self.client.runs, self.client.recorded
        self.mode("robot")

    def file(self, name, content):
        """A model file under the test's folder; returns the path the program is given."""
        path = os.path.join(self.root, "files", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return self.arg(path)

    @staticmethod
    def arg(path):
        # wine maps the Linux root to drive Z:.
        return "Z:" + path if lkprog.IS_WINDOWS else path

    def run(self, args):
        """(exit code, stdout bytes, stderr lines)."""
        cmd = ([lkprog.EMULATOR] if lkprog.EMULATOR else []) + [self.program] + list(args)
        p = subprocess.run(cmd, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        err = p.stderr.decode()
        lines = err.split(NL.decode())
        self_check = lines.pop() == ""
        assert self_check, "stderr does not end with a line break: %r" % err
        return p.returncode, p.stdout, lines


class PushTestBase(unittest.TestCase):
    def setUp(self):
        self.dir = lkprog.TempDir()
        self.push = Push(self.dir.__enter__())
        self.addCleanup(self.dir.__exit__, None, None, None)

    def assert_workspace_removed(self, label):
        if not lkprog.IS_WINDOWS:
            self.assertEqual(os.listdir(self.push.tmp), [], label)

    def assert_staged(self, code, out, err, models):
        """A success: the receipt alone on stdout, as the stand-in wrote it, naming models."""
        self.assertEqual(code, STAGED, err)
        receipt = json.loads(out)
        self.assertEqual(out.count(b"\n"), 1)
        self.assertEqual(receipt, json.loads(self.push.recorded("receipt.json")))
        self.assertEqual({m["file"]: m["sha256"] for m in receipt["models"]},
                         {n: hashlib.sha256(b).hexdigest() for n, b in models.items()})
        n = len(models)
        lines, progress = without_progress(err)
        self.assertEqual(lines, [CHECKING % n, SENDING % n, VERIFYING, DONE % receipt["set_id"]])
        # The client took the whole archive, and that was shown before the receipt was checked.
        sent, total = PROGRESS.match(progress).groups()
        self.assertEqual((sent, progress.endswith("MiB。")), (total, True), progress)
        self.assertLess(err.index(progress), err.index(VERIFYING))
        self.assertEqual(tar_names(self.push.recorded("stdin.bin")),
                         ["selection.txt", "stage-lumenkite-models.sh"]
                         + ["models/" + name for name in sorted(models, key=str.encode)])
        return receipt


class PushRefusals(PushTestBase):
    def test_command_line_address_and_files_are_refused_before_the_client(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        p = self.push
        walk = p.file("walk-flat.onnx", released("walk-flat.onnx"))
        empty = p.file("empty.onnx", b"")
        big = b"\0" * (MAX_MODEL_BYTES + 1)
        over = p.file("big.onnx", big)
        junk = p.file("junk.onnx", b"hello")
        pt = p.file("policy.pt", released("walk-flat.onnx"))
        again = p.file(os.path.join("again", "walk-flat.onnx"), released("walk-flat.onnx"))
        missing = p.arg(os.path.join(p.root, "files", "missing.onnx"))
        # A FIFO without a writer would block a plain open for good.
        fifo = p.arg(os.path.join(p.root, "files", "fifo.onnx"))
        os.mkfifo(fifo)
        folder = p.arg(os.path.join(p.root, "files", "folder.onnx"))
        os.mkdir(folder)
        device = p.arg(os.path.join(p.root, "files", "zero.onnx"))
        os.symlink("/dev/zero", device)
        seventeen = [walk] * 17
        t = ["--target", TARGET]
        checking = lambda n: [CHECKING % n]  # noqa: E731
        # (label, arguments, exit code, stderr lines)
        rows = [
            ("no arguments", [], REFUSED, [USAGE]),
            ("no target", [walk], REFUSED, [USAGE]),
            ("--target without a value", [walk, "--target"], REFUSED, [USAGE]),
            ("two targets", t + t + [walk], REFUSED, [USAGE]),
            ("an unknown option", t + ["--no-browser", walk], REFUSED, [USAGE]),
            ("an option as a target", ["--target", "-oProxyCommand=x@h", walk], REFUSED, [BAD]),
            ("an empty target", ["--target", "", walk], REFUSED, [BAD]),
            ("a non-ASCII target", ["--target", "pi@hé", walk], REFUSED, [NOT_ASCII]),
            ("no files", t, REFUSED, checking(0) + [COUNT]),
            ("17 files", t + seventeen, REFUSED, checking(17) + [COUNT]),
            ("not .onnx", t + [pt], REFUSED, checking(1) + [pt + "：" + NOT_ONNX]),
            ("missing", t + [missing], REFUSED, checking(1) + [missing + "：" + UNREADABLE]),
            ("a FIFO", t + [fifo], REFUSED, checking(1) + [fifo + "：" + UNREADABLE]),
            ("a folder", t + [folder], REFUSED, checking(1) + [folder + "：" + UNREADABLE]),
            ("a device", t + [device], REFUSED, checking(1) + [device + "：" + UNREADABLE]),
            ("empty", t + [walk, empty], REFUSED, checking(2) + [empty + "：" + SIZE]),
            ("over 16 MiB", t + [over], REFUSED, checking(1) + [over + "：" + SIZE]),
            ("no model", t + [junk], REFUSED,
             checking(1) + [junk + "：Unsupported ONNX protobuf wire type"]),
            ("the same model twice", t + [walk, again], REFUSED,
             checking(2) + [again + "：" + DUPLICATE]),
            # In the order given: the first refusal ends the run.
            ("first of two refusals", t + [junk, empty], REFUSED,
             checking(2) + [junk + "：Unsupported ONNX protobuf wire type"]),
            ("check only", t + ["--check-only", walk, junk], REFUSED,
             checking(2) + [junk + "：Unsupported ONNX protobuf wire type"]),
        ]
        for label, args, code, err in rows:
            with self.subTest(label):
                self.assertEqual(p.run(args), (code, b"", err))
        self.assertEqual(p.runs(), 0, "a refused run started the client")
        self.assert_workspace_removed("refusals")

    def test_check_only_sends_nothing(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        p = self.push
        files = [p.file("walk-flat.onnx", released("walk-flat.onnx")),
                 p.file("policy.onnx", testmodels.with_doc_string(released("idle-sway.onnx"), "x"))]
        self.assertEqual(p.run(["--check-only", "--target", TARGET] + files),
                         (STAGED, b"", [CHECKING % 2, CHECKED % 2]))
        self.assertEqual(p.runs(), 0)

    def test_an_altered_release_is_refused(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        program = lkprog.copy_release(self.push.root)
        script = os.path.join(os.path.dirname(program), "site", "lumenkite-models",
                              "stage-lumenkite-models.sh")
        with open(script, "ab") as f:
            f.write(b"\n")
        self.push.program = os.path.join(os.path.dirname(program), os.path.basename(PUSH))
        walk = self.push.file("walk-flat.onnx", released("walk-flat.onnx"))
        self.assertEqual(self.push.run(["--target", TARGET, walk]),
                         (BROKEN_RELEASE, b"", [NOT_VERIFIED]))
        self.assertEqual(self.push.runs(), 0)

    def test_a_refused_model_under_either_build(self):
        p = self.push
        junk = p.file("junk.onnx", b"hello")
        self.assertEqual(p.run(["--target", TARGET, junk]),
                         (REFUSED, b"", [CHECKING % 1, junk + "：Unsupported ONNX protobuf wire type"]))
        self.assertEqual(p.runs(), 0)


class PushTransfers(PushTestBase):
    def test_failing_client_and_rejected_receipt(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        p = self.push
        trot = p.file("trot-fast.onnx", released("trot-fast.onnx"))
        # The stand-in reads its whole input before it fails, unless it refuses
        # at once as a failed login does: then nothing was sent and retrying cannot help.
        for mode, message, exit_code in [("exit:255", SSH_FAILED, TRANSFER_FAILED),
                                         ("exit:1", SSH_FAILED, TRANSFER_FAILED),
                                         ("refuse:255", SSH_FAILED, LOGIN_FAILED),
                                         ("robot-bad", DIGEST, TRANSFER_FAILED)]:
            with self.subTest(mode):
                p.mode(mode)
                runs = p.runs()
                code, out, err = p.run(["--target", TARGET, trot])
                lines, progress = without_progress(err)
                # The client keeps our standard error; its diagnostics appear there.
                between = {"robot-bad": [VERIFYING], "refuse:255": []}.get(
                    mode, ["fake client diagnostics"])
                self.assertEqual((code, lines), (exit_code,
                                                 [CHECKING % 1, SENDING % 1] + between + [message]))
                self.assertEqual(progress is None, mode == "refuse:255", progress)
                # The client's own output went to the receipt file, not to ours.
                self.assertEqual(out, b"")
                self.assertEqual(p.runs(), runs + 1)
                self.assert_workspace_removed(mode)

    def test_a_receipt_that_cannot_be_written_fails(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        p = self.push
        trot = p.file("trot-fast.onnx", released("trot-fast.onnx"))
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            proc = subprocess.run([p.program, "--target", TARGET, trot], env=p.env,
                                  stdin=subprocess.DEVNULL, stdout=write_end,
                                  stderr=subprocess.PIPE, timeout=120)
        finally:
            os.close(write_end)
        self.assertEqual(proc.returncode, TRANSFER_FAILED)
        self.assertEqual(proc.stderr.decode().splitlines()[-1], NO_OUTPUT)
        self.assert_workspace_removed("closed output")

    def test_success_prints_the_receipt_and_a_repeat_sends_the_same_archive(self):
        p = self.push
        walk, idle = released("walk-flat.onnx"), released("idle-sway.onnx")
        new = testmodels.with_doc_string(released("trot-fast.onnx"), "push")
        files = [p.file("walk-flat.onnx", walk), p.file("idle-sway.onnx", idle),
                 p.file(os.path.join("export", "policy.onnx"), new)]
        models = {"walk-flat.onnx": walk, "idle-sway.onnx": idle, candidate_name(new): new}
        first = self.assert_staged(*p.run(["--target", TARGET] + files), models)
        self.assert_workspace_removed("first")
        if lkprog.IS_WINDOWS:
            return
        sent = p.recorded("stdin.bin")
        second = self.assert_staged(*p.run(list(reversed(files)) + ["--target", TARGET]), models)
        self.assertEqual(second["set_id"], first["set_id"])
        self.assertEqual(p.recorded("stdin.bin"), sent)
        self.assert_workspace_removed("second")


if __name__ == "__main__":
    unittest.main()
