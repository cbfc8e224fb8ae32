#!/usr/bin/python3
"""A start-up error in a console of the program's own waits for Enter; any other does not.

Usage: startup_wait_test.py PROGRAM   (LK_EMULATOR, when set, runs the Windows program)

Under wine a program on a terminal gets a console of its own, as a
double-click gives one on Windows; on Linux the program never waits.
"""
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import time
import unittest

PROGRAM = None
EMULATOR = os.environ.get("LK_EMULATOR")
BAD = "地址格式应为 user@host，可使用 USB 网口的 IPv4 地址或主机名。"
PRESS_ENTER = "按回车键关闭本窗口。"
ARGS = ["--target", "a b", "--no-browser"]


def command():
    return ([EMULATOR] if EMULATOR else []) + [PROGRAM] + ARGS


def screen_text(raw):
    """What a terminal shows of the bytes: cursor moves to the right as spaces, other controls dropped."""
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), raw)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r", b"", text).decode("utf-8")
    try:
        # wine's terminal console passes each byte of the program's UTF-8 on as a character.
        return text.encode("latin-1").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return text


class StartUpError(unittest.TestCase):
    def test_redirected_it_ends_at_once_with_input_still_open(self):
        p = subprocess.Popen(command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail("waited with its input redirected")
        nl = b"\r\n" if EMULATOR else b"\n"
        self.assertEqual((p.returncode, out, err), (1, b"", BAD.encode() + nl))

    def test_on_a_terminal_it_waits_for_enter_only_on_windows(self):
        master, slave = pty.openpty()
        # Wide enough that no line wraps.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        p = subprocess.Popen(command(), stdin=slave, stdout=slave, stderr=slave, env=env,
                             start_new_session=True)
        os.close(slave)
        shown = b""
        try:
            # Until it ends, or shows the question and then nothing for a while.
            deadline = time.monotonic() + 120
            quiet_since = time.monotonic()
            while time.monotonic() < deadline and p.poll() is None:
                if PRESS_ENTER in screen_text(shown) and time.monotonic() - quiet_since > 3:
                    break
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        shown += os.read(master, 4096)
                    except OSError:
                        break
                    quiet_since = time.monotonic()
            # A program that ended at once may have left its lines unread.
            while p.poll() is not None and select.select([master], [], [], 0.2)[0]:
                try:
                    more = os.read(master, 4096)
                except OSError:
                    break
                if not more:
                    break
                shown += more
            text = screen_text(shown)
            self.assertIn(BAD, text)
            if not EMULATOR:
                self.assertEqual(p.wait(30), 1)
                self.assertNotIn(PRESS_ENTER, text)
                return
            self.assertIn(PRESS_ENTER, text)
            self.assertLess(text.index(BAD), text.index(PRESS_ENTER))
            self.assertIsNone(p.poll(), "ended without waiting")
            os.write(master, b"\r")
            self.assertEqual(p.wait(60), 1)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(master)


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
