"""Runs the built program (native, or the .exe under wine) for black-box tests.

The build passes LK_PROGRAM (the program in its release folder) and, for the
Windows build, LK_EMULATOR (the wine wrapper) in the environment.
"""
import os
import shutil
import subprocess
import tempfile
import time

PROGRAM = os.environ["LK_PROGRAM"]
EMULATOR = os.environ.get("LK_EMULATOR", "")
IS_WINDOWS = PROGRAM.lower().endswith(".exe")
# The Windows program writes text-mode line breaks.
NL = b"\r\n" if IS_WINDOWS else b"\n"
RELEASE_DIR = os.path.dirname(os.path.abspath(PROGRAM))


def command(program=PROGRAM, args=()):
    cmd = [EMULATOR] if EMULATOR else []
    return cmd + [program] + list(args)


def run(args=(), stdin=b"", program=PROGRAM, cwd=None, timeout=120):
    """Runs the program to its end; returns (exit code, stdout bytes, stderr bytes)."""
    p = subprocess.run(command(program, args), input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def copy_release(parent):
    """A fresh copy of the built release folder under parent; returns the program path in it."""
    dest = os.path.join(parent, "release")
    shutil.copytree(RELEASE_DIR, dest, symlinks=True)
    return os.path.join(dest, os.path.basename(PROGRAM))


class Server:
    """The program started with --no-browser; reads the two banner lines.

    Use as a context manager; the process is killed on exit.
    """

    def __init__(self, target="robot@10.0.0.1", program=PROGRAM, extra_args=(), env=None):
        self.proc = subprocess.Popen(
            command(program, ["--no-browser", "--target", target] + list(extra_args)),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            self.banner = self.proc.stdout.readline() + self.proc.stdout.readline()
        except Exception:
            self.close()
            raise
        first = self.banner.split(NL)[0].decode()
        if not first.startswith("http://127.0.0.1:"):
            err = self.proc.stderr.read() if self.proc.poll() is not None else b""
            self.close()
            raise RuntimeError("no banner: %r %r" % (self.banner, err))
        self.url = first
        self.port = int(first.split(":")[2].split("/")[0])

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            if f:
                f.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TempDir:
    """A temporary folder removed at the end of the block."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="lk-test-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def run_until_banner(args=(), stdin=b"", program=PROGRAM, cwd=None, timeout=60):
    """Runs the program until it has printed the two banner lines or ended.

    Returns (exit code or None when it was still serving, stdout, stderr).
    """
    import threading
    proc = subprocess.Popen(command(program, args), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    out, err = bytearray(), bytearray()
    changed = threading.Condition()

    def pump(stream, buf):
        while True:
            chunk = stream.read1(65536)
            if not chunk:
                break
            with changed:
                buf.extend(chunk)
                changed.notify_all()

    threads = [threading.Thread(target=pump, args=(proc.stdout, out)),
               threading.Thread(target=pump, args=(proc.stderr, err))]
    for t in threads:
        t.start()
    try:
        proc.stdin.write(stdin)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    deadline = time.monotonic() + timeout
    with changed:
        while (b"\xe3\x80\x82" + NL) not in out and proc.poll() is None:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            changed.wait(min(left, 0.1))
    code = proc.poll()
    if code is None:
        proc.kill()
        proc.wait()
    for t in threads:
        t.join()
    proc.stdout.close()
    proc.stderr.close()
    return code, bytes(out), bytes(err)
