"""Model files for the black-box tests and benchmarks: the released demo
models, new valid candidates made from them and the names they are imported
under; listings of upload archives; and the tests' temporary folders."""
import hashlib
import io
import os
import shutil
import sys
import tarfile
import tempfile
import unittest

MODELS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "release", "models")


def released_model(name):
    """The bytes of a released demo model."""
    with open(os.path.join(MODELS, name), "rb") as f:
        return f.read()


def candidate_name(content):
    """The name a model that is no released one is imported under."""
    return "candidate-%s.onnx" % hashlib.sha256(content).hexdigest()


def tar_names(data):
    """The member names of a ustar archive's bytes, in their order."""
    with tarfile.open(fileobj=io.BytesIO(data), format=tarfile.USTAR_FORMAT) as t:
        return [m.name for m in t.getmembers()]


class TempDir:
    """A fresh temporary folder for a with block, removed at its end; kept,
    and its path printed, when the block ends in a failed check or an error,
    so what the test left can be looked at. A folder held for a whole test
    class is entered in setUpClass and left in tearDownClass."""

    def __init__(self, prefix="lk-test-"):
        self.prefix = prefix
        self.path = None

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix=self.prefix)
        return self.path

    def __exit__(self, kind, value, traceback):
        if kind is not None and not issubclass(kind, unittest.SkipTest):
            print("kept the temporary folder of the failed test: %s" % self.path, file=sys.stderr)
        else:
            shutil.rmtree(self.path, ignore_errors=True)


def varint(n):
    assert n >= 0, n
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        out += bytes([b | (0x80 if n else 0)])
        if not n:
            return out


def with_doc_string(model, text, size=0):
    """`model` with a doc string appended, which the check accepts: a new valid
    model for every text. With `size`, the text is padded so that the file
    has exactly that many bytes, where the model and the text leave room."""
    doc = text.encode()
    room = size - len(model) - 1  # the field's key
    if room > len(doc) + 4:
        length = room - len(varint(room))
        length = room - len(varint(length))
        doc += b"-" * (length - len(doc))
        assert len(model) + 1 + len(varint(len(doc))) + len(doc) == size
    return model + b"\x32" + varint(len(doc)) + doc


def new_candidate(text, size=0):
    """(candidate name, bytes) of a new valid model made from a released one."""
    content = with_doc_string(released_model("walk-flat.onnx"), text, size)
    return candidate_name(content), content
