"""The include check on small trees of its own, then on ours."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_includes import library_internals, upward_includes  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def tree(files):
    d = tempfile.mkdtemp(prefix="lk-includes-")
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(d, path)), exist_ok=True)
        with open(os.path.join(d, path), "w") as f:
            f.write(text)
    return d


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        rows = [
            ("down", {"webapi/a.cpp": '#include "transfer/b.h"\n'}, []),
            ("same folder", {"base/a.cpp": '#include "base/b.h"\n'}, []),
            ("up", {"transfer/a.cpp": '#include "webapi/b.h"\n'}, ["transfer/a.cpp includes webapi/"]),
            ("sideways", {"modelcheck/a.h": '#  include "transfer/b.h"\n'},
             ["modelcheck/a.h includes transfer/"]),
            ("test support in production", {"transfer/a.cpp": '#include "testing/t.h"\n'},
             ["transfer/a.cpp includes testing/"]),
            ("test support in a test", {"transfer/a_test.cpp": '#include "testing/t.h"\n'}, []),
            ("push on the start-up checks", {"push/a.cpp": '#include "startup/b.h"\n'}, []),
            ("push on the launcher", {"push/a.cpp": '#include "launcher/b.h"\n'},
             ["push/a.cpp includes launcher/"]),
            ("the start-up checks on the web API", {"startup/a.cpp": '#include "webapi/b.h"\n'},
             ["startup/a.cpp includes webapi/"]),
            ("push on the web API", {"push/a.cpp": '#include "webapi/b.h"\n'},
             ["push/a.cpp includes webapi/"]),
            ("the launcher on push", {"launcher/a.cpp": '#include "push/b.h"\n'},
             ["launcher/a.cpp includes push/"]),
            ("the launcher on the HTTP front", {"launcher/a.cpp": '#include "httpfront/b.h"\n'}, []),
            ("the HTTP front on the web API", {"httpfront/a.cpp": '#include "webapi/b.h"\n'},
             ["httpfront/a.cpp includes webapi/"]),
            ("push on the HTTP front", {"push/a.cpp": '#include "httpfront/b.h"\n'},
             ["push/a.cpp includes httpfront/"]),
            ("a system header", {"base/a.cpp": "#include <transfer/x.h>\n"}, []),
        ]
        for label, files, expected in rows:
            root = tree(files)
            self.addCleanup(shutil.rmtree, root)
            self.assertEqual(upward_includes(root), expected, label)

    def test_library_internals(self):
        internal = "#include <httplib.h>\nvoid f() { httplib::detail::close_socket(0); }\n"
        using = ("#include <httplib.h>\nusing namespace httplib;\n"
                 "void f() { detail::close_socket(0); }\n")
        said = " uses the HTTP library's internals: only httpfront/ may"
        rows = [
            ("in the front", {"httpfront/a.cpp": internal}, []),
            ("the public interface",
             {"webapi/a.h": "#include <httplib.h>\nhttplib::Server s;\n"}, []),
            ("in the web API", {"webapi/a.h": internal}, ["webapi/a.h" + said]),
            ("through a using directive", {"launcher/a.cpp": using}, ["launcher/a.cpp" + said]),
            ("in a test", {"webapi/a_test.cpp": internal}, ["webapi/a_test.cpp" + said]),
            ("by a header of ours",
             {"tests/a.cpp": '#include "httpfront/b.h"\nhttplib::detail::x();\n'},
             ["tests/a.cpp" + said]),
            ("a detail of our own",
             {"transfer/a.cpp": "namespace detail {}\nvoid f() { detail::g(); }\n"}, []),
        ]
        for label, files, expected in rows:
            root = tree(files)
            self.addCleanup(shutil.rmtree, root)
            self.assertEqual(library_internals(root), expected, label)

    def test_our_tree(self):
        self.assertEqual(upward_includes(os.path.abspath(ROOT)), [])
        self.assertEqual(library_internals(os.path.abspath(ROOT)), [])


if __name__ == "__main__":
    unittest.main()
