"""Without --no-browser the program asks xdg-open to show the page (Linux only)."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
import testmodels  # noqa: E402
from rawhttp import request  # noqa: E402

# Records its arguments and pid, writes on both streams, and stays running:
# none of that may reach the banner or hold up the start.
FAKE_OPENER = """#!/bin/sh
printf '%s\\n' "$$" "$@" > "$0.args"
echo opener-stdout
echo opener-stderr >&2
exec sleep 30
"""


def start(path_dir, timeout=20):
    env = dict(os.environ, PATH=path_dir)
    proc = subprocess.Popen([lkprog.PROGRAM, "--target", "robot@10.0.0.1"], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    banner = proc.stdout.readline() + proc.stdout.readline()
    return proc, banner


def stop(proc):
    proc.kill()
    proc.wait()
    rest_out, rest_err = proc.stdout.read(), proc.stderr.read()
    proc.stdout.close()
    proc.stderr.close()
    return rest_out, rest_err


class BrowserTest(unittest.TestCase):
    def check_start(self, path_dir, opener_args=None):
        proc, banner = start(path_dir)
        try:
            url = banner.split(b"\n")[0].decode()
            self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/lumenkite-robot-import\.html$")
            port = int(url.split(":")[2].split("/")[0])
            reply = request(port, "GET", "/api/import-session", [("Host", "127.0.0.1:%d" % port)])
            self.assertEqual(reply.status, 200)
            if opener_args:
                deadline = time.monotonic() + 10
                while not os.path.exists(opener_args) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with open(opener_args) as f:
                    lines = f.read().split("\n")
                os.kill(int(lines[0]), signal.SIGKILL)
                self.assertEqual(lines[1:], [url, ""])
            time.sleep(0.3)
        finally:
            rest_out, rest_err = stop(proc)
        self.assertEqual(rest_out, b"")
        self.assertEqual(rest_err, b"")

    def test_fake_opener_gets_the_page_url(self):
        with testmodels.TempDir() as tmp:
            opener = os.path.join(tmp, "xdg-open")
            with open(opener, "w") as f:
                f.write(FAKE_OPENER)
            os.chmod(opener, 0o755)
            os.symlink("/bin/sleep", os.path.join(tmp, "sleep"))
            self.check_start(tmp, opener + ".args")

    def test_no_opener_on_path(self):
        with testmodels.TempDir() as tmp:
            self.check_start(tmp)


if __name__ == "__main__":
    unittest.main()
