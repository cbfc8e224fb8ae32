"""The socket listens on 127.0.0.1 only; every run has its own port and token."""
import fcntl
import json
import os
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lkprog  # noqa: E402
from rawhttp import request  # noqa: E402


def own_addresses():
    """This machine's IPv4 and IPv6 addresses besides 127.0.0.1."""
    found = {(socket.AF_INET, "127.0.0.2"), (socket.AF_INET6, "::1")}
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        for _, name in socket.if_nameindex():
            try:
                packed = fcntl.ioctl(probe.fileno(), 0x8915,  # SIOCGIFADDR
                                     struct.pack("256s", name.encode()[:15]))
                found.add((socket.AF_INET, socket.inet_ntoa(packed[20:24])))
            except OSError:
                pass
    finally:
        probe.close()
    try:
        with open("/proc/net/if_inet6") as f:
            for line in f:
                fields = line.split()
                raw = fields[0]
                text = ":".join(raw[i:i + 4] for i in range(0, 32, 4))
                address = socket.inet_ntop(socket.AF_INET6, socket.inet_pton(socket.AF_INET6, text))
                if address.startswith("fe80"):
                    address += "%" + fields[5]
                found.add((socket.AF_INET6, address))
    except OSError:
        pass
    found.discard((socket.AF_INET, "127.0.0.1"))
    return sorted(found)


def session(server):
    reply = request(server.port, "GET", "/api/import-session",
                    [("Host", "127.0.0.1:%d" % server.port)])
    return json.loads(reply.body)


class ListenTest(unittest.TestCase):
    def test_other_addresses_cannot_connect(self):
        with lkprog.Server() as server:
            addresses = own_addresses()
            for family, address in addresses:
                with self.subTest(address=address):
                    target = socket.getaddrinfo(address, server.port, family, socket.SOCK_STREAM)
                    with socket.socket(family, socket.SOCK_STREAM) as sock:
                        sock.settimeout(5)
                        with self.assertRaises(ConnectionRefusedError):
                            sock.connect(target[0][4])
            self.assertEqual(session(server)["target"], "robot@10.0.0.1")

    def test_two_runs_have_their_own_port_and_token(self):
        with lkprog.Server(target="a@10.0.0.1") as one, lkprog.Server(target="b@10.0.0.2") as two:
            self.assertNotEqual(one.port, two.port)
            first, second = session(one), session(two)
            self.assertEqual((first["target"], second["target"]), ("a@10.0.0.1", "b@10.0.0.2"))
            self.assertNotEqual(first["token"], second["token"])
            for server in (one, two):
                self.assertTrue(server.banner.startswith(
                    b"http://127.0.0.1:%d/lumenkite-robot-import.html" % server.port))


if __name__ == "__main__":
    unittest.main()
