#!/usr/bin/python3
"""Writes the demo control policies of the release and their catalog.

Each policy maps "obs" FP32 [1, 61] to "actions" FP32 [1, 14]: an observation
normaliser, a small multilayer perceptron and an action clip. Seeds are fixed,
so a rerun gives the same bytes. Usage: make_release_models.py [OUT_DIR]
(default: release/models beside this script's folder).
"""
import hashlib
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OBS, ACTIONS = 61, 14

# name, seed, hidden widths, activation, layer form, opset, action limit
POLICIES = [
    ("stand-balance.onnx", 101, [64, 64], "Elu", "gemm", 17, 1.0),
    ("walk-flat.onnx", 102, [256, 128, 64], "Elu", "gemm", 17, 1.0),
    ("walk-rough.onnx", 103, [256, 128, 64], "Elu", "gemm", 17, 1.2),
    ("walk-stairs.onnx", 104, [128, 128], "Tanh", "matmul", 13, 1.0),
    ("trot-fast.onnx", 105, [256, 256], "Relu", "gemm", 11, 1.5),
    ("turn-in-place.onnx", 106, [128, 64], "Tanh", "matmul", 17, 0.8),
    ("recover-fall.onnx", 107, [256, 128], "Elu", "matmul", 13, 2.0),
    ("sit-down.onnx", 108, [64, 32], "Relu", "gemm", 17, 0.6),
    ("climb-slope.onnx", 109, [192, 96], "LeakyRelu", "gemm", 17, 1.2),
    ("push-recovery.onnx", 110, [256, 128, 64], "Tanh", "matmul", 11, 1.5),
    ("idle-sway.onnx", 111, [32, 32], "Elu", "gemm", 17, 0.3),
]

# The exporter's IR version for each operator set we use.
IR_FOR_OPSET = {11: 6, 13: 7, 17: 8}


def build_policy(name, seed, hidden, activation, form, opset, limit):
    rng = np.random.default_rng(seed)
    inits, nodes = [], []

    def const(tname, array):
        inits.append(numpy_helper.from_array(np.asarray(array, dtype=np.float32), tname))
        return tname

    mean = const("obs_mean", rng.normal(0.0, 0.5, (1, OBS)))
    std = const("obs_std", rng.uniform(0.5, 2.0, (1, OBS)))
    nodes.append(helper.make_node("Sub", ["obs", mean], ["/norm/Sub_output_0"], name="/norm/Sub"))
    nodes.append(helper.make_node("Div", ["/norm/Sub_output_0", std], ["/norm/Div_output_0"],
                                  name="/norm/Div"))
    x = "/norm/Div_output_0"
    widths = [OBS] + hidden + [ACTIONS]
    for i in range(len(widths) - 1):
        fan_in, fan_out = widths[i], widths[i + 1]
        scale = np.sqrt(2.0 / fan_in)
        prefix = "/actor/%d" % (2 * i)
        bias = const("actor.%d.bias" % (2 * i), rng.normal(0.0, 0.01, (fan_out,)))
        if form == "gemm":
            # Weight stored [out, in] with transB, as the exporter writes linear layers.
            w = const("actor.%d.weight" % (2 * i), rng.normal(0.0, scale, (fan_out, fan_in)))
            out = prefix + "/Gemm_output_0"
            nodes.append(helper.make_node("Gemm", [x, w, bias], [out], name=prefix + "/Gemm",
                                          alpha=1.0, beta=1.0, transB=1))
        else:
            w = const("actor.%d.weight" % (2 * i), rng.normal(0.0, scale, (fan_in, fan_out)))
            mm = prefix + "/MatMul_output_0"
            nodes.append(helper.make_node("MatMul", [x, w], [mm], name=prefix + "/MatMul"))
            out = prefix + "/Add_output_0"
            nodes.append(helper.make_node("Add", [mm, bias], [out], name=prefix + "/Add"))
        x = out
        if i < len(widths) - 2:
            act = "/actor/%d/%s_output_0" % (2 * i + 1, activation)
            attrs = {"alpha": 1.0} if activation == "Elu" else {}
            if activation == "LeakyRelu":
                attrs = {"alpha": 0.01}
            nodes.append(helper.make_node(activation, [x], [act],
                                          name="/actor/%d/%s" % (2 * i + 1, activation), **attrs))
            x = act
    lo = const("action_min", np.array(-limit))
    hi = const("action_max", np.array(limit))
    nodes.append(helper.make_node("Clip", [x, lo, hi], ["actions"], name="/Clip"))

    graph = helper.make_graph(
        nodes, name.rsplit(".", 1)[0],
        [helper.make_tensor_value_info("obs", TensorProto.FLOAT, [1, OBS])],
        [helper.make_tensor_value_info("actions", TensorProto.FLOAT, [1, ACTIONS])],
        initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)],
                              producer_name="lumenkite-release-tools", producer_version="1")
    model.ir_version = IR_FOR_OPSET[opset]
    onnx.checker.check_model(model, full_check=True)
    return model.SerializeToString()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "release", "models")
    os.makedirs(out_dir, exist_ok=True)
    rows = []
    for policy in POLICIES:
        data = build_policy(*policy)
        with open(os.path.join(out_dir, policy[0]), "wb") as f:
            f.write(data)
        rows.append("%s\t%s\n" % (policy[0], hashlib.sha256(data).hexdigest()))
    with open(os.path.join(out_dir, "catalog.tsv"), "w", newline="\n") as f:
        f.writelines(sorted(rows))


if __name__ == "__main__":
    main()
