"""The staging script run directly, under each shell a robot may have, with a fake HOME."""
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest

from robotlib import SCRIPT, SETS, check_receipt, make_upload, sample_models, selection_text, sha256

SHELLS = [["dash"], ["busybox", "sh"], ["bash", "--posix"]]


def run_script(shell, upload, home, path=None):
    env = {"HOME": home, "PATH": path or os.environ["PATH"]}
    return subprocess.run([shutil.which(shell[0])] + shell[1:] + [SCRIPT, upload], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)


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
        # A set spoilt on the robot is replaced by the one that arrives.
        with open(os.path.join(staged, "policy-01.onnx"), "wb") as f:
            f.write(b"spoilt")
        again = run_script(SHELLS[0], make_upload(os.path.join(d, "spoilt"), models), home)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout, first.stdout)
        check_receipt(self, again.stdout, models, home)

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
