#!/usr/bin/python3
"""Writes the browser test's own models into OUT_DIR.

candidate-a.onnx, candidate-b.onnx: valid policies with fresh random weights,
so every run imports a set the robot has not seen.
dynamic-batch.onnx: a valid graph whose batch axis is left open.
wrong-input.onnx: a valid graph whose input is not named "obs".
policy-01.onnx to policy-15.onnx: more valid policies, to fill a selection.
exactly-16-mib.onnx: a valid policy of exactly 16 MiB (an unused initializer).
four-mib-a.onnx, four-mib-b.onnx: valid policies of 4 MiB, for transfers on a slow link.
Usage: make_models.py OUT_DIR (run with Debian's python3, which has onnx).
"""
import os
import sys

import onnx

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from make_release_models import build_policy  # noqa: E402


def fresh(seed_bytes):
    return build_policy("candidate.onnx", int.from_bytes(seed_bytes, "little"), [32, 16],
                        "Tanh", "gemm", 17, 1.0)


def altered(edit):
    model = onnx.load_from_string(fresh(os.urandom(8)))
    edit(model.graph)
    return model.SerializeToString()


def open_batch(graph):
    graph.input[0].type.tensor_type.shape.dim[0].dim_param = "batch"


def rename_input(graph):
    graph.input[0].name = "observation"
    for node in graph.node:
        node.input[:] = ["observation" if i == "obs" else i for i in node.input]


def exactly(size):
    # A tensor the graph never reads, grown until the file has `size` bytes.
    model = onnx.load_from_string(fresh(os.urandom(8)))
    pad = model.graph.initializer.add(name="pad", data_type=onnx.TensorProto.UINT8)
    pad.raw_data = b""
    for _ in range(4):
        missing = size - model.ByteSize()
        pad.raw_data = os.urandom(len(pad.raw_data) + missing)
        pad.dims[:] = [len(pad.raw_data)]
    data = model.SerializeToString()
    assert len(data) == size, len(data)
    return data


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "candidate-a.onnx": fresh(os.urandom(8)),
        "candidate-b.onnx": fresh(os.urandom(8)),
        "dynamic-batch.onnx": altered(open_batch),
        "wrong-input.onnx": altered(rename_input),
        "exactly-16-mib.onnx": exactly(16 * 1024 * 1024),
        "four-mib-a.onnx": exactly(4 * 1024 * 1024),
        "four-mib-b.onnx": exactly(4 * 1024 * 1024),
    }
    for i in range(1, 16):
        files["policy-%02d.onnx" % i] = fresh(os.urandom(8))
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
