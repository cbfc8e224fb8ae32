"""The Windows package holds the three programs and every file of the release's site/.

Packs the build's install rules into a ZIP of its own (cpack, in a temporary
folder) and compares its list with the release folder the build made.
"""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lkprog  # noqa: E402

CPACK = os.environ["LK_CPACK"]
BUILD = os.environ["LK_BUILD_DIR"]
TOP = "lumenkite-import-windows/"
PROGRAMS = ["LumenkiteImport.exe", "lumenkite-push.exe", "lumenkite-model-check.exe"]
# What the release check and the page need, whatever else site/ holds.
REQUIRED = ["site/lumenkite-robot-import.html", "site/lumenkite-user-guide.html",
            "site/lumenkite-models/stage-lumenkite-models.sh"]


def site_files():
    site = os.path.join(lkprog.RELEASE_DIR, "site")
    found = []
    for folder, _, names in os.walk(site):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), lkprog.RELEASE_DIR)
                         .replace(os.sep, "/"))
    return found


class Package(unittest.TestCase):
    def test_holds_the_programs_and_the_whole_site(self):
        with tempfile.TemporaryDirectory(prefix="lk-package-") as out:
            subprocess.run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                           check=True, stdout=subprocess.DEVNULL, cwd=BUILD)
            with zipfile.ZipFile(os.path.join(out, "lumenkite-import-windows.zip")) as z:
                names = {n for n in z.namelist() if not n.endswith("/")}
        expected = {TOP + n for n in PROGRAMS + site_files()}
        self.assertEqual(sorted(expected - names), [], "missing from the package")
        self.assertEqual(sorted(names - expected), [], "in the package but not in the release")
        for name in REQUIRED:
            self.assertIn(TOP + name, names)


if __name__ == "__main__":
    unittest.main()
