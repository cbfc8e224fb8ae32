"""The command line, the prompt and the address rules, against the real program."""
import concurrent.futures
import os
import unittest

import lkprog
from lkprog import NL

USAGE = "用法：LumenkiteImport.exe [--target user@host] [--no-browser]".encode()
NOT_ASCII = "请输入 ASCII SSH 用户和主机名。".encode()
BAD = "地址格式应为 user@host，可使用 USB 网口的 IPv4 地址或主机名。".encode()
PROMPT = "请输入机器人 SSH 用户和地址（例如 lumenkite@192.168.42.1）：".encode()

def banner_for(target):
    return ("已选择 %s。关闭本窗口将结束本次会话。" % target).encode() + NL


# (arguments, standard input, prompt shown, accepted target or refusal message)
# Only what the real program shows: the prompt and standard input, the exit
# code and both streams, the arguments as the platform hands them over (wide
# under wine). The address and argument rules themselves are tabled beside
# their code, in launcher/target_test.cpp.
CASES = [
    (["--no-browser"], b"lumenkite@192.168.42.1\n", True, "lumenkite@192.168.42.1"),
    (["--target", "", "--no-browser"], b"a@b\n", True, "a@b"),
    (["--target", "a@b", "--target", "c@d", "--no-browser"], b"", False, "c@d"),
    (["--no-browser", "--target", "robot@10.0.0.1"], b"", False, "robot@10.0.0.1"),
    (["--target"], b"", False, USAGE),
    (["--help"], b"", False, USAGE),
    (["--target", "--no-browser"], b"", False, BAD),
    ([], b"", True, BAD),                      # end of input at the prompt
    ([], b"\n", True, BAD),                    # an empty line
    ([], b"a@b \n", True, BAD),                # a trailing space is not trimmed
    ([], b" a@b\n", True, BAD),
    (["--target", "-oProxyCommand=x@h"], b"", False, BAD),
    (["--target", "pi@hé"], b"", False, NOT_ASCII),
    (["--target", "机器人"], b"", False, NOT_ASCII),
    ([], "pié@host\n".encode(), True, NOT_ASCII),
]


def run_case(case):
    args, stdin, prompted, outcome = case
    return lkprog.run_until_banner(args, stdin)


class CommandLine(unittest.TestCase):
    def test_table(self):
        workers = 4 if lkprog.EMULATOR else 8
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(run_case, CASES))
        for case, (code, out, err) in zip(CASES, results):
            args, stdin, prompted, outcome = case
            with self.subTest(args=args, stdin=stdin):
                prompt = PROMPT if prompted else b""
                if isinstance(outcome, bytes):
                    self.assertEqual((code, out, err), (1, prompt, outcome + NL))
                else:
                    self.assertIsNone(code, err)  # still serving
                    self.assertEqual(err, b"")
                    self.assertTrue(out.startswith(prompt + b"http://127.0.0.1:"), out)
                    first, second = out[len(prompt):].split(NL, 1)
                    self.assertRegex(first, rb"^http://127\.0\.0\.1:[1-9][0-9]*/lumenkite-robot-import\.html$")
                    self.assertEqual(second, banner_for(outcome))


if __name__ == "__main__":
    unittest.main()
