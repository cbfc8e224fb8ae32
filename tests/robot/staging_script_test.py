"""The staging script run directly, under each shell a robot may have, with a fake HOME."""
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest

from robotlib import (SCRIPT, SETS, check_receipt, make_upload, sample_models, selection_text,
                      sha256, upload_archive)

SHELLS = [["dash"], ["busybox", "sh"], ["bash", "--posix"]]
# Where the script may run: each shell with this system's tools, and BusyBox
# sh with nothing but BusyBox's applets, as on a minimal robot.
ROBOTS = ([(shell[0], shell, False) for shell in SHELLS]
          + [("busybox applets", ["busybox", "sh"], True)])
ROBOT_TOOLS = ["ls", "mktemp", "mkdir", "mv", "rm", "sync", "sha256sum"]


def run_script(shell, upload, home, path=None, stdout=subprocess.PIPE):
    env = {"HOME": home, "PATH": path or os.environ["PATH"]}
    return subprocess.run([shutil.which(shell[0])] + shell[1:] + [SCRIPT, upload], env=env,
                          stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=60)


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
                receipt = check_receipt(self, p.stdout, models, home)
                # Selection order, one line of output.
                self.assertEqual([m["file"] for m in receipt["models"]],
                                 sorted(models, key=str.encode))
                self.assertEqual(p.stdout.count(b"\n"), 1)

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
        ]
        for what, models, selection in cases:
            with self.subTest(what):
                d, home = self.fresh()
                upload = make_upload(d, models, selection)
                p = run_script(SHELLS[0], upload, home)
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
        tools = ["ls", "mktemp", "mkdir", "mv", "rm", "sync"]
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
                self.assertEqual(again.stdout, first.stdout)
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
                    self.assertEqual(again.stdout, first.stdout)
                    check_receipt(self, again.stdout, models, home)
                    self.assertEqual(tree(outside), before)

    def test_replacing_never_leaves_the_id_without_a_set(self):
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
                    new_state = {n: sha256(new[n]) for n in names}
                    # The selected names; an extra file may stand beside them for a while.
                    states = [c[2] and {n: c[2].get(n) for n in names} for c in calls]
                    for (tool, _, _), state in zip(calls, states):
                        self.assertIn(state, [old_state, new_state], tool)
                    # The call just before the first new state put the set in
                    # place; the files were synced before it and after it, and
                    # the receipt came only after the last sync.
                    swap = states.index(new_state) - 1
                    self.assertEqual(calls[swap][0], "mv")
                    built = max(i for i in range(swap) if calls[i][0] == "mv")
                    self.assertIn("sync", [c[0] for c in calls[built + 1:swap]])
                    printed = [i for i, c in enumerate(calls) if c[1] > 0]
                    self.assertEqual(calls[printed[0] - 1][0], "sync")
                    self.assertTrue(all(states[i] == new_state for i in printed))

    def test_parallel_imports_of_one_selection(self):
        models = sample_models(3, size=200000)
        d, home = self.fresh()
        uploads = [make_upload(os.path.join(d, str(i)), models) for i in range(6)]
        with concurrent.futures.ThreadPoolExecutor(len(uploads)) as pool:
            results = list(pool.map(lambda u: run_script(SHELLS[0], u, home), uploads))
        for p in results:
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stdout, results[0].stdout)
        check_receipt(self, results[0].stdout, models, home)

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
