"""The release check at start, against copies of the built release folder."""
import concurrent.futures
import os
import shutil
import unittest

import lkprog
import testmodels
from lkprog import NL

MISSING = "缺少导入工具文件，请完整解压 ZIP。".encode() + NL
NOT_VERIFIED = "离线页面或接收器未通过文件核验，请重新解压完整发行包。".encode() + NL
STARTED = None  # the program got past the check and serves

SCRIPT = os.path.join("site", "lumenkite-models", "stage-lumenkite-models.sh")
PAGE = os.path.join("site", "lumenkite-robot-import.html")


def remove(root, rel):
    path = os.path.join(root, rel)
    if os.path.isdir(path):
        shutil.rmtree(path)
    else:
        os.remove(path)


def replace_with_folder(root, rel):
    remove(root, rel)
    os.mkdir(os.path.join(root, rel))


def rewrite(root, rel, change):
    path = os.path.join(root, rel)
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(change(data))


def flip_one_byte(data):
    return data[:-2] + bytes([data[-2] ^ 0x01]) + data[-1:]


CASES = [
    ("intact, started from another folder", [], STARTED),
    ("script missing", [lambda r: remove(r, SCRIPT)], MISSING),
    ("script folder missing", [lambda r: remove(r, os.path.dirname(SCRIPT))], MISSING),
    ("site missing", [lambda r: remove(r, "site")], MISSING),
    ("script is a folder", [lambda r: replace_with_folder(r, SCRIPT)], MISSING),
    ("script empty", [lambda r: rewrite(r, SCRIPT, lambda d: b"")], NOT_VERIFIED),
    ("script one byte changed", [lambda r: rewrite(r, SCRIPT, flip_one_byte)], NOT_VERIFIED),
    ("script one byte more", [lambda r: rewrite(r, SCRIPT, lambda d: d + b"\n")], NOT_VERIFIED),
    ("script line ends converted",
     [lambda r: rewrite(r, SCRIPT, lambda d: d.replace(b"\n", b"\r\n"))], NOT_VERIFIED),
    ("page missing", [lambda r: remove(r, PAGE)], NOT_VERIFIED),
    ("page is a folder", [lambda r: replace_with_folder(r, PAGE)], STARTED),
    ("wrong script and missing page",
     [lambda r: rewrite(r, SCRIPT, flip_one_byte), lambda r: remove(r, PAGE)], NOT_VERIFIED),
    ("user guide missing", [lambda r: remove(r, os.path.join("site", "lumenkite-user-guide.html"))],
     STARTED),
]


def run_case(case):
    name, changes, expected = case
    with testmodels.TempDir() as tmp:
        program = lkprog.copy_release(tmp)
        root = os.path.dirname(program)
        for change in changes:
            change(root)
        elsewhere = os.path.join(tmp, "elsewhere")
        os.mkdir(elsewhere)
        return lkprog.run_until_banner(["--no-browser", "--target", "robot@10.0.0.1"],
                                       program=program, cwd=elsewhere)


class ReleaseCheck(unittest.TestCase):
    def test_table(self):
        workers = 4 if lkprog.EMULATOR else 8
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(run_case, CASES))
        for case, (code, out, err) in zip(CASES, results):
            name, changes, expected = case
            with self.subTest(name):
                if expected is STARTED:
                    self.assertIsNone(code, err)
                    self.assertEqual(err, b"")
                    self.assertTrue(out.startswith(b"http://127.0.0.1:"), out)
                else:
                    self.assertEqual((code, out, err), (1, b"", expected))


if __name__ == "__main__":
    unittest.main()
