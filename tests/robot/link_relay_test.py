"""robot-sim's link relay on its own, between pipes and a plain TCP listener:
what it forwards, how it goes silent, when it ends; and robot-sim link."""
import os
import select
import socket
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import testmodels  # noqa: E402
from robotlib import ROBOT_SIM  # noqa: E402

RELAY = os.path.join(os.path.dirname(ROBOT_SIM), "link-relay")
KIB = 1024


class Robot:
    """A listener on 127.0.0.1 in the sshd's place; records what arrives."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.conn = None

    def accept(self):
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(10)
        return self.conn

    def receive(self, count):
        data = b""
        while len(data) < count:
            chunk = self.conn.recv(count - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def quiet_for(self, seconds):
        """True when nothing arrives and the connection stays open meanwhile."""
        ready, _, _ = select.select([self.conn], [], [], seconds)
        return not ready

    def close(self):
        for s in (self.conn, self.listener):
            if s:
                s.close()


class RelayTest(unittest.TestCase):
    def setUp(self):
        self.tmp = testmodels.TempDir("lk-relay-")
        self.folder = self.tmp.__enter__()
        self.robot = self.relay = None

    def tearDown(self):
        self.end_relay()
        self.tmp.__exit__(None, None, None)

    def end_relay(self):
        if self.relay:
            if self.relay.poll() is None:
                self.relay.kill()
                self.relay.wait()
            for f in (self.relay.stdin, self.relay.stdout, self.relay.stderr):
                f.close()
        if self.robot:
            self.robot.close()
        self.robot = self.relay = None

    def start(self, link=None):
        """A relay to a new listener; link is the text of DIR/link (None: no file)."""
        self.end_relay()
        self.robot = Robot()
        path = os.path.join(self.folder, "link")
        if link is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "w") as f:
                f.write(link)
        self.relay = subprocess.Popen(["/usr/bin/python3", RELAY, self.folder, str(self.robot.port)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)

    def write_in_background(self, data):
        def write():
            try:
                self.relay.stdin.write(data)
                self.relay.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
        t = threading.Thread(target=write, daemon=True)
        t.start()
        return t

    def assert_ends(self):
        self.assertEqual(self.relay.wait(10), 0, self.relay.stderr.read())
        self.assertEqual([e for e in os.listdir(self.folder) if e.startswith("relay.")], [])

    def test_plain_link_carries_both_ways_and_ends_with_the_robot(self):
        self.start()
        self.robot.accept()
        up, down = os.urandom(1024 * KIB), os.urandom(1024 * KIB)
        self.write_in_background(up)
        self.assertEqual(self.robot.receive(len(up)), up)
        self.robot.conn.sendall(down)
        self.robot.conn.close()
        self.assertEqual(self.relay.stdout.read(), down)
        self.assert_ends()

    def test_relay_ends_when_the_pc_side_closes(self):
        for link in (None, "rate 100000\n", "silent-after 0\n"):
            with self.subTest(link=link):
                self.start(link)
                self.robot.accept()
                self.relay.stdin.close()
                self.assert_ends()
                self.assertEqual(self.robot.receive(1), b"", "the robot's end was not closed")

    def test_silent_after_forwards_that_many_bytes_then_nothing_with_both_ends_open(self):
        self.start("silent-after 5000\n")
        self.robot.accept()
        self.write_in_background(os.urandom(50 * KIB))
        self.assertEqual(len(self.robot.receive(5000)), 5000)
        self.robot.conn.sendall(b"answer")
        self.assertTrue(self.robot.quiet_for(1.0), "bytes beyond the limit went through")
        self.assertIsNone(self.relay.poll(), "a silent link is kept open")
        ready, _, _ = select.select([self.relay.stdout], [], [], 0.2)
        self.assertEqual(ready, [], "the robot's answer went through a silent link")
        # The robot's end closing ends it as well.
        self.robot.conn.close()
        self.assert_ends()

    def test_rate_caps_the_pc_to_robot_direction(self):
        # 256 KiB at 128 KiB/s cannot arrive in much less than two seconds.
        self.start("rate %d\n" % (128 * KIB))
        self.robot.accept()
        data = os.urandom(256 * KIB)
        started = time.monotonic()
        self.write_in_background(data)
        self.assertEqual(self.robot.receive(len(data)), data)
        self.assertGreater(time.monotonic() - started, 1.7)
        self.relay.stdin.close()
        self.assert_ends()

    def test_an_unreadable_link_file_ends_the_relay_before_it_connects(self):
        for link in ("rate\n", "rate fast\n", "rate 0\n", "speed 5\n", "silent-after -1\n"):
            with self.subTest(link=link):
                self.start(link)
                self.assertEqual(self.relay.wait(10), 1)
                self.assertIn(b"unreadable" if link != "rate 0\n" else b"rate 0",
                              self.relay.stderr.read())
                self.robot.listener.settimeout(0.1)
                with self.assertRaises(socket.timeout):
                    self.robot.listener.accept()


class LinkCommand(unittest.TestCase):
    def test_link_writes_or_removes_the_shape(self):
        with testmodels.TempDir("lk-relay-link-") as folder:
            path = os.path.join(folder, "link")
            for args, code, text in [
                    (["--rate", "4194304"], 0, "rate 4194304\n"),
                    (["--silent-after", "0", "--rate", "7"], 0, "rate 7\nsilent-after 0\n"),
                    ([], 0, None),
                    (["--rate", "0"], 2, None),
                    (["--rate", "1e6"], 2, None),
                    (["--rate"], 2, None),
                    (["--rate", "5", "--rate", "6"], 2, None),
                    (["--loss", "5"], 2, None)]:
                with self.subTest(args=args):
                    if os.path.exists(path):
                        os.remove(path)
                    if code:  # a refused command line leaves the shape as it was
                        with open(path, "w") as f:
                            f.write("rate 9\n")
                    p = subprocess.run([ROBOT_SIM, "link", folder] + args, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.assertEqual(p.returncode, code, p.stderr)
                    if code:
                        text = "rate 9\n"
                    if text is None:
                        self.assertFalse(os.path.exists(path))
                    else:
                        with open(path) as f:
                            self.assertEqual(f.read(), text)
            p = subprocess.run([ROBOT_SIM, "link", os.path.join(folder, "none"), "--rate", "5"],
                               stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.assertEqual(p.returncode, 1)


if __name__ == "__main__":
    unittest.main()
