#!/usr/bin/python3
"""Writes the browser test's own models into OUT_DIR.

candidate-a.onnx, candidate-b.onnx: valid policies with fresh random weights,
so every run imports a set the robot has not seen.
dynamic-batch.onnx: a valid graph whose batch axis is left open.
wrong-input.onnx: a valid graph whose input is not named "obs".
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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "candidate-a.onnx": fresh(os.urandom(8)),
        "candidate-b.onnx": fresh(os.urandom(8)),
        "dynamic-batch.onnx": altered(open_batch),
        "wrong-input.onnx": altered(rename_input),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
