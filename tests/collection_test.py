"""The Ansible collection passes the module validator that ansible-test runs.

ansible-test would first build a virtual environment from the network; this
runs the same validator (shipped with Debian's ansible-core) directly on
Debian's own Python packages, on a copy of the collection laid out as
ansible_collections/NAMESPACE/NAME, and applies the collection's
tests/sanity/ignore-2.14.txt as ansible-test does.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COLLECTIONS = os.path.join(ROOT, "contrib", "ansible", "ansible_collections")
COLLECTION = os.path.join("lumenkite", "robots")
VALIDATOR = ("/usr/lib/python3/dist-packages/ansible_test/_util/controller/sanity/"
             "validate-modules")


def ignored(collection_dir):
    """(path, code) pairs the collection's ignore file lets pass."""
    pairs = set()
    with open(os.path.join(collection_dir, "tests", "sanity", "ignore-2.14.txt")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            path, test = line.split(" ", 1)
            if test.startswith("validate-modules:"):
                pairs.add((path, test.split(":", 1)[1]))
    return pairs


class ValidateModules(unittest.TestCase):
    def test_modules_are_clean(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copytree(COLLECTIONS, os.path.join(tmp, "ansible_collections"))
            here = os.path.join(tmp, "ansible_collections", COLLECTION)
            modules = sorted(os.path.relpath(p, here)
                             for p in glob.glob(os.path.join(here, "plugins", "modules", "*.py")))
            self.assertTrue(modules)
            env = dict(os.environ, PYTHONPATH=tmp + os.pathsep + VALIDATOR)
            run = subprocess.run(
                ["/usr/bin/python3", os.path.join(VALIDATOR, "validate.py"), "--format", "json",
                 "--arg-spec", "--collection", "ansible_collections/lumenkite/robots",
                 "--collection-version", "1.1.0"] + modules,
                cwd=here, env=env, capture_output=True, text=True, timeout=240)
            self.assertIn(run.returncode, (0, 3), run.stderr)
            found = json.loads(run.stdout or "{}")
            allowed = ignored(here)
            left = [(path, e["code"], e["msg"])
                    for path, result in found.items()
                    for e in result["errors"] + result["warnings"]
                    if (path, e["code"]) not in allowed]
            self.assertEqual(left, [])


if __name__ == "__main__":
    if not os.path.exists(os.path.join(VALIDATOR, "validate.py")):
        sys.exit("ansible-core's module validator is missing: run tools/setup.sh")
    unittest.main()
