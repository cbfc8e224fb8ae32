#!/usr/bin/python3
"""Fails when an #include of ours points up the tree.

Dependencies run one way: launcher -> webapi -> importflow -> {modelcheck,
transfer} -> base, with the start-up checks (startup/) beside webapi and the
HTTP front (httpfront/, on base alone) below it; push (the scripted import)
sits on startup and importflow, and uses neither the launcher nor the web API.
testing/ (test-only support) may use the subsystems below webapi; only tests,
benchmarks and test support may include it.

Also fails when a file outside httpfront/ reaches into the HTTP library's
internals (its detail namespace): only the front may, so a new version of the
library touches that room alone.
"""
import os
import re
import sys

BELOW = {
    "base": set(),
    "modelcheck": {"base"},
    "transfer": {"base"},
    "importflow": {"base", "modelcheck", "transfer"},
    "webapi": {"base", "modelcheck", "transfer", "importflow", "httpfront"},
    "startup": {"base"},
    "httpfront": {"base"},
    "launcher": {"base", "modelcheck", "transfer", "importflow", "webapi", "startup", "httpfront"},
    "push": {"base", "modelcheck", "transfer", "importflow", "startup"},
    "testing": {"base", "modelcheck", "transfer"},
    "bench": {"base", "modelcheck", "transfer", "importflow", "webapi", "testing"},
    "tests": {"base", "modelcheck", "transfer", "testing"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"', re.M)
LIBRARY = re.compile(r"^\s*#\s*include\s+<httplib\.h>", re.M)
FRONT = "httpfront"


def is_test_code(path):
    return re.search(r"_test\.cpp$|_fuzz\.cpp$", path) is not None


def sources(root):
    """(folder, path, text) of every .h and .cpp file in our folders."""
    for folder in BELOW:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding="utf-8") as f:
                        yield folder, path, f.read()


def upward_includes(root):
    found = []
    for folder, path, text in sources(root):
        allowed = BELOW[folder] | {folder}
        if is_test_code(path):
            allowed = allowed | {"testing"}
        for target in INCLUDE.findall(text):
            if target in BELOW and target not in allowed:
                found.append("%s includes %s/" % (os.path.relpath(path, root), target))
    return found


def library_internals(root):
    """Files outside the HTTP front that use the library's detail namespace."""
    found = []
    for folder, path, text in sources(root):
        if folder == FRONT:
            continue
        if "httplib::detail" in text or (LIBRARY.search(text) and "detail::" in text):
            found.append("%s uses the HTTP library's internals: only %s/ may"
                         % (os.path.relpath(path, root), FRONT))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = upward_includes(os.path.abspath(root)) + library_internals(os.path.abspath(root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
