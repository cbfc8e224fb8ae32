"""Request paths never reach a file outside the served folder, on any platform."""
import os
import posixpath
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from rawhttp import request  # noqa: E402

SECRET = b"outside the site folder"
PAGE = "/lumenkite-robot-import.html"
SCRIPT = "/lumenkite-models/stage-lumenkite-models.sh"

# Paths that must get a plain 404. On Windows "\" is a separator, so the
# library's own ".." test lets the first ones out of the folder.
ESCAPES = [
    "/..%5csecret.txt",
    "/..%5C..%5Crelease%5Csecret.txt",
    "/%2e%2e%5csecret.txt",
    "/.%2E%5csecret.txt",
    "/%u002e%u002e%u005csecret.txt",
    "/lumenkite-models/..%5c..%5csecret.txt",
    "/..\\secret.txt",
    "/...%5csecret.txt",
    "/..%20%5csecret.txt",
    "/%252e%252e%255csecret.txt",
    "/%2e%2e/secret.txt",
    "/lumenkite-models/%2e%2e/%2e%2e/secret.txt",
    "/lumenkite-models%5c..%5c..%5csecret.txt",
    PAGE + "%00.txt",
    PAGE + "::$DATA",
    "/c:%5cwindows%5cwin.ini",
]

# Names the mount would open on Windows although they are no file of the
# site as named: folders, devices, other spellings of a file.
NOT_FILES = [
    "/lumenkite-models",
    "/lumenkite-models/",
    "/CON", "/con", "/AUX", "/COM1", "/LPT1", "/PRN", "/CONIN$", "/CONOUT$", "/NUL",
    "/nul.html", "/CON.txt", "/com1.onnx", "/lumenkite-models/AUX", "/lumenkite-models/NUL.sh",
    PAGE + ".", PAGE + "..", PAGE + "%20", PAGE + ".%20.", "/lumenkite-models./stage-lumenkite-models.sh",
    PAGE.upper(), "/Lumenkite-user-guide.html", "/LUMENKITE-MODELS/stage-lumenkite-models.sh",
    "/LUMENK~1.HTM",
    "/lumenkite-robot-import", "/lumenkite-robot-import/", "/LUMENKITE-ROBOT-IMPORT/texts.js",
    "/lumenkite-robot-import/Texts.js",
]

# Files in the site folder whose names only POSIX allows: the library would
# serve them, the program must not.
POSIX_NAMES = ["back\\slash.txt", "co:lon.txt", "...", ".. "]


class PathTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = testmodels.TempDir()
        parent = cls.tmp.__enter__()
        program = lkprog.copy_release(parent)
        release = os.path.dirname(program)
        for folder in (parent, release):
            with open(os.path.join(folder, "secret.txt"), "wb") as f:
                f.write(SECRET)
        if not lkprog.IS_WINDOWS:
            for name in POSIX_NAMES:
                with open(os.path.join(release, "site", name), "wb") as f:
                    f.write(SECRET)
        cls.site = os.path.join(release, "site")
        cls.server = lkprog.Server(program=program)
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.tmp.__exit__(None, None, None)

    def get(self, path, method="GET"):
        return request(self.port, method, path, [("Host", "127.0.0.1:%d" % self.port)])

    def test_escapes_are_refused(self):
        paths = ESCAPES + NOT_FILES
        if not lkprog.IS_WINDOWS:
            paths += ["/" + name.replace("\\", "%5c").replace(" ", "%20") for name in POSIX_NAMES]
        for path in paths:
            for method in ("GET", "HEAD"):
                with self.subTest(path=path, method=method):
                    reply = self.get(path, method)
                    self.assertEqual(reply.status, 404, reply)
                    self.assertEqual(reply.body, b"")

    def test_files_inside_are_served(self):
        for path in (PAGE, SCRIPT, "/./lumenkite-models//stage-lumenkite-models.sh"):
            with self.subTest(path=path):
                reply = self.get(path)
                self.assertEqual(reply.status, 200, reply)
                with open(os.path.join(self.site, os.path.normpath(path.lstrip("/"))), "rb") as f:
                    self.assertEqual(reply.body, f.read())

    def test_every_script_of_the_page_is_served_as_javascript(self):
        # The page's scripts and, through their imports, its modules: a module
        # with any other type, or a 404, leaves the page without its script.
        with open(os.path.join(self.site, PAGE.lstrip("/")), encoding="utf-8") as f:
            todo = ["/" + src for src in re.findall(r'<script[^>]* src="([^"]+)"', f.read())]
        seen = []
        while todo:
            path = todo.pop()
            if path in seen:
                continue
            seen.append(path)
            with self.subTest(path=path):
                reply = self.get(path)
                self.assertEqual(reply.status, 200, reply)
                self.assertRegex(reply.header("Content-Type"), r"^(text|application)/javascript")
                with open(os.path.join(self.site, os.path.normpath(path.lstrip("/"))), "rb") as f:
                    self.assertEqual(reply.body, f.read())
                for spec in re.findall(rb"^import [^;]* from '([^']+)';", reply.body, re.M):
                    todo.append(posixpath.normpath(posixpath.join(posixpath.dirname(path), spec.decode())))
        self.assertGreater(len(seen), 3, seen)

    def test_foreign_request_gets_the_guard_reply(self):
        reply = request(self.port, "GET", ESCAPES[0], [("Host", "localhost:%d" % self.port)])
        self.assertEqual(reply.status, 403)


class NonAsciiFolderTest(unittest.TestCase):
    def test_release_in_a_chinese_folder_serves_its_page(self):
        with testmodels.TempDir() as tmp:
            parent = os.path.join(tmp, "发布 测试")
            os.mkdir(parent)
            program = lkprog.copy_release(parent)
            with lkprog.Server(program=program) as server:
                reply = request(server.port, "GET", PAGE, [("Host", "127.0.0.1:%d" % server.port)])
            with open(os.path.join(os.path.dirname(program), "site", PAGE.lstrip("/")), "rb") as f:
                page = f.read()
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.body, page)


if __name__ == "__main__":
    unittest.main()
