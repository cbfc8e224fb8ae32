"""The staging script run directly, under each shell a robot may have, with a fake HOME."""
import concurrent.futures
import glob
import grp
import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import unittest

from robotlib import (ROOT, SCRIPT, SETS, ask_query_script, check_receipt, make_upload,
                      sample_models, selection_text, sha256, upload_archive)

SHELLS = [["dash"], ["busybox", "sh"], ["bash", "--posix"]]
# Where the script may run: each shell with this system's tools, and BusyBox
# sh with nothing but BusyBox's applets, as on a minimal robot.
ROBOTS = ([(shell[0], shell, False) for shell in SHELLS]
          + [("busybox applets", ["busybox", "sh"], True)])
ROBOT_TOOLS = ["id", "ls", "mktemp", "mkdir", "mv", "rm", "sync", "date", "sha256sum"]


def free_ids(count):
    """Numbers above useradd's range that no account or group holds: a robot
    account and another one, made with setuid alone."""
    taken = {p.pw_uid for p in pwd.getpwall()} | {g.gr_gid for g in grp.getgrall()}
    return [n for n in range(61000, 65000) if n not in taken][:count]


ROBOT, OTHER = free_ids(2)
# push's query script, which lists what the staging script records.
QUERY = os.path.join(ROOT, "push", "lumenkite-robot-query.sh")
RECORD_FAILED = "stage-lumenkite-models.sh: 模型集已暂存，但未能记为当前模型集："


def listed(home, shell=("dash",), path=None, question="list", selection=None):
    """The query script's answer to question ("list", or "probe" of selection) for home."""
    p = ask_query_script([shutil.which(shell[0])] + list(shell[1:]) + [QUERY],
                         {"HOME": home, "PATH": path or os.environ["PATH"]}, question, selection)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout)


def receipt_bytes(models, previous):
    """The receipt as the script prints it, byte for byte."""
    set_id = sha256(selection_text(models))
    entries = ",".join('{"file":"%s","sha256":"%s"}' % (n, sha256(models[n]))
                       for n in sorted(models, key=str.encode))
    return ('{"schema":1,"state":"staged","set_id":"%s","directory":"%s/%s/models",'
            '"models":[%s],"previous":"%s"}\n' % (set_id, SETS, set_id, entries, previous)).encode()


def without_previous(receipt):
    """The receipt's bytes before its last key, "previous"."""
    head, _, _ = receipt.rpartition(b',"previous":')
    return head


def run_script(shell, upload, home, path=None, stdout=subprocess.PIPE, session=False,
               user=None, script=SCRIPT):
    """With session, the script leads a process group of its own (see cutting_tools);
    with user, it runs as that account, with no other group."""
    env = {"HOME": home, "PATH": path or os.environ["PATH"]}
    account = {} if user is None else {"user": user, "group": user, "extra_groups": []}
    return subprocess.run([shutil.which(shell[0])] + shell[1:] + [script, upload], env=env,
                          stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=60, start_new_session=session,
                          **account)


def tree(folder):
    """Every entry under folder: relative name to (inode, link count, bytes or link target)."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if os.path.islink(path):
                content = os.readlink(path)
            elif os.path.isdir(path):
                content = None
            else:
                with open(path, "rb") as f:
                    content = f.read()
            found[os.path.relpath(path, folder)] = (st.st_ino, st.st_nlink, content)
    return found


def replace_with(path, make):
    os.remove(path)
    make(path)


def busybox_tools(d):
    """A PATH folder of BusyBox applets only."""
    bindir = os.path.join(d, "busybox-bin")
    os.mkdir(bindir)
    for tool in ROBOT_TOOLS:
        os.symlink(shutil.which("busybox"), os.path.join(bindir, tool))
    return bindir


def stub_tools(d, stubs, applets=False, tools=ROBOT_TOOLS):
    """A PATH folder of the robot's tools (the system's, or BusyBox's
    applets), sha256sum the digest tool, where stubs (tool name to shell text
    run with the real tool as "$real") stand in for some of them."""
    bindir, realdir = os.path.join(d, "stub-bin"), os.path.join(d, "real-bin")
    os.mkdir(bindir)
    os.mkdir(realdir)
    for tool in tools:
        real = os.path.join(realdir, tool)
        if applets:
            os.symlink(shutil.which("busybox"), real)
        else:
            os.symlink(shutil.which(tool), real)
        target = os.path.join(bindir, tool)
        if tool not in stubs:
            os.symlink(real, target)
            continue
        with open(target, "w") as f:
            f.write(f"#!/bin/sh\nreal='{real}'\n"
                    f"PATH='{os.path.dirname(shutil.which('sed'))}'\n{stubs[tool]}\n")
        os.chmod(target, 0o755)
    return bindir


# The tools of the script that can change the sets folder.
CHANGING_TOOLS = ("mkdir", "mktemp", "mv", "rm", "sync")


def recording_tools(d, staged, out, applets):
    """A PATH folder whose changing tools first log their name, the length of
    out and the digests under staged, then run the system's tool or BusyBox's
    applet; returns the folder and the log."""
    bindir, log = os.path.join(d, "bin"), os.path.join(d, "log")
    os.mkdir(bindir)
    real = (lambda tool: shutil.which("busybox") + " " + tool) if applets else shutil.which
    for tool in set(ROBOT_TOOLS) - set(CHANGING_TOOLS):
        os.symlink(shutil.which("busybox" if applets else tool), os.path.join(bindir, tool))
    for tool in CHANGING_TOOLS:
        with open(os.path.join(bindir, tool), "w") as f:
            f.write(f"""#!/bin/sh
{{ printf 'call {tool} %s\\n' "$({shutil.which('wc')} -c <'{out}')"
  if [ -d '{staged}' ]; then {shutil.which('sha256sum')} '{staged}'/*; fi
}} >>'{log}' 2>/dev/null </dev/null
exec {real(tool)} "$@"
""")
        os.chmod(os.path.join(bindir, tool), 0o755)
    return bindir, log


def cutting_tools(d, applets, cut_after, signal_name):
    """A PATH folder whose changing tools run the system's tool or BusyBox's
    applet and count the calls; the cut_after-th call, once done, sends
    signal_name to its process group, the script's own (session=True).
    Returns the folder and the count file."""
    bindir, count = os.path.join(d, "bin"), os.path.join(d, "count")
    os.mkdir(bindir)
    with open(count, "w") as f:
        f.write("0\n")
    real = (lambda tool: shutil.which("busybox") + " " + tool) if applets else shutil.which
    for tool in set(ROBOT_TOOLS) - set(CHANGING_TOOLS):
        os.symlink(shutil.which("busybox" if applets else tool), os.path.join(bindir, tool))
    for tool in CHANGING_TOOLS:
        with open(os.path.join(bindir, tool), "w") as f:
            f.write(f"""#!/bin/sh
{real(tool)} "$@"
rc=$?
read n <'{count}'
n=$((n + 1))
echo "$n" >'{count}'
[ "$n" -ne {cut_after} ] || kill -s {signal_name} 0
exit $rc
""")
        os.chmod(os.path.join(bindir, tool), 0o755)
    return bindir, count


def read_record(log):
    """[(tool, output length, file name to digest, or None without a set)]"""
    calls = []
    with open(log) as f:
        for line in f:
            if line.startswith("call "):
                _, tool, length = line.split()
                calls.append((tool, int(length), None))
            else:
                digest, path = line.split()
                tool, length, found = calls[-1]
                calls[-1] = (tool, length, dict(found or {}, **{os.path.basename(path): digest}))
    return calls


def hidden_entries(sets):
    """What runs left beside the sets: hidden entries of sets/ and anything
    but models/ in a set folder."""
    found = []
    for entry in os.listdir(sets) if os.path.isdir(sets) else []:
        if entry.startswith("."):
            found.append(entry)
        elif os.path.isdir(os.path.join(sets, entry)):
            found += [os.path.join(entry, e) for e in os.listdir(os.path.join(sets, entry))
                      if e != "models"]
    return found


def digests(folder):
    if not os.path.isdir(folder):
        return None
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = sha256(f.read())
    return found or None


# Hostile uploads: (what, refusal names, builder(upload, outside)). outside is a
# folder of the robot user's own, beside the upload, with a selection.txt and
# files under the selected names.
LINKED_UPLOADS = [
    ("models is a symlink to a folder", "models 是符号链接",
     lambda up, out: (shutil.rmtree(os.path.join(up, "models")),
                      os.symlink(out, os.path.join(up, "models")))),
    ("a model is a symlink", "models/policy-01.onnx 是符号链接",
     lambda up, out: replace_with(os.path.join(up, "models", "policy-01.onnx"),
                                  lambda p: os.symlink(os.path.join(out, "policy-01.onnx"), p))),
    ("selection.txt is a symlink", "selection.txt 是符号链接",
     lambda up, out: replace_with(os.path.join(up, "selection.txt"),
                                  lambda p: os.symlink(os.path.join(out, "selection.txt"), p))),
    ("the script's own entry is a symlink", "stage-lumenkite-models.sh 是符号链接",
     lambda up, out: os.symlink(os.path.join(out, "policy-00.onnx"),
                                os.path.join(up, "stage-lumenkite-models.sh"))),
    ("an entry with an odd name is a symlink", "上传内容中有符号链接",
     lambda up, out: os.symlink(out, os.path.join(up, "a b"))),
    ("a model is a hard link to a file outside", "models/policy-01.onnx 是硬链接",
     lambda up, out: replace_with(os.path.join(up, "models", "policy-01.onnx"),
                                  lambda p: os.link(os.path.join(out, "policy-01.onnx"), p))),
    ("two models are one file", "models/policy-00.onnx 是硬链接",
     lambda up, out: replace_with(os.path.join(up, "models", "policy-01.onnx"),
                                  lambda p: os.link(os.path.join(up, "models", "policy-00.onnx"),
                                                    p))),
    ("selection.txt is a hard link to a file outside", "selection.txt 是硬链接",
     lambda up, out: replace_with(os.path.join(up, "selection.txt"),
                                  lambda p: os.link(os.path.join(out, "selection.txt"), p))),
]


class StagingScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lk-staging-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.count = 0

    def fresh(self):
        """A new folder with an empty home in it."""
        self.count += 1
        d = os.path.join(self.tmp, str(self.count))
        os.makedirs(os.path.join(d, "home"))
        return d, os.path.join(d, "home")

    def assert_refused(self, p, home):
        self.assertNotEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, b"")
        self.assertIn(b"stage-lumenkite-models.sh: ", p.stderr)
        sets = os.path.join(home, SETS)
        self.assertEqual(os.listdir(sets) if os.path.isdir(sets) else [], [])

    def test_stages_and_prints_receipt(self):
        models = sample_models(3)
        models["a-b_c.1.onnx"] = b""  # an empty file is a file too
        for shell in SHELLS:
            with self.subTest(shell=shell[0]):
                d, home = self.fresh()
                p = run_script(shell, make_upload(d, models), home)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr, b"")
                check_receipt(self, p.stdout, models, home)
                # Selection order, one line of output.
                self.assertEqual(p.stdout, receipt_bytes(models, "new"))

    def test_previous_tells_what_was_under_the_id(self):
        models = sample_models(2)
        other = {"other.onnx": b"another selection"}

        def spoil(home, change):
            staged = os.path.join(home, SETS, sha256(selection_text(models)), "models")
            change(staged)

        def write(path):
            with open(path, "wb") as f:
                f.write(b"spoilt")

        def id_is_a_file(staged):
            shutil.rmtree(os.path.dirname(staged))
            write(os.path.dirname(staged))

        def give_away(path):
            if os.geteuid() != 0:
                self.skipTest("chown needs root")
            os.chown(path, OTHER, OTHER)
        # (what, the selection staged first or None, what is then done to this
        # selection's set, "previous" of the next run). A file another account
        # owns or may write can change after the receipt: never "same".
        cases = [
            ("no set yet", None, None, "new"),
            ("another selection's set only", other, None, "new"),
            ("this set as it was", models, None, "same"),
            ("changed bytes", models,
             lambda st: write(os.path.join(st, "policy-01.onnx")), "replaced"),
            ("a file more", models, lambda st: write(os.path.join(st, "extra.onnx")), "replaced"),
            ("a file missing", models, lambda st: os.remove(os.path.join(st, "policy-00.onnx")),
             "replaced"),
            ("the id is a file", models, id_is_a_file, "replaced"),
            ("a file another account owns", models,
             lambda st: give_away(os.path.join(st, "policy-01.onnx")), "replaced"),
            ("a file others may write", models,
             lambda st: os.chmod(os.path.join(st, "policy-01.onnx"), 0o606), "replaced"),
            ("a file the group may write", models,
             lambda st: os.chmod(os.path.join(st, "policy-00.onnx"), 0o660), "replaced"),
        ]
        for what, before, change, previous in cases:
            for robot, shell, applets in ROBOTS:
                with self.subTest(what, robot=robot):
                    d, home = self.fresh()
                    if before is not None:
                        first = run_script(SHELLS[0], make_upload(os.path.join(d, "1"), before),
                                           home)
                        self.assertEqual(first.returncode, 0, first.stderr)
                    if change is not None:
                        spoil(home, change)
                    path = busybox_tools(d) if applets else None
                    p = run_script(shell, make_upload(os.path.join(d, "2"), models), home,
                                   path=path)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertEqual(p.stdout, receipt_bytes(models, previous))
                    staged = os.path.join(home, SETS, sha256(selection_text(models)), "models")
                    self.assertEqual(digests(staged), {n: sha256(b) for n, b in models.items()})

    def test_records_current_and_history(self):
        # Each staging, whatever it found under the id, is the current set
        # and the last line of the history, as the query script lists them.
        selections = {"first": sample_models(2), "second": {"other.onnx": b"another selection"}}
        ids = {k: sha256(selection_text(m)) for k, m in selections.items()}

        def spoil(home):
            staged = os.path.join(home, SETS, ids["first"], "models", "policy-01.onnx")
            with open(staged, "ab") as f:
                f.write(b"spoilt")
        # (what is staged, what is done before, "previous")
        steps = [("first", None, "new"), ("first", None, "same"), ("first", spoil, "replaced"),
                 ("second", None, "new"), ("first", None, "same")]
        for robot, shell, applets in ROBOTS:
            with self.subTest(robot=robot):
                d, home = self.fresh()
                path = busybox_tools(d) if applets else None
                base = os.path.dirname(os.path.join(home, SETS))
                for i, (key, before, previous) in enumerate(steps):
                    models = selections[key]
                    if before is not None:
                        before(home)
                    p = run_script(shell, make_upload(os.path.join(d, str(i)), models), home,
                                   path=path)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertNotIn(RECORD_FAILED.encode(), p.stderr)
                    self.assertEqual(p.stdout, receipt_bytes(models, previous))
                    answer = listed(home, shell)
                    self.assertEqual(answer["current"], ids[key])
                    self.assertEqual([h["set_id"] for h in answer["history"]],
                                     [ids[k] for k, _, _ in steps[:i + 1]])
                # The user's own, private, and nothing left beside them.
                self.assertEqual(sorted(os.listdir(base)), ["current", "history", "sets"])
                for name in ("current", "history"):
                    st = os.lstat(os.path.join(base, name))
                    self.assertEqual((st.st_mode & 0o777, st.st_uid), (0o600, os.geteuid()))

        # The history keeps the last 20 stagings, lines it cannot read included.
        d, home = self.fresh()
        base = os.path.dirname(os.path.join(home, SETS))
        os.makedirs(os.path.join(home, SETS))
        old = ["%d %s" % (1000 + i, sha256(b"%d" % i)) for i in range(24)] + ["not a line"]
        with open(os.path.join(base, "history"), "w") as f:
            f.write("\n".join(old))
        p = run_script(SHELLS[0], make_upload(d, selections["first"]), home)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        with open(os.path.join(base, "history")) as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[:19], old[-19:])
        self.assertRegex(lines[19], r"^[0-9]+ %s$" % ids["first"])
        self.assertEqual(lines[20:], [""])

    def test_a_failure_to_record_keeps_the_staged_set(self):
        # The set is staged and its receipt printed as ever; only the record
        # is missing, said on standard error, and nothing is written through
        # a link.
        models = sample_models(2)

        def folder(base, outside, name):
            os.mkdir(os.path.join(base, name))

        def link_to_folder(base, outside, name):
            os.symlink(outside, os.path.join(base, name))

        def no_date(tools):
            os.remove(os.path.join(tools, "date"))
        # (what, change to the folder beside sets/ and the file, change to the
        # PATH folder, what the message says)
        cases = [
            ("current is a folder", folder, "current", None, "current 是目录。"),
            ("history is a link to a folder", link_to_folder, "history", None, "history 是目录。"),
            ("current is a link to a folder", link_to_folder, "current", None, "current 是目录。"),
            ("no date", None, None, no_date, "无法读取当前时间"),
        ]
        for what, change, name, tools, message in cases:
            for robot, shell, applets in ROBOTS:
                if tools is not None and not applets:
                    continue
                with self.subTest(what, robot=robot):
                    d, home = self.fresh()
                    base = os.path.dirname(os.path.join(home, SETS))
                    os.makedirs(os.path.join(home, SETS))
                    outside = os.path.join(d, "outside")
                    os.mkdir(outside)
                    if change is not None:
                        change(base, outside, name)
                    path = busybox_tools(d) if applets else None
                    if tools is not None:
                        tools(path)
                    for previous in ("new", "same"):
                        p = run_script(shell, make_upload(os.path.join(d, previous), models),
                                       home, path=path)
                        self.assertEqual(p.returncode, 0, p.stderr)
                        self.assertEqual(p.stdout, receipt_bytes(models, previous))
                        check_receipt(self, p.stdout, models, home)
                        self.assertIn(RECORD_FAILED.encode(), p.stderr)
                        self.assertIn(message.encode(), p.stderr)
                    self.assertEqual(os.listdir(outside), [])
                    self.assertFalse([e for e in os.listdir(base) if e.startswith(".")])

    def test_refuses_bad_uploads(self):
        good = sample_models(2)
        cases = [
            # (what, models present in models/, selection.txt bytes)
            ("parent folder", {"../x.onnx": b"1"}, b"../x.onnx\n"),
            ("parent folder itself", {}, b"..\n"),
            ("absolute name", {"a.onnx": b"1"}, b"/a.onnx\n"),
            ("slash", {"a.onnx": b"1"}, b"models/a.onnx\n"),
            ("blank", {"a b.onnx": b"1"}, b"a b.onnx\n"),
            ("single quote", {"a'b.onnx": b"1"}, b"a'b.onnx\n"),
            ("double quote", {'a"b.onnx': b"1"}, b'a"b.onnx\n'),
            ("hidden", {".hidden.onnx": b"1"}, b".hidden.onnx\n"),
            ("no .onnx", {"model.bin": b"1"}, b"model.bin\n"),
            ("only .onnx", {".onnx": b"1"}, b".onnx\n"),
            ("carriage return", {"a.onnx": b"1"}, b"a.onnx\r\n"),
            ("non-ASCII", {"\u00e4.onnx": b"1"}, "\u00e4.onnx\n".encode()),
            ("NUL byte", {"a.onnx": b"1"}, b"a.onnx\x00\n"),
            ("empty line", good, selection_text(good) + b"\n"),
            ("empty line first", good, b"\n" + selection_text(good)),
            ("no final line feed", good, selection_text(good)[:-1]),
            ("name twice", {"a.onnx": b"1"}, b"a.onnx\na.onnx\n"),
            ("empty selection", {}, b""),
            ("missing model", {"policy-00.onnx": good["policy-00.onnx"]}, selection_text(good)),
            ("extra model", dict(good, **{"extra.onnx": b"2"}), selection_text(good)),
            ("extra hidden file", dict(good, **{".x": b"2"}), selection_text(good)),
            # Names no selection line can spell, beside the selected ones.
            ("a name spanning two selected names with a line feed",
             {"a.onnx": b"1", "b.onnx": b"2", "a.onnx\nb.onnx": b"3"}, b"a.onnx\nb.onnx\n"),
            ("a selected name and a line feed", {"a.onnx": b"1", "a.onnx\n": b"2"}, b"a.onnx\n"),
            ("a line feed and a selected name", {"a.onnx": b"1", "\na.onnx": b"2"}, b"a.onnx\n"),
            ("a selected name and a carriage return", {"a.onnx": b"1", "a.onnx\r": b"2"},
             b"a.onnx\n"),
        ]
        for what, models, selection in cases:
            for shell in SHELLS:
                with self.subTest(what, shell=shell[0]):
                    d, home = self.fresh()
                    upload = make_upload(d, models, selection)
                    p = run_script(shell, upload, home)
                    self.assert_refused(p, home)
        # Not plain files: a folder and a symbolic link under a selected name.
        for what in ("folder", "symlink"):
            with self.subTest(what):
                d, home = self.fresh()
                upload = make_upload(d, {"b.onnx": b"1"}, b"a.onnx\nb.onnx\n")
                target = os.path.join(upload, "models", "a.onnx")
                if what == "folder":
                    os.mkdir(target)
                else:
                    os.symlink(os.path.join(upload, "selection.txt"), target)
                self.assert_refused(run_script(SHELLS[0], upload, home), home)

    def test_refuses_linked_uploads(self):
        models = sample_models(2)
        for what, refusal, build in LINKED_UPLOADS:
            for robot, shell, applets in ROBOTS:
                with self.subTest(what, robot=robot):
                    d, home = self.fresh()
                    path = busybox_tools(d) if applets else None
                    outside = os.path.join(d, "outside")
                    os.mkdir(outside)
                    with open(os.path.join(outside, "selection.txt"), "wb") as f:
                        f.write(selection_text(models))
                    for name in models:
                        with open(os.path.join(outside, name), "wb") as f:
                            f.write(b"not from this upload: " + name.encode())
                    upload = make_upload(d, models)
                    build(upload, outside)
                    before = tree(outside)
                    p = run_script(shell, upload, home, path=path)
                    self.assert_refused(p, home)
                    self.assertIn(refusal.encode(), p.stderr)
                    self.assertEqual(tree(outside), before)

    def test_refuses_busybox_hard_link_to_an_absolute_path(self):
        # BusyBox tar makes such a link where GNU tar refuses it.
        d, home = self.fresh()
        secret = os.path.join(d, "secret.onnx")
        with open(secret, "wb") as f:
            f.write(b"the robot user's own file")
        models = sample_models(1)
        selection = selection_text(dict(models, **{"secret.onnx": b""}))
        archive = upload_archive(models, selection=selection,
                                 links=[("models/secret.onnx", "hardlink", secret)])
        upload = os.path.join(d, "upload")
        os.mkdir(upload)
        subprocess.run(["busybox", "tar", "-xf", "-", "-C", upload], input=archive, check=True)
        self.assertEqual(os.stat(os.path.join(upload, "models", "secret.onnx")).st_ino,
                         os.stat(secret).st_ino)
        path = busybox_tools(d)
        for robot, shell, applets in ROBOTS:
            with self.subTest(robot=robot):
                p = run_script(shell, upload, home, path=path if applets else None)
                self.assert_refused(p, home)
                self.assertIn("models/secret.onnx 是硬链接".encode(), p.stderr)
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), b"the robot user's own file")

    def test_digest_tools(self):
        models = sample_models(2)
        tools = ["id", "ls", "mktemp", "mkdir", "mv", "rm", "sync", "date"]
        receipts = {}
        for digest in ("sha256sum", "openssl", "shasum", None):
            with self.subTest(digest=digest):
                d, home = self.fresh()
                bindir = os.path.join(d, "bin")
                os.mkdir(bindir)
                for tool in tools + ([digest] if digest else []):
                    os.symlink(shutil.which(tool), os.path.join(bindir, tool))
                for shell in SHELLS[:2]:
                    p = run_script(shell, make_upload(os.path.join(d, shell[0]), models), home,
                                   path=bindir)
                    if digest is None:
                        self.assert_refused(p, home)
                        self.assertIn(b"SHA-256", p.stderr)
                    else:
                        self.assertEqual(p.returncode, 0, p.stderr)
                        receipts[digest] = check_receipt(self, p.stdout, models, home)
        self.assertEqual(len(set(map(str, receipts.values()))), 1)

    def test_digest_tool_output_is_read_strictly(self):
        # The models are hashed in one run of the tool; a stand-in alters
        # what it prints for files (named on its command line), never for
        # standard input. Every line must be a digest and the file asked
        # for, in the order asked; the first file not accounted for is named.
        models = sample_models(3)
        last = "policy-02.onnx"
        # (what, the stand-in's text, the file named, or None when staged)
        cases = [
            ("as the tool prints", '"$real" "$@"', None),
            ("openssl -r's star before each name", '"$real" "$@" | sed "s/  / */"', None),
            ("a line fewer than files", '"$real" "$@" | sed "\\$d"', last),
            ("nothing at all", ':', "policy-00.onnx"),
            ("a line more", '"$real" "$@"; echo extra', last),
            ("a blank line between", '"$real" "$@" | sed "1G"', "policy-01.onnx"),
            ("the lines reversed", '"$real" "$@" | sed -n "1!G;h;\\$p"', "policy-00.onnx"),
            ("uppercase hex", '"$real" "$@" | sed "2s/^[0-9a-f]*/\\U&/"', "policy-01.onnx"),
            ("63 digits", '"$real" "$@" | sed "3s/^.//"', last),
            ("another file's name", '"$real" "$@" | sed "2s/-01/-00/"', "policy-01.onnx"),
            ("failed, all lines printed", '"$real" "$@"; exit 1', last),
        ]
        for what, stub, named in cases:
            text = f'[ "$#" -eq 0 ] && exec "$real"\n{stub}'
            for shell in SHELLS:
                with self.subTest(what, shell=shell[0]):
                    d, home = self.fresh()
                    path = stub_tools(d, {"sha256sum": text})
                    p = run_script(shell, make_upload(d, models), home, path=path)
                    if named is None:
                        self.assertEqual((p.returncode, p.stderr), (0, b""))
                        self.assertEqual(p.stdout, receipt_bytes(models, "new"))
                    else:
                        self.assert_refused(p, home)
                        self.assertIn(f"无法计算 {named} 的摘要。".encode(), p.stderr)

    def test_a_set_read_again_wrongly_is_never_the_same(self):
        # A digest tool that drops a line when it reads a staged set: the
        # set is not taken as this one ("same"), the probe finds it absent,
        # and the list still gives every model's digest, file by file.
        models = sample_models(3)
        stub = ('[ "$#" -eq 0 ] && exec "$real"\n'
                'case $(pwd) in */sets/*) "$real" "$@" | sed "\\$d" ;;\n'
                '  *) exec "$real" "$@" ;;\nesac')
        for shell in SHELLS:
            with self.subTest(shell=shell[0]):
                d, home = self.fresh()
                first = run_script(shell, make_upload(os.path.join(d, "1"), models), home)
                self.assertEqual(first.stdout, receipt_bytes(models, "new"), first.stderr)
                truth = listed(home, shell)
                path = stub_tools(d, {"sha256sum": stub},
                                  tools=ROBOT_TOOLS + ["cat", "wc", "tr", "sort", "grep"])
                self.assertEqual(listed(home, shell, path=path), truth)
                probe = listed(home, shell, path=path, question="probe",
                               selection=selection_text(models))
                self.assertEqual(probe["state"], "absent")
                self.assertEqual(listed(home, shell, question="probe",
                                        selection=selection_text(models))["state"], "staged")
                again = run_script(shell, make_upload(os.path.join(d, "2"), models), home,
                                   path=path)
                self.assertEqual(again.stdout, receipt_bytes(models, "replaced"), again.stderr)

    def test_link_counts_from_one_listing(self):
        # The models' link counts come from one ls of them all, whose lines
        # go by name whatever their order; a model ls gives no line for, or
        # a line that names no model, is refused as unreadable.
        models = sample_models(3)
        many = '[ "$#" -gt 3 ] || exec "$real" "$@"\n'
        unreadable = "无法读取上传内容中 models/{} 的链接数。"
        # (what, the stand-in's text for more than one operand, the refusal)
        cases = [
            ("lines in another order", '"$real" "$@" | sed -n "1!G;h;\\$p"', None),
            ("a model left out", '"$real" "$@" | sed "/policy-01/d"',
             unreadable.format("policy-01.onnx")),
            ("ls failed on one", '"$real" "$@" | sed "/policy-02/d"; exit 2',
             unreadable.format("policy-02.onnx")),
            ("names quoted", '"$real" "$@" | sed "s/\\.\\/.*/\'&\'/"',
             unreadable.format("policy-00.onnx")),
            ("a line twice", '"$real" "$@" | sed "1p"', unreadable.format("policy-00.onnx")),
            ("a link count of 2", '"$real" "$@" | sed "/policy-01/s/ 1 / 2 /"',
             "models/policy-01.onnx 是硬链接"),
        ]
        for what, stub, refusal in cases:
            for shell in SHELLS:
                with self.subTest(what, shell=shell[0]):
                    d, home = self.fresh()
                    path = stub_tools(d, {"ls": many + stub})
                    p = run_script(shell, make_upload(d, models), home, path=path)
                    if refusal is None:
                        self.assertEqual(p.stdout, receipt_bytes(models, "new"), p.stderr)
                    else:
                        self.assert_refused(p, home)
                        self.assertIn(refusal.encode(), p.stderr)

    def test_syncs_the_set_alone_where_sync_takes_files(self):
        # A stand-in sync logs each call's operands. Where sync takes them,
        # the set's files, the folders whose entries changed and those down
        # from HOME are named, and nothing syncs the whole machine; where it
        # refuses them, or only warns that it ignores them, a plain sync
        # follows and nothing is said.
        models = sample_models(3)
        set_id = sha256(selection_text(models))
        log_line = 'printf "%s\\n" "call $#" "$@" >>"$SYNC_LOG"\n'
        # (what, the stand-in's text after logging)
        kinds = [
            ("takes files", 'exec "$real" "$@"'),
            ("refuses files", '[ "$#" -eq 0 ] || { echo "sync: extra operand" >&2; exit 1; }\n'
                              'exec "$real"'),
            ("warns it ignores files", '[ "$#" -eq 0 ] || echo "sync: ignoring all arguments" >&2\n'
                                      'exec "$real"'),
        ]
        for what, stub in kinds:
            for robot, shell, applets in ROBOTS:
                with self.subTest(what, robot=robot):
                    d, home = self.fresh()
                    path = stub_tools(d, {"sync": log_line + stub}, applets)
                    log = os.path.join(d, "sync.log")
                    env = {"HOME": home, "PATH": path, "SYNC_LOG": log}
                    p = subprocess.run([shutil.which(shell[0])] + shell[1:]
                                       + [SCRIPT, make_upload(d, models)], env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual((p.returncode, p.stderr), (0, b""))
                    self.assertEqual(p.stdout, receipt_bytes(models, "new"))
                    calls = []
                    with open(log) as f:
                        for line in f.read().splitlines():
                            if line.startswith("call "):
                                calls.append([])
                            else:
                                calls[-1].append(line)
                    sets = os.path.join(home, SETS)
                    final = os.path.join(sets, set_id)
                    built, after = calls[0], calls[-1] if what == "takes files" else calls[2]
                    # Before the swap: the set being built, its files and folders.
                    self.assertEqual(built[0], "--")
                    tmp = built[2]
                    self.assertRegex(os.path.basename(tmp), r"^\.incoming\.")
                    self.assertEqual(built[1:], [os.path.join(tmp, "models"), tmp]
                                     + [os.path.join(tmp, "models", n) for n in models])
                    # After it, before the receipt: the set, the sets folder
                    # and each folder up to HOME.
                    up = [sets]
                    while up[-1] != home:
                        up.append(os.path.dirname(up[-1]))
                    self.assertEqual(after, ["--", os.path.join(final, "models"), final] + up
                                     + [os.path.join(final, "models", n) for n in models])
                    if what == "takes files":
                        self.assertEqual(len(calls), 2)
                    else:
                        self.assertEqual(calls, [built, [], after, []])
        # A plain sync that fails as well refuses the set.
        d, home = self.fresh()
        path = stub_tools(d, {"sync": "exit 1"})
        p = run_script(SHELLS[0], make_upload(d, models), home, path=path)
        self.assert_refused(p, home)
        self.assertIn("无法把模型集写入存储（sync 失败）。".encode(), p.stderr)

    def test_retry_keeps_the_set(self):
        models = sample_models(2)
        d, home = self.fresh()
        first = run_script(SHELLS[0], make_upload(os.path.join(d, "1"), models), home)
        self.assertEqual(first.returncode, 0, first.stderr)
        check_receipt(self, first.stdout, models, home)
        staged = os.path.join(home, SETS, sha256(selection_text(models)), "models")
        before = os.stat(staged).st_ino
        for shell in SHELLS:
            with self.subTest(shell=shell[0]):
                again = run_script(shell, make_upload(os.path.join(d, shell[0]), models), home)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(again.stdout, receipt_bytes(models, "same"))
                self.assertEqual(os.stat(staged).st_ino, before)

        # A set spoilt on the robot is replaced by the one that arrives, and
        # nothing the spoilt set links to is written through.
        def write(path, data=b"spoilt"):
            with open(path, "wb") as f:
                f.write(data)

        def folder_under(staged, name):
            os.remove(os.path.join(staged, name))
            os.mkdir(os.path.join(staged, name))
            write(os.path.join(staged, name, "inside"))

        def id_is_a_file(staged, outside):
            shutil.rmtree(os.path.dirname(staged))
            write(os.path.dirname(staged))

        spoilings = [
            ("changed bytes", lambda st, out: write(os.path.join(st, "policy-01.onnx"))),
            ("a file missing", lambda st, out: os.remove(os.path.join(st, "policy-01.onnx"))),
            ("a file more", lambda st, out: write(os.path.join(st, "extra.onnx"))),
            ("a folder under a selected name", lambda st, out: folder_under(st, "policy-01.onnx")),
            ("a symlink under a selected name",
             lambda st, out: replace_with(os.path.join(st, "policy-01.onnx"),
                                          lambda p: os.symlink(os.path.join(out, "x.onnx"), p))),
            ("models is a symlink", lambda st, out: (shutil.rmtree(st), os.symlink(out, st))),
            ("the id is a file", id_is_a_file),
            # Read as a pattern over the selection, this name matched it.
            ("a name spanning both selected names with a line feed",
             lambda st, out: write(os.path.join(st, "policy-00.onnx\npolicy-01.onnx"))),
            ("a selected name and a carriage return",
             lambda st, out: write(os.path.join(st, "policy-01.onnx\r"))),
        ]
        for what, spoil in spoilings:
            for robot, shell, applets in ROBOTS:
                with self.subTest(what, robot=robot):
                    d, home = self.fresh()
                    outside = os.path.join(d, "outside")
                    os.mkdir(outside)
                    write(os.path.join(outside, "x.onnx"), b"outside")
                    write(os.path.join(outside, "policy-01.onnx"), b"outside")
                    p = run_script(shell, make_upload(os.path.join(d, "1"), models), home)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    spoil(os.path.join(home, SETS, sha256(selection_text(models)), "models"),
                          outside)
                    before = tree(outside)
                    path = busybox_tools(d) if applets else None
                    again = run_script(shell, make_upload(os.path.join(d, "2"), models), home,
                                       path=path)
                    self.assertEqual(again.returncode, 0, again.stderr)
                    self.assertEqual(again.stdout, receipt_bytes(models, "replaced"))
                    check_receipt(self, again.stdout, models, home)
                    self.assertEqual(tree(outside), before)

    def test_replacing_never_shows_a_mixed_set(self):
        # Every tool the script runs that can change the sets folder is a shim
        # that records the set under the id and the length of the output so
        # far before it runs. Only these tools change the folder, so every
        # state a reader could find between them is in the record.
        new = sample_models(3)
        names = sorted(new)
        set_id = sha256(selection_text(new))
        cases = [
            # (what, the set already staged or None, an extra file in it)
            ("no set yet", None, False),
            ("other bytes under the same names", sample_models(3), False),
            ("other bytes and a file more", sample_models(3), True),
        ]
        for what, old, extra in cases:
            for robot, shell, applets in ROBOTS:
                with self.subTest(what, robot=robot):
                    d, home = self.fresh()
                    staged = os.path.join(home, SETS, set_id, "models")
                    if old is not None:
                        first = run_script(shell, make_upload(os.path.join(d, "old"), old), home)
                        self.assertEqual(first.returncode, 0, first.stderr)
                        if extra:
                            with open(os.path.join(staged, "extra.onnx"), "wb") as f:
                                f.write(b"extra")
                    out = os.path.join(d, "out")
                    bindir, log = recording_tools(d, staged, out, applets)
                    with open(out, "wb") as f:
                        p = run_script(shell, make_upload(os.path.join(d, "new"), new), home,
                                       path=bindir, stdout=f)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    with open(out, "rb") as f:
                        check_receipt(self, f.read(), new, home)
                    calls = read_record(log) + [("exit", os.path.getsize(out), digests(staged))]
                    old_state = None if old is None else {n: sha256(old[n]) for n in names}
                    if extra:
                        old_state["extra.onnx"] = sha256(b"extra")
                    new_state = {n: sha256(new[n]) for n in names}
                    states = [c[2] for c in calls]
                    # The call just before the first new state renamed the set
                    # in. An old set was renamed aside by the call before it:
                    # the id stood empty between the two and nowhere else.
                    swap = states.index(new_state) - 1
                    self.assertEqual(calls[swap][0], "mv")
                    aside = swap
                    if old is not None:
                        aside = swap - 1
                        self.assertEqual(calls[aside][0], "mv")
                        self.assertIsNone(states[swap])
                    for i, ((tool, _, _), state) in enumerate(zip(calls, states)):
                        if i != swap:
                            self.assertIn(state, [old_state, new_state], tool)
                    # The files were synced before the swap and after it, and
                    # the receipt came only after the last sync.
                    built = max(i for i in range(aside) if calls[i][0] == "mv")
                    self.assertIn("sync", [c[0] for c in calls[built + 1:aside]])
                    printed = [i for i, c in enumerate(calls) if c[1] > 0]
                    self.assertEqual(calls[printed[0] - 1][0], "sync")
                    self.assertTrue(all(states[i] == new_state for i in printed))

    def test_a_cut_run_leaves_one_whole_set(self):
        # The run is cut after each call of a tool that can change the sets
        # folder: by SIGKILL to its process group (a crash, a dropped session:
        # nothing of the script runs after it) and by SIGTERM (the script's
        # trap runs). Only those tools change the folder, so every place a
        # cut can fall is covered. Then two runs: another selection, which
        # must clean up and put back an id left without a set, and the cut
        # import again, which must stage.
        new = sample_models(3)
        set_id = sha256(selection_text(new))
        new_state = {n: sha256(b) for n, b in new.items()}
        other = {"other.onnx": b"another selection"}
        cases = [
            # (what, the set already staged or None, an extra file in it)
            ("no set yet", None, False),
            ("other bytes under the same names", sample_models(3), False),
            ("other bytes and a file more", sample_models(3), True),
        ]
        for what, old, extra in cases:
            template, template_home = self.fresh()
            staged = os.path.join(template_home, SETS, set_id, "models")
            old_state = None
            if old is not None:
                first = run_script(SHELLS[0], make_upload(template, old), template_home)
                self.assertEqual(first.returncode, 0, first.stderr)
                old_state = {n: sha256(b) for n, b in old.items()}
                if extra:
                    with open(os.path.join(staged, "extra.onnx"), "wb") as f:
                        f.write(b"extra")
                    old_state["extra.onnx"] = sha256(b"extra")
            for robot, shell, applets in ROBOTS:
                for sig in ("KILL", "TERM"):
                    with self.subTest(what, robot=robot, signal=sig):
                        self.check_cuts(shell, applets, sig, template_home, new, old_state,
                                        new_state, other)

    def check_cuts(self, shell, applets, sig, template_home, new, old_state, new_state, other):
        set_id = sha256(selection_text(new))
        window = []
        cut_after = 1
        while True:
            d, home = self.fresh()
            shutil.copytree(template_home, home, symlinks=True, dirs_exist_ok=True)
            sets = os.path.join(home, SETS)
            staged = os.path.join(sets, set_id, "models")
            bindir, count = cutting_tools(d, applets, cut_after, sig)
            p = run_script(shell, make_upload(os.path.join(d, "cut"), new), home, path=bindir,
                           session=True)
            with open(count) as f:
                if int(f.read()) < cut_after:
                    # Every call was cut after once: the run went through.
                    self.assertEqual(p.returncode, 0, p.stderr)
                    break
            where = f"cut after call {cut_after}"
            # Before its trap is set, SIGTERM ends the script at once.
            self.assertIn(p.returncode, [-signal.SIGKILL] if sig == "KILL"
                          else [1, -signal.SIGTERM], where)
            state = digests(staged)
            if state is None and old_state is not None:
                # Only SIGKILL between the two renames of the swap leaves the
                # id empty; the old set is then whole beside it.
                self.assertEqual(sig, "KILL", where)
                window.append(cut_after)
                aside = glob.glob(os.path.join(sets, ".replaced.*", "set", "models"))
                self.assertEqual([digests(a) for a in aside], [old_state], where)
            else:
                self.assertIn(state, [old_state, new_state], where)
            if p.stdout:
                self.assertEqual(p.stdout, receipt_bytes(new, "new" if old_state is None
                                                         else "replaced"), where)
                self.assertEqual(state, new_state, where)
            if sig == "TERM":
                self.assertEqual(hidden_entries(sets), [], where)

            path = busybox_tools(d) if applets else None
            after = run_script(shell, make_upload(os.path.join(d, "other"), other), home,
                               path=path)
            self.assertEqual(after.returncode, 0, after.stderr)
            self.assertIn(digests(staged), [old_state, new_state], where)
            self.assertEqual(hidden_entries(sets), [], where)
            shutil.rmtree(os.path.join(sets, sha256(selection_text(other))))
            found = digests(staged)
            again = run_script(shell, make_upload(os.path.join(d, "again"), new), home,
                               path=path)
            self.assertEqual(again.returncode, 0, again.stderr)
            previous = ("same" if found == new_state else "new" if found is None
                        else "replaced")
            self.assertEqual(again.stdout, receipt_bytes(new, previous), where)
            check_receipt(self, again.stdout, new, home)
            cut_after += 1
        self.assertGreater(cut_after, 3)
        if old_state is not None and sig == "KILL":
            self.assertEqual(len(window), 1, window)

    def test_leftovers_of_other_runs(self):
        # Hidden folders under sets as other runs leave them: each name
        # carries its run's boot id and process id. A live run's are left
        # alone; those of a run that is over, or of an earlier boot, go,
        # and an id such a run left empty gets its old set back. A folder
        # this script did not make (another account's, or not named as the
        # script names them) is never used: it stays, and its set never
        # appears under an id.
        with open("/proc/sys/kernel/random/boot_id") as f:
            boot = f.read().strip()
        earlier_boot = "00000000-0000-4000-8000-000000000000"
        live = os.getpid()
        ended = subprocess.Popen(["true"])
        ended.wait()
        dead = ended.pid
        keys = ("live", "earlier", "dead", "there", "foreign", "foreign set", "no suffix",
                "short suffix", "odd suffix")
        ids = {k: sha256(k.encode()) for k in keys}
        # (path under sets, given to another account, kept)
        incoming = [
            (f".incoming.{boot}.{live}.aaaaaa", False, True),
            (f".incoming.{boot}.{dead}.bbbbbb", False, False),
            (f".incoming.{earlier_boot}.{live}.cccccc", False, False),
            (f"{ids['there']}/.incoming.{boot}.{dead}.dddddd", False, False),
            (f".incoming.{boot}.{dead}", False, True),
            (f".incoming.{boot}.{dead}.ffffff", True, True),
        ]
        # (id, what follows it in the name, what is given to another account
        # ("folder", "set" or None), whether the id is still there, kept)
        replaced = [
            ("live", f"{boot}.{live}.eeeeee", None, False, True),
            ("earlier", f"{earlier_boot}.{live}.eeeeee", None, False, False),
            ("dead", f"{boot}.{dead}.eeeeee", None, False, False),
            ("there", f"{boot}.{dead}.eeeeee", None, True, False),
            ("foreign", f"{boot}.{dead}.eeeeee", "folder", False, True),
            ("foreign set", f"{boot}.{dead}.eeeeee", "set", False, True),
            ("no suffix", f"{boot}.{dead}", None, False, True),
            ("short suffix", f"{boot}.{dead}.eeeee", None, False, True),
            ("odd suffix", f"{boot}.{dead}.ee-eee", None, False, True),
        ]
        if os.geteuid() != 0:
            incoming = [row for row in incoming if not row[1]]
            replaced = [row for row in replaced if row[2] is None]
        models = sample_models(1)
        for robot, shell, applets in ROBOTS:
            with self.subTest(robot=robot):
                d, home = self.fresh()
                sets = os.path.join(home, SETS)

                def plant_set(folder, data):
                    os.makedirs(os.path.join(folder, "models"))
                    with open(os.path.join(folder, "models", "m.onnx"), "wb") as f:
                        f.write(data)
                for path, foreign, _ in incoming:
                    plant_set(os.path.join(sets, path), b"half-built")
                    if foreign:
                        os.chown(os.path.join(sets, path), OTHER, OTHER)
                for key, tail, foreign, there, _ in replaced:
                    aside = os.path.join(sets, f".replaced.{ids[key]}.{tail}")
                    plant_set(os.path.join(aside, "set"), b"old " + key.encode())
                    if foreign:
                        os.chown(aside if foreign == "folder" else os.path.join(aside, "set"),
                                 OTHER, OTHER)
                    if there:
                        plant_set(os.path.join(sets, ids[key]), b"now " + key.encode())
                path = busybox_tools(d) if applets else None
                p = run_script(shell, make_upload(d, models), home, path=path)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr, b"")
                for path, _, kept in incoming:
                    self.assertEqual(os.path.isdir(os.path.join(sets, path)), kept, path)
                for key, tail, _, there, kept in replaced:
                    aside = os.path.join(sets, f".replaced.{ids[key]}.{tail}")
                    self.assertEqual(os.path.isdir(aside), kept, key)
                    under_id = digests(os.path.join(sets, ids[key], "models"))
                    expected = {"m.onnx": sha256(b"now " + key.encode())} if there else None
                    if not kept and not there:
                        expected = {"m.onnx": sha256(b"old " + key.encode())}
                    self.assertEqual(under_id, expected, key)

    def test_parallel_imports_of_one_selection(self):
        models = sample_models(3, size=200000)
        # Onto no set, and each replacing, or finding, what the others swap in.
        for old in (None, sample_models(3, size=200000)):
            for shell in SHELLS[:2]:
                with self.subTest(shell=shell[0], old=old is not None):
                    d, home = self.fresh()
                    if old is not None:
                        first = run_script(shell, make_upload(os.path.join(d, "old"), old), home)
                        self.assertEqual(first.returncode, 0, first.stderr)
                    uploads = [make_upload(os.path.join(d, str(i)), models) for i in range(6)]
                    with concurrent.futures.ThreadPoolExecutor(len(uploads)) as pool:
                        results = list(pool.map(lambda u: run_script(shell, u, home), uploads))
                    for p in results:
                        self.assertEqual(p.returncode, 0, p.stderr)
                        self.assertEqual(without_previous(p.stdout),
                                         without_previous(results[0].stdout))
                    check_receipt(self, results[0].stdout, models, home)
                    # Some import found what was there first; the others may
                    # have found its set.
                    said = {json.loads(p.stdout)["previous"] for p in results}
                    first = "new" if old is None else "replaced"
                    self.assertIn(first, said)
                    self.assertLessEqual(said, {first, "same", "new"})

    def test_failure_part_way_leaves_no_set(self):
        # The sets folder on a 1 MiB file system: the first two models fit,
        # the third runs out of space while it is being moved in.
        models = {f"m{i}.onnx": os.urandom(400 * 1024) for i in range(3)}
        d, home = self.fresh()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", home],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", home])
        for shell in SHELLS:
            with self.subTest(shell=shell[0]):
                p = run_script(shell, make_upload(os.path.join(d, shell[0]), models), home)
                self.assert_refused(p, home)
                self.assertIn("无法暂存模型 m2.onnx".encode(), p.stderr)
        # The same file system takes a smaller set afterwards.
        small = sample_models(1)
        p = run_script(SHELLS[0], make_upload(os.path.join(d, "small"), small), home)
        self.assertEqual(p.returncode, 0, p.stderr)
        check_receipt(self, p.stdout, small, home)

    def test_refuses_a_linked_folder_down_to_the_sets(self):
        # Each folder from HOME down to sets moved elsewhere and linked to:
        # the set staged there would be read, and a new one written,
        # wherever the link points.
        staged = sample_models(2)
        for part in (".local", os.path.join(".local", "share"), os.path.dirname(SETS), SETS):
            for robot, shell, applets in ROBOTS:
                for what, models in (("the set there", staged), ("a new set", sample_models(1))):
                    with self.subTest(part, robot=robot, upload=what):
                        d, home = self.fresh()
                        first = run_script(SHELLS[0], make_upload(os.path.join(d, "1"), staged),
                                           home)
                        self.assertEqual(first.returncode, 0, first.stderr)
                        elsewhere = os.path.join(d, "elsewhere")
                        os.rename(os.path.join(home, part), elsewhere)
                        os.symlink(elsewhere, os.path.join(home, part))
                        before = tree(elsewhere)
                        path = busybox_tools(d) if applets else None
                        p = run_script(shell, make_upload(os.path.join(d, "2"), models), home,
                                       path=path)
                        self.assertNotEqual(p.returncode, 0)
                        self.assertEqual(p.stdout, b"")
                        message = f"目录 {os.path.join(home, part)} 是符号链接，不予暂存。"
                        self.assertIn(message.encode(), p.stderr)
                        self.assertEqual(tree(elsewhere), before)
        # HOME itself may be a link.
        for robot, shell, applets in ROBOTS:
            with self.subTest("HOME", robot=robot):
                d, home = self.fresh()
                link = os.path.join(d, "home-link")
                os.symlink(home, link)
                path = busybox_tools(d) if applets else None
                p = run_script(shell, make_upload(d, staged), link, path=path)
                self.assertEqual(p.returncode, 0, p.stderr)
                check_receipt(self, p.stdout, staged, link)

    # The robot account runs the script; another account, OTHER, shares the
    # robot. Both are bare numbers set with setuid, so no account is made.
    ACCOUNT_ROBOTS = [r for r in ROBOTS if r[0] in ("dash", "busybox applets")]

    def robot_home(self):
        """A new folder, home and all the robot account's, and the script where it can read it."""
        if os.geteuid() != 0:
            self.skipTest("running as other accounts needs root")
        os.chmod(self.tmp, 0o711)
        script = os.path.join(self.tmp, "stage-lumenkite-models.sh")
        if not os.path.exists(script):
            shutil.copyfile(SCRIPT, script)
            os.chmod(script, 0o644)
        d, home = self.fresh()
        os.chown(d, ROBOT, ROBOT)
        os.chown(home, ROBOT, ROBOT)
        return d, home, script

    def robot_run(self, robot, d, name, models, home, script):
        """Stages models as the robot account, from an upload of its own in d/name."""
        _, shell, applets = robot
        upload = make_upload(os.path.join(d, name), models)
        for root, dirs, files in os.walk(os.path.dirname(upload)):
            for entry in [root] + [os.path.join(root, e) for e in dirs + files]:
                os.chown(entry, ROBOT, ROBOT)
        path = busybox_tools(os.path.join(d, name)) if applets else None
        return run_script(shell, upload, home, path=path, user=ROBOT, script=script)

    def assert_refused_untouched(self, p, home, message):
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stdout, b"")
        self.assertIn(f"stage-lumenkite-models.sh: {message}".encode(), p.stderr)

    def test_refuses_folders_others_can_write_or_own(self):
        # Each folder from .local down to the set, as a robot account with
        # a careless umask or a root shell might leave it. The set is there
        # and whole; another account could have planted it, or change it
        # after the receipt, so it is neither "same" nor touched.
        models = sample_models(2)
        set_id = sha256(selection_text(models))
        share = os.path.join(".local", "share")
        parts = [".local", share, os.path.dirname(SETS), SETS, os.path.join(SETS, set_id),
                 os.path.join(SETS, set_id, "models")]
        writable, foreign = "可被其他用户写入，不予暂存。", "不属于当前用户，不予暂存。"
        # (what, change, message after the folder's name)
        changes = [
            ("writable by all, sticky", lambda p: os.chmod(p, 0o1777), writable),
            ("writable by others only", lambda p: os.chmod(p, 0o757), writable),
            ("writable by the group only", lambda p: os.chmod(p, 0o770), writable),
            ("another account's", lambda p: os.chown(p, OTHER, OTHER), foreign),
            ("root's", lambda p: os.chown(p, 0, 0), foreign),
        ]
        for part in parts:
            for what, change, message in changes:
                for robot in self.ACCOUNT_ROBOTS:
                    with self.subTest(part, change=what, robot=robot[0]):
                        d, home, script = self.robot_home()
                        first = self.robot_run(robot, d, "1", models, home, script)
                        self.assertEqual(first.stdout, receipt_bytes(models, "new"), first.stderr)
                        folder = os.path.join(home, part)
                        change(folder)
                        before = tree(os.path.join(home, ".local"))
                        p = self.robot_run(robot, d, "2", models, home, script)
                        self.assert_refused_untouched(p, home, f"目录 {folder} {message}")
                        self.assertEqual(tree(os.path.join(home, ".local")), before)
                        # Mended, the set is the robot's own again, and kept.
                        os.chown(folder, ROBOT, ROBOT)
                        os.chmod(folder, 0o700)
                        again = self.robot_run(robot, d, "3", models, home, script)
                        self.assertEqual(again.stdout, receipt_bytes(models, "same"), again.stderr)

    def test_a_set_planted_by_another_account_is_never_taken(self):
        # The robot account's folders are 0755, as a umask of 022 makes them,
        # except one that is open to all. Through it another account plants
        # this selection's set with the very bytes the import carries, and a
        # .replaced folder of a cut run holding a set for an empty id.
        models = sample_models(2)
        second = {"second.onnx": b"second selection"}
        set_id, second_id = (sha256(selection_text(m)) for m in (models, second))
        sets_rel = os.path.dirname(SETS)
        # (hole, its mode, what the other account does from the robot's home,
        # the folder refused once the hole is closed)
        holes = [
            (SETS, 0o1777, f"""
                mkdir -p "$1/{SETS}/{set_id}/models" "$1/{SETS}/.replaced.{second_id}.$2.abcdef/set/models"
                cp "$3"/* "$1/{SETS}/{set_id}/models/"
                cp "$4"/* "$1/{SETS}/.replaced.{second_id}.$2.abcdef/set/models/"
             """, os.path.join(SETS, set_id)),
            (os.path.join(".local", "share"), 0o777, f"""
                mv "$1/{sets_rel}" "$1/{sets_rel}.moved"
                mkdir -p "$1/{SETS}/{set_id}/models"
                cp "$3"/* "$1/{SETS}/{set_id}/models/"
             """, sets_rel),
        ]
        with open("/proc/sys/kernel/random/boot_id") as f:
            ended = subprocess.Popen(["true"])
            ended.wait()
            run = f"{f.read().strip()}.{ended.pid}"
        for hole, mode, plant, refused in holes:
            for robot in self.ACCOUNT_ROBOTS:
                with self.subTest(hole, robot=robot[0]):
                    d, home, script = self.robot_home()
                    first = self.robot_run(robot, d, "1", {"first.onnx": b"1"}, home, script)
                    self.assertEqual(first.returncode, 0, first.stderr)
                    for part in (".local", os.path.join(".local", "share"), sets_rel, SETS):
                        os.chmod(os.path.join(home, part), 0o755)
                    os.chmod(os.path.join(home, hole), mode)
                    bytes_of = {}
                    for name, selection in (("released", models), ("second bytes", second)):
                        bytes_of[name] = os.path.join(d, name)
                        os.mkdir(bytes_of[name])
                        for n, data in selection.items():
                            with open(os.path.join(bytes_of[name], n), "wb") as f:
                                f.write(data)
                    subprocess.run(["sh", "-euc", plant, "sh", home, run, bytes_of["released"],
                                    bytes_of["second bytes"]], check=True, user=OTHER,
                                   group=OTHER, extra_groups=[])
                    before = tree(os.path.join(home, ".local"))
                    p = self.robot_run(robot, d, "2", models, home, script)
                    self.assert_refused_untouched(
                        p, home, f"目录 {os.path.join(home, hole)} 可被其他用户写入，不予暂存。")
                    self.assertEqual(tree(os.path.join(home, ".local")), before)
                    # The robot's user closes the hole; what was planted stays
                    # the other account's, and is still refused.
                    os.chmod(os.path.join(home, hole), 0o755)
                    p = self.robot_run(robot, d, "3", models, home, script)
                    self.assert_refused_untouched(
                        p, home, f"目录 {os.path.join(home, refused)} 不属于当前用户，不予暂存。")
                    self.assertEqual(tree(os.path.join(home, ".local")), before)
                    if hole != SETS:
                        continue
                    # The planted leftover is not put under the empty id: the
                    # second selection is staged new, from its own upload.
                    p = self.robot_run(robot, d, "4", second, home, script)
                    self.assertEqual(p.stdout, receipt_bytes(second, "new"), p.stderr)
                    staged = os.path.join(home, SETS, second_id, "models")
                    self.assertEqual(digests(staged), {n: sha256(b) for n, b in second.items()})
                    self.assertEqual({os.lstat(os.path.join(staged, n)).st_uid for n in second},
                                     {ROBOT})
                    for planted in (set_id, f".replaced.{second_id}.{run}.abcdef"):
                        inside = os.path.relpath(os.path.join(SETS, planted), ".local")
                        self.assertEqual(tree(os.path.join(home, ".local", inside)),
                                         {os.path.relpath(k, inside): v for k, v in before.items()
                                          if k.startswith(inside + os.sep)}, planted)

    def test_sets_folder_unusable(self):
        d, home = self.fresh()
        os.makedirs(os.path.dirname(os.path.join(home, SETS)))
        with open(os.path.join(home, SETS), "w") as f:
            f.write("not a folder")
        p = run_script(SHELLS[0], make_upload(d, sample_models(1)), home)
        self.assertNotEqual(p.returncode, 0)
        self.assertEqual(p.stdout, b"")
        with self.subTest("HOME unset"):
            p = subprocess.run(["dash", SCRIPT, make_upload(os.path.join(d, "x"), sample_models(1))],
                               env={"PATH": os.environ["PATH"]}, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
            self.assertNotEqual(p.returncode, 0)
            self.assertEqual(p.stdout, b"")
            self.assertIn(b"HOME", p.stderr)


if __name__ == "__main__":
    unittest.main()
