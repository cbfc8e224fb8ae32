#!/usr/bin/python3
"""Other tar readers (GNU tar, BusyBox tar, Python's tarfile) accept the upload archive."""
import os
import subprocess
import sys
import tarfile
import tempfile


def main(fixture):
    with tempfile.TemporaryDirectory(prefix="lk-archive-tools-") as tmp:
        src = os.path.join(tmp, "src")
        os.mkdir(src)
        script = b"#!/bin/sh\necho staged\n"
        models = {
            "a.onnx": bytes(range(256)) * 2,  # exactly one block
            "B.onnx": b"\x00\xff" * 256 + b"!",  # one byte into a second block
            "empty.onnx": b"",
            "m" * 87 + ".onnx": b"longest name",  # a 99-byte entry name
        }
        with open(os.path.join(src, "script.sh"), "wb") as f:
            f.write(script)
        paths = []
        for name, data in models.items():
            paths.append(os.path.join(src, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        archive = os.path.join(tmp, "upload.tar")
        subprocess.run([fixture, archive, os.path.join(src, "script.sh")] + paths, check=True)

        names = sorted(models, key=lambda n: n.encode())
        expected = {"selection.txt": "".join(n + "\n" for n in names).encode(),
                    "stage-lumenkite-models.sh": script}
        expected.update({"models/" + n: models[n] for n in names})
        order = ["selection.txt", "stage-lumenkite-models.sh"] + ["models/" + n for n in names]
        failures = []

        def check(ok, what):
            if not ok:
                failures.append(what)

        with tarfile.open(archive, "r:") as tar:
            members = tar.getmembers()
            check([m.name for m in members] == order, "tarfile order %r" % [m.name for m in members])
            for m in members:
                check(m.isreg() and m.mode == 0o600 and m.mtime == 0 and m.uid == 0 and m.gid == 0,
                      "tarfile header of %s" % m.name)
                check(tar.extractfile(m).read() == expected[m.name], "tarfile data of %s" % m.name)

        for tool, command in {"gnu": ["tar"], "busybox": ["busybox", "tar"]}.items():
            listing = subprocess.run(command + ["-tf", archive], capture_output=True)
            check(listing.returncode == 0 and not listing.stderr, "%s lists: %r" % (tool, listing.stderr))
            check(listing.stdout.decode().splitlines() == order, "%s listing order" % tool)
            out = os.path.join(tmp, tool)
            os.mkdir(out)
            run = subprocess.run(command + ["-xf", archive, "-C", out], capture_output=True)
            check(run.returncode == 0 and not run.stderr, "%s extracts: %r" % (tool, run.stderr))
            for name, data in expected.items():
                path = os.path.join(out, name)
                st = os.stat(path)
                check(st.st_mode & 0o7777 == 0o600, "%s mode of %s: %o" % (tool, name, st.st_mode))
                check(st.st_mtime == 0, "%s time of %s: %s" % (tool, name, st.st_mtime))
                with open(path, "rb") as f:
                    check(f.read() == data, "%s data of %s" % (tool, name))
            found = sorted(os.path.relpath(os.path.join(d, f), out)
                           for d, _, files in os.walk(out) for f in files)
            check(found == sorted(expected), "%s extracted %r" % (tool, found))

        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
