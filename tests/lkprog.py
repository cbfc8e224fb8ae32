"""Runs the built program (native, or the .exe under wine) for black-box tests.

The build passes LK_PROGRAM (the program in its release folder) and, for the
Windows build, LK_EMULATOR (the wine wrapper) in the environment.
"""
import os
import re
import shutil
import subprocess
import sys
import time

# The one temporary folder helper lives with the test models; lkprog.TempDir
# is the same class, for the scripts that still name it here.
from testmodels import TempDir  # noqa: F401

PROGRAM = os.environ["LK_PROGRAM"]
EMULATOR = os.environ.get("LK_EMULATOR", "")
IS_WINDOWS = PROGRAM.lower().endswith(".exe")
# The Windows program writes text-mode line breaks.
NL = b"\r\n" if IS_WINDOWS else b"\n"
RELEASE_DIR = os.path.dirname(os.path.abspath(PROGRAM))

# Lines wine itself writes to a program's standard error whatever WINEDEBUG
# says. The wine server inherits the standard error of the program that started
# it, so its lines land there, also about other programs of the same prefix.
WINE_LINES = (
    rb"Async thread=(?:0x[0-9a-f]+|\(nil\))",  # the server's dump of a pending I/O request
)
_WINE_LINE = re.compile(rb"(?:%s)\r?\n?" % b"|".join(WINE_LINES))


def own_stderr(err):
    """The program's standard error without wine's own lines; natively as it is."""
    if not EMULATOR:
        return err
    kept, dropped = [], []
    for line in err.splitlines(keepends=True):
        (dropped if _WINE_LINE.fullmatch(line) else kept).append(line)
    if dropped:
        print("wine's own lines on standard error, ignored: %r" % dropped, file=sys.stderr)
    return b"".join(kept)


def command(program=PROGRAM, args=()):
    cmd = [EMULATOR] if EMULATOR else []
    return cmd + [program] + list(args)


def run(args=(), stdin=b"", program=PROGRAM, cwd=None, timeout=120):
    """Runs the program to its end; returns (exit code, stdout bytes, stderr bytes
    without wine's own lines)."""
    p = subprocess.run(command(program, args), input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd, timeout=timeout)
    return p.returncode, p.stdout, own_stderr(p.stderr)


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


def run_until_banner(args=(), stdin=b"", program=PROGRAM, cwd=None, timeout=60):
    """Runs the program until it has printed the two banner lines or ended.

    Returns (exit code or None when it was still serving, stdout, stderr without
    wine's own lines).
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
    return code, bytes(out), own_stderr(bytes(err))



class StandInClient:
    """The stand-in SSH client (testing/ssh_fake_client.cpp) where the program
    looks for its client: first on PATH natively; under wine at
    system32\\OpenSSH\\ssh.exe of the prefix `wineprefix`, which the test owns.

    `env` is the environment to start the program with; natively its TMPDIR is
    `tmp`, so a test can see that no workspace is left. The client records
    into `record` and acts as its file "mode" says (the client's table of
    modes: robot, robot-bad, robot-wait, exit:N, hang, ...).
    """

    def __init__(self, root, wineprefix):
        self.record = os.path.join(root, "record")
        self.tmp = os.path.join(root, "tmp")
        os.makedirs(self.record)
        os.makedirs(self.tmp)
        fake = os.environ["LK_FAKE_SSH"]
        self.env = dict(os.environ)
        if IS_WINDOWS:
            self.env["LK_WINEPREFIX"] = wineprefix
            client = os.path.join(wineprefix, "drive_c", "windows", "system32", "OpenSSH", "ssh.exe")
            # Made ready by the emulator alone, whichever test starts first.
            subprocess.run([EMULATOR], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.makedirs(os.path.dirname(client), exist_ok=True)
            shutil.copyfile(fake, client)
            self.env["LK_FAKE_SSH_DIR"] = "Z:" + self.record
        else:
            bin_dir = os.path.join(root, "bin")
            os.makedirs(bin_dir)
            os.symlink(fake, os.path.join(bin_dir, "ssh"))
            self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
            self.env["TMPDIR"] = self.tmp
            self.env["LK_FAKE_SSH_DIR"] = self.record

    def mode(self, text):
        with open(os.path.join(self.record, "mode"), "w") as f:
            f.write(text)

    def runs(self):
        """How often the client was started."""
        try:
            with open(os.path.join(self.record, "runs.txt")) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def recorded(self, name):
        with open(os.path.join(self.record, name), "rb") as f:
            return f.read()
