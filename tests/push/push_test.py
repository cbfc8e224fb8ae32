"""lumenkite-push against the stand-in SSH client: its command line, refusals, transfer
failures and success, as text and as --json.

Natively the stand-in is `ssh` on PATH; the .exe finds it where the system's
client lives, in a wine prefix of its own. Under wine only one success and one
refusal run: each start takes seconds, and the full table runs natively.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from lkprog import NL  # noqa: E402

PUSH = os.environ["LK_PUSH"]
MAX_MODEL_BYTES = int(os.environ["LK_MAX_MODEL_BYTES"])
RELEASE_VERSION = os.environ["LK_RELEASE_VERSION"]
TARGET = "pi@robot.local"

USAGE = "用法：lumenkite-push --target user@host [--check-only] [--json] 模型文件..."
NOT_ASCII = "请输入 ASCII SSH 用户和主机名。"
BAD = "地址格式应为 user@host，可使用 USB 网口的 IPv4 地址或主机名。"
COUNT = "每次请选择 1 至 16 个模型。"
NOT_ONNX = "不是 .onnx 文件。"
UNREADABLE = "无法读取文件。"
DUPLICATE = "与已选择的文件重复。"
SIZE = "模型为空或超过 16 MiB。"
NOT_VERIFIED = "离线页面或接收器未通过文件核验，请重新解压完整发行包。"
LOGIN = ("SSH 未能登录机器人，没有发送任何内容。请检查地址、主机密钥、用户和密钥，"
         "并查看标准错误中 SSH 客户端的提示。")
TRANSFER = ("SSH 传输或板端校验未完成。请查看标准错误中 SSH 客户端和机器人的提示，"
            "然后用相同的文件重试。")
DIGEST = "机器人回执中的摘要不匹配。"
CHECKING = "正在检查 %d 个模型文件。"
CHECKED = "%d 个模型全部通过检查，未发送任何内容（--check-only）。"
SENDING = "正在通过 SSH 发送 %d 个模型到 " + TARGET + "，SSH 的主机确认或密码询问会出现在终端中。"
VERIFYING = "正在核对机器人的接收回执。"
DONE = "已暂存并核对：模型集 %s。"
NO_OUTPUT = "无法在标准输出写出接收回执。"
WIRE = "Unsupported ONNX protobuf wire type"
# What a person reads under each refusal: (detail, headline, fix), as
# lumenkite-model-check gives them too.
NOT_ONNX_HINT = ("", NOT_ONNX, "只给出 .onnx 模型文件；训练检查点（.pt、.pth）要先导出为 ONNX。")
UNREADABLE_FIX = "确认路径指向一个可以打开的普通文件，没有被其他程序锁定。"
SIZE_HEADLINE = "文件为空或过大"
SIZE_FIX = "重新导出完整的模型；过大时减小网络，或检查是否导出了不需要的张量。"
WIRE_HINT = ("field 13, wire type 4 at byte 2", "文件不是完整的 ONNX 模型",
             "用 torch.onnx.export 重新导出并核对文件大小；训练检查点（.pt、.pth）改名后不能使用。")
DUPLICATE_HINT = ("", DUPLICATE, "同一个文件给了两次，或两个文件的内容完全相同；去掉其中一个。")
# A failed transfer's last line: its class's headline, then what to do.
NEXT = {"link": "发送途中连接断开了：", "robot": "机器人上的暂存脚本拒绝了这次导入：",
        "login": "没有登录到机器人：", "receipt": "机器人的回执没有通过核对："}
STAGING_SCRIPT = os.path.join("site", "lumenkite-models", "stage-lumenkite-models.sh")

# Exit codes, as documented.
STAGED, BROKEN_RELEASE, REFUSED, TRANSFER_FAILED, LOGIN_FAILED = 0, 1, 2, 3, 4
PROGRESS = re.compile(r"^已发送 ([0-9]+\.[0-9]) / ([0-9]+\.[0-9]) (KiB|MiB)")


def without_progress(err):
    """The lines apart from the progress lines, and the last progress line.

    The progress lines come from the runner's own polls, so where they fall
    among the client's own diagnostics is not fixed."""
    lines = [line for line in err if not PROGRESS.match(line)]
    progress = [line for line in err if PROGRESS.match(line)]
    return lines, progress[-1] if progress else None


released = testmodels.released_model


def refused(path, reason, hint):
    """A refusal's lines as lumenkite-model-check prints them: the path, a tab and
    the reason; the headline with the detail (the detail alone when the reason is
    its own headline); the fix."""
    detail, headline, fix = hint
    under = headline + "：" + detail if headline != reason else detail
    return [path + "\t" + reason] + (["  " + under] if under else []) + ["  怎么改：" + fix]


def failure(error, kind, file=None, refusals=(), next_step=None):
    """The --json object of a run that ends without staging."""
    body = {"ok": False, "error": error, "failure": kind, "file": file}
    if refusals:
        body["refusals"] = [{"file": f, "error": e, "reason": e, "detail": h[0],
                             "headline": h[1], "fix": h[2]} for f, e, h in refusals]
    if next_step:
        body["next"] = next_step
    return body


def one_object(test, out):
    """The single JSON line on stdout, parsed; our writer leaves "/" as it is."""
    test.assertEqual(out.count(NL), 1, out)
    test.assertTrue(out.endswith(NL), out)
    test.assertNotIn(b"\\/", out)
    return json.loads(out)


candidate_name = testmodels.candidate_name
tar_names = testmodels.tar_names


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
        err = lkprog.own_stderr(p.stderr).decode()
        lines = err.split(NL.decode())
        self_check = lines.pop() == ""
        assert self_check, "stderr does not end with a line break: %r" % err
        return p.returncode, p.stdout, lines


class PushTestBase(unittest.TestCase):
    def setUp(self):
        self.dir = testmodels.TempDir()
        self.push = Push(self.dir.__enter__())
        self.addCleanup(self.dir.__exit__, None, None, None)

    def assert_workspace_removed(self, label):
        if not lkprog.IS_WINDOWS:
            self.assertEqual(os.listdir(self.push.tmp), [], label)

    def assert_staged(self, code, out, err, models, as_json=False):
        """A success: the receipt alone on stdout, as the stand-in wrote it, naming models;
        with as_json inside the success object."""
        self.assertEqual(code, STAGED, err)
        shown = one_object(self, out)
        recorded = json.loads(self.push.recorded("receipt.json"))
        if as_json:
            self.assertEqual(shown, {"ok": True, "receipt": recorded, "target": TARGET})
            receipt = shown["receipt"]
        else:
            receipt = shown
        self.assertEqual(receipt, recorded)
        self.assertEqual({m["file"]: m["sha256"] for m in receipt["models"]},
                         {n: hashlib.sha256(b).hexdigest() for n, b in models.items()})
        n = len(models)
        lines, progress = without_progress(err)
        self.assertEqual(lines, [CHECKING % n, SENDING % n, VERIFYING, DONE % receipt["set_id"]])
        # The client took the whole archive, and that was shown before the receipt was checked.
        sent, total, _ = PROGRESS.match(progress).groups()
        self.assertEqual((sent, progress.endswith("iB。")), (total, True), progress)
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
        not_regular = "不是普通文件（例如设备或命名管道）"
        empty_hint = ("0 bytes: the file is empty", SIZE_HEADLINE, SIZE_FIX)

        def unreadable(path, why):
            return refused(path, UNREADABLE, (why, UNREADABLE, UNREADABLE_FIX))
        # (label, arguments, exit code, stderr lines); nothing is said before
        # the command line, the address and the count are accepted.
        rows = [
            ("no arguments", [], REFUSED, [USAGE]),
            ("no target", [walk], REFUSED, [USAGE]),
            ("no files", t, REFUSED, [USAGE]),
            ("--target without a value", [walk, "--target"], REFUSED, [USAGE]),
            ("two targets", t + t + [walk], REFUSED, [USAGE]),
            ("an unknown option", t + ["--no-browser", walk], REFUSED, [USAGE]),
            ("standard input as a file", t + ["-"], REFUSED, [USAGE]),
            ("an option as a target", ["--target", "-oProxyCommand=x@h", walk], REFUSED, [BAD]),
            ("an empty target", ["--target", "", walk], REFUSED, [BAD]),
            ("a non-ASCII target", ["--target", "pi@hé", walk], REFUSED, [NOT_ASCII]),
            ("17 files", t + seventeen, REFUSED, [COUNT]),
            ("not .onnx", t + [pt], REFUSED, checking(1) + refused(pt, NOT_ONNX, NOT_ONNX_HINT)),
            ("missing", t + [missing], REFUSED, checking(1) + unreadable(missing, "没有这个文件")),
            ("a FIFO", t + [fifo], REFUSED, checking(1) + unreadable(fifo, not_regular)),
            ("a folder", t + [folder], REFUSED, checking(1) + unreadable(folder, "这是一个文件夹")),
            ("a device", t + [device], REFUSED, checking(1) + unreadable(device, not_regular)),
            ("empty", t + [walk, empty], REFUSED, checking(2) + refused(empty, SIZE, empty_hint)),
            # The file's size, not the bytes the check read.
            ("over 16 MiB", t + [over], REFUSED, checking(1) + refused(over, SIZE, (
                "16777217 bytes (16.0 MiB), 1 over the limit of 16777216 (16 MiB)",
                SIZE_HEADLINE, SIZE_FIX))),
            ("no model", t + [junk], REFUSED, checking(1) + refused(junk, WIRE, WIRE_HINT)),
            ("the same model twice", t + [walk, again], REFUSED,
             checking(2) + refused(again, DUPLICATE, DUPLICATE_HINT)),
            # Every file is judged, in the order given, with or without --check-only.
            ("two refusals", t + [junk, walk, empty], REFUSED,
             checking(3) + refused(junk, WIRE, WIRE_HINT) + refused(empty, SIZE, empty_hint)),
            ("check only, two refused and one good", t + ["--check-only", junk, walk, pt],
             REFUSED, checking(3) + refused(junk, WIRE, WIRE_HINT)
             + refused(pt, NOT_ONNX, NOT_ONNX_HINT)),
        ]
        for label, args, code, err in rows:
            with self.subTest(label):
                self.assertEqual(p.run(args), (code, b"", err))
        self.assertEqual(p.runs(), 0, "a refused run started the client")
        self.assert_workspace_removed("refusals")

    def test_json_refusals_are_one_object_on_stdout(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        p = self.push
        walk = p.file("walk-flat.onnx", released("walk-flat.onnx"))
        junk = p.file("junk.onnx", b"hello")
        pt = p.file("policy.pt", released("walk-flat.onnx"))
        t = ["--json", "--target", TARGET]
        # (label, arguments, exit code, stdout object, stderr lines as without --json)
        rows = [
            ("usage", ["--json", walk], REFUSED, failure(USAGE, "usage"), [USAGE]),
            ("usage, --json after the fault", ["--bogus", walk, "--json"], REFUSED,
             failure(USAGE, "usage"), [USAGE]),
            ("address", ["--json", "--target", "pi@hé", walk], REFUSED,
             failure(NOT_ASCII, "refused"), [NOT_ASCII]),
            ("count", t + [walk] * 17, REFUSED, failure(COUNT, "refused"), [COUNT]),
            ("one file", t + [junk], REFUSED,
             failure(WIRE, "refused", junk, [(junk, WIRE, WIRE_HINT)]),
             [CHECKING % 1] + refused(junk, WIRE, WIRE_HINT)),
            ("two files, check only", t + ["--check-only", pt, walk, junk], REFUSED,
             failure(NOT_ONNX, "refused", pt,
                     [(pt, NOT_ONNX, NOT_ONNX_HINT), (junk, WIRE, WIRE_HINT)]),
             [CHECKING % 3] + refused(pt, NOT_ONNX, NOT_ONNX_HINT) + refused(junk, WIRE, WIRE_HINT)),
        ]
        for label, args, code, body, err in rows:
            with self.subTest(label):
                got_code, out, got_err = p.run(args)
                self.assertEqual((got_code, got_err), (code, err))
                self.assertEqual(one_object(self, out), body)
        self.assertEqual(p.runs(), 0, "a refused run started the client")

    def test_help_and_version(self):
        p = self.push
        if not lkprog.IS_WINDOWS:
            code, out, err = p.run(["--help"])
            self.assertEqual((code, err), (STAGED, []))
            text = out.decode()
            self.assertTrue(text.startswith(USAGE + NL.decode()), text)
            for word in ("--target", "--check-only", "--json", "--version", "-h, --help"):
                self.assertIn(word, text)
            for code_line in range(5):
                self.assertIn("\n  %d  " % code_line, text)
            # Asking for help or the version needs nothing else, and nothing else is done.
            for args in (["-h"], ["--target", TARGET, "--help", "--bogus"], ["--json", "--help"]):
                with self.subTest(args):
                    self.assertEqual(p.run(args), (STAGED, out, []))
        with open(os.path.join(lkprog.RELEASE_DIR, STAGING_SCRIPT), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        version = ("lumenkite-push %s\n%s  site/lumenkite-models/stage-lumenkite-models.sh\n"
                   % (RELEASE_VERSION, digest))
        self.assertEqual(p.run(["--version"]), (STAGED, version.encode().replace(b"\n", NL), []))
        self.assertEqual(p.runs(), 0)

    def test_check_only_sends_nothing(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        p = self.push
        files = [p.file("walk-flat.onnx", released("walk-flat.onnx")),
                 p.file("policy.onnx", testmodels.with_doc_string(released("idle-sway.onnx"), "x"))]
        self.assertEqual(p.run(["--check-only", "--target", TARGET] + files),
                         (STAGED, b"", [CHECKING % 2, CHECKED % 2]))
        code, out, err = p.run(["--check-only", "--json", "--target", TARGET] + files)
        self.assertEqual((code, err), (STAGED, [CHECKING % 2, CHECKED % 2]))
        contents = [released("walk-flat.onnx"),
                    testmodels.with_doc_string(released("idle-sway.onnx"), "x")]
        names = ["walk-flat.onnx", candidate_name(contents[1])]
        self.assertEqual(one_object(self, out), {
            "ok": True, "target": TARGET,
            "checked": [{"file": n, "sha256": hashlib.sha256(c).hexdigest()}
                        for n, c in sorted(zip(names, contents))]})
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
        code, out, err = self.push.run(["--json", "--target", TARGET, walk])
        self.assertEqual((code, err), (BROKEN_RELEASE, [NOT_VERIFIED]))
        self.assertEqual(one_object(self, out), failure(NOT_VERIFIED, "release"))
        self.assertEqual(self.push.runs(), 0)

    def test_a_refused_model_under_either_build(self):
        p = self.push
        junk = p.file("junk.onnx", b"hello")
        self.assertEqual(p.run(["--target", TARGET, junk]),
                         (REFUSED, b"", [CHECKING % 1] + refused(junk, WIRE, WIRE_HINT)))
        self.assertEqual(p.runs(), 0)


class PushTransfers(PushTestBase):
    def test_failing_client_and_rejected_receipt(self):
        if lkprog.IS_WINDOWS:
            self.skipTest("the full table runs natively")
        p = self.push
        trot = p.file("trot-fast.onnx", released("trot-fast.onnx"))
        # The stand-in reads its whole input before it fails, unless it refuses
        # at once as a failed login does: then nothing was sent and retrying cannot help.
        # (mode, message, exit code, failure class)
        rows = [("exit:255", TRANSFER, TRANSFER_FAILED, "link"),
                ("exit:1", TRANSFER, TRANSFER_FAILED, "robot"),
                ("refuse:255", LOGIN, LOGIN_FAILED, "login"),
                ("robot-bad", DIGEST, TRANSFER_FAILED, "receipt")]
        for mode, message, exit_code, kind in rows:
            for as_json in (False, True):
                with self.subTest(mode, json=as_json):
                    p.mode(mode)
                    runs = p.runs()
                    args = (["--json"] if as_json else []) + ["--target", TARGET, trot]
                    code, out, err = p.run(args)
                    lines, progress = without_progress(err)
                    # The client keeps our standard error; its diagnostics appear there.
                    between = {"robot-bad": [VERIFYING], "refuse:255": []}.get(
                        mode, ["fake client diagnostics"])
                    # The last line names the class and says what to do next.
                    self.assertEqual((code, lines[:-1]),
                                     (exit_code, [CHECKING % 1, SENDING % 1] + between + [message]))
                    self.assertTrue(lines[-1].startswith(NEXT[kind]), lines[-1])
                    self.assertEqual(progress is None, mode == "refuse:255", progress)
                    # The client's own output went to the receipt file, not to ours.
                    if as_json:
                        self.assertEqual(one_object(self, out),
                                         failure(message, kind, next_step=lines[-1]))
                    else:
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
        second = self.assert_staged(*p.run(list(reversed(files)) + ["--json", "--target", TARGET]),
                                    models, as_json=True)
        self.assertEqual(second["set_id"], first["set_id"])
        self.assertEqual(p.recorded("stdin.bin"), sent)
        self.assert_workspace_removed("second")


if __name__ == "__main__":
    unittest.main()
