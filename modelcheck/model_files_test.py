#!/usr/bin/python3
"""Real ONNX files through lumenkite-model-check.

Usage: model_files_test.py TOOL RELEASE_MODEL_DIR GENERATOR
       model_files_test.py --seeds DIR   (only writes the test models, for fuzzing)

Models written by onnx.helper: positives (confirmed by onnx.checker) must be
accepted under their candidate names, negatives refused with the exact reason.
"""
import hashlib
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

TOOL = MODEL_DIR = GENERATOR = None


def floats(name, shape, seed=0):
    rng = np.random.default_rng(seed)
    return numpy_helper.from_array(rng.normal(0, 0.1, shape).astype(np.float32), name)


def obs(dims=(1, 61), name="obs", elem=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, elem, list(dims))


def actions(dims=(1, 14), name="actions", elem=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, elem, list(dims))


def make(nodes, inits, inputs=None, outputs=None, opsets=(("", 17),), ir=8, **graph_kw):
    graph = helper.make_graph(nodes, "policy", inputs or [obs()], outputs or [actions()],
                              initializer=inits, **graph_kw)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid(d, v) for d, v in opsets])
    model.ir_version = ir
    return model


def matmul_model(**kw):
    return make([helper.make_node("MatMul", ["obs", "W"], ["actions"])], [floats("W", (61, 14))],
                **kw)


def mlp_model():
    # Shaped like an exported actor: normaliser, Gemm/Elu layers, clamp(max=) with an empty min.
    inits = [floats("mean", (1, 61), 1), floats("std", (1, 61), 2),
             floats("actor.0.weight", (64, 61), 3), floats("actor.0.bias", (64,), 4),
             floats("actor.2.weight", (14, 64), 5), floats("actor.2.bias", (14,), 6),
             numpy_helper.from_array(np.array(1.0, dtype=np.float32), "hi")]
    nodes = [
        helper.make_node("Sub", ["obs", "mean"], ["/norm/Sub_output_0"]),
        helper.make_node("Div", ["/norm/Sub_output_0", "std"], ["/norm/Div_output_0"]),
        helper.make_node("Gemm", ["/norm/Div_output_0", "actor.0.weight", "actor.0.bias"],
                         ["/actor/actor.0/Gemm_output_0"], transB=1),
        helper.make_node("Elu", ["/actor/actor.0/Gemm_output_0"], ["/actor/actor.1/Elu_output_0"],
                         alpha=1.0),
        helper.make_node("Gemm", ["/actor/actor.1/Elu_output_0", "actor.2.weight", "actor.2.bias"],
                         ["/actor/actor.2/Gemm_output_0"], transB=1),
        helper.make_node("Clip", ["/actor/actor.2/Gemm_output_0", "", "hi"], ["actions"]),
    ]
    return make(nodes, inits, opsets=(("", 11),), ir=6)


def constant_model():
    value = helper.make_tensor("v", TensorProto.FLOAT, [1, 14], [0.5] * 14)
    nodes = [
        helper.make_node("MatMul", ["obs", "W"], ["x"]),
        helper.make_node("Constant", [], ["scale"], value=value),
        helper.make_node("Tanh", ["x"], ["t"]),
        helper.make_node("Mul", ["t", "scale"], ["actions"]),
    ]
    return make(nodes, [floats("W", (61, 14))])


def positives():
    return {"matmul": matmul_model(), "mlp": mlp_model(), "constant": constant_model()}


def negatives():
    """name -> (model, expected refusal)."""
    out = {}
    out["symbolic-batch"] = (matmul_model(inputs=[obs(("batch", 61))]),
                             "Expected a fixed rank-two ONNX endpoint")
    out["named-input"] = (
        make([helper.make_node("MatMul", ["input", "W"], ["actions"])], [floats("W", (61, 14))],
             inputs=[obs(name="input")]), "Expected graph endpoints named obs and actions")
    out["width-60"] = (
        make([helper.make_node("MatMul", ["obs", "W"], ["actions"])], [floats("W", (60, 14))],
             inputs=[obs((1, 60))]), "Expected obs[1,61] and actions[1,14]")
    out["double-output"] = (
        make([helper.make_node("MatMul", ["obs", "W"], ["m"]),
              helper.make_node("Cast", ["m"], ["actions"], to=TensorProto.DOUBLE)],
             [floats("W", (61, 14))], outputs=[actions(elem=TensorProto.DOUBLE)]),
        "Both ONNX endpoints must be FP32")
    out["softmax"] = (
        make([helper.make_node("MatMul", ["obs", "W"], ["m"]),
              helper.make_node("Softmax", ["m"], ["actions"])], [floats("W", (61, 14))]),
        "Unsupported ONNX operator")
    branch = helper.make_graph([helper.make_node("Identity", ["m"], ["b"])], "branch", [],
                               [actions(name="b")])
    cond = numpy_helper.from_array(np.array(True), "cond")
    out["if-subgraph"] = (
        make([helper.make_node("MatMul", ["obs", "W"], ["m"]),
              helper.make_node("If", ["cond"], ["actions"], then_branch=branch,
                               else_branch=branch)], [floats("W", (61, 14)), cond]),
        "Unsupported ONNX operator")
    out["weights-as-inputs"] = (
        matmul_model(inputs=[obs(), helper.make_tensor_value_info("W", TensorProto.FLOAT,
                                                                  [61, 14])]),
        "Duplicate singular ONNX field")
    out["second-opset"] = (matmul_model(opsets=(("", 17), ("com.example", 1))),
                           "Duplicate singular ONNX field")
    out["custom-opset"] = (matmul_model(opsets=(("com.example", 1),)),
                           "Custom ONNX operator domain")
    out["ir-version-0"] = (matmul_model(ir=0), "Missing ONNX IR version")
    sparse = helper.make_sparse_tensor(
        helper.make_tensor("S", TensorProto.FLOAT, [1], [1.0]),
        helper.make_tensor("S_idx", TensorProto.INT64, [1], [0]), [61, 14])
    out["sparse-initializer"] = (matmul_model(sparse_initializer=[sparse]),
                                 "ONNX sparse initializers are not supported")
    with_function = matmul_model()
    with_function.functions.append(helper.make_function(
        "local", "Twice", ["x"], ["y"], [helper.make_node("Add", ["x", "x"], ["y"])],
        [helper.make_opsetid("", 17)]))
    out["local-function"] = (with_function,
                             "Training graphs, functions and device configurations are not supported")
    external = matmul_model()
    w = external.graph.initializer[0]
    w.data_location = TensorProto.EXTERNAL
    del w.external_data[:]
    w.external_data.add(key="location", value="weights.bin")
    w.ClearField("float_data")
    out["external-data"] = (external, "ONNX uses external tensor data")
    out["no-nodes"] = (make([], [floats("actions", (1, 14))]), "Graph does not provide actions")
    out["later-producer"] = (
        make([helper.make_node("Relu", ["m"], ["actions"]),
              helper.make_node("MatMul", ["obs", "W"], ["m"])], [floats("W", (61, 14))]),
        "Unresolved ONNX node input")
    return out


def candidate_name(data):
    return "candidate-" + hashlib.sha256(data).hexdigest() + ".onnx"


# The Windows tool runs under wine (LK_EMULATOR) and is given Windows paths:
# drive Z: is the Linux root, and folders are separated by backslashes.
EMULATOR = os.environ.get("LK_EMULATOR")


def tool_path(path):
    return "Z:" + path.replace("/", "\\") if EMULATOR else path


def run_tool(paths):
    command = ([EMULATOR] if EMULATOR else []) + [TOOL] + [tool_path(p) for p in paths]
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    # Line ends are the platform's; every other byte is the same.
    out = p.stdout.decode("utf-8")
    if EMULATOR:
        rest = out.replace("\r\n", "")
        assert "\n" not in rest and "\r" not in rest, repr(out)
        out = out.replace("\r\n", "\n")
    lines = out.split("\n")
    assert lines[-1] == "", repr(out)
    return (p.returncode, dict(line.split("\t", 1) for line in lines[:-1]),
            p.stderr.decode("utf-8"))


class ModelFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lk-model-files-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, data, name=None):
        path = os.path.join(self.dir, name or candidate_name(data))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def release_models(self):
        with open(os.path.join(MODEL_DIR, "catalog.tsv")) as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        self.assertEqual(len(rows), 11)
        return rows

    def test_positives_are_valid_onnx_and_accepted(self):
        paths = []
        for name, model in positives().items():
            onnx.checker.check_model(model, full_check=True)
            paths.append(self.write(model.SerializeToString()))
        code, verdicts, _ = run_tool(paths)
        self.assertEqual(set(verdicts.values()), {"ok"}, verdicts)
        self.assertEqual(len(verdicts), len(paths))
        self.assertEqual(code, 0)

    def test_negatives_are_refused_with_their_reason(self):
        expected = {}
        for name, (model, reason) in negatives().items():
            path = self.write(model.SerializeToString())
            expected[os.path.basename(path)] = (name, reason)
        code, verdicts, _ = run_tool([os.path.join(self.dir, n) for n in expected])
        self.assertEqual(code, 1)
        for file_name, (name, reason) in expected.items():
            self.assertEqual(verdicts.get(file_name), reason, name)

    def test_release_models(self):
        rows = self.release_models()
        paths = [os.path.join(MODEL_DIR, name) for name, _ in rows]
        code, verdicts, _ = run_tool(paths)
        self.assertEqual((code, verdicts), (0, {name: "ok" for name, _ in rows}))
        # Under their candidate names they face, and pass, the structure check.
        for name, digest in rows:
            with open(os.path.join(MODEL_DIR, name), "rb") as f:
                data = f.read()
            self.assertEqual(hashlib.sha256(data).hexdigest(), digest, name)
            onnx.checker.check_model(onnx.load_from_string(data), full_check=True)
            self.write(data)
        code, verdicts, _ = run_tool(
            [os.path.join(self.dir, "candidate-%s.onnx" % d) for _, d in rows])
        self.assertEqual((code, set(verdicts.values())), (0, {"ok"}))

    def test_identity_refusals(self):
        name, _ = self.release_models()[0]
        with open(os.path.join(MODEL_DIR, name), "rb") as f:
            data = f.read()
        valid = matmul_model().SerializeToString()
        digest = hashlib.sha256(valid).hexdigest()
        os.mkdir(os.path.join(self.dir, "altered"))
        cases = {
            self.write(data[:-1] + bytes([data[-1] ^ 1]), os.path.join("altered", name)):
                "已知模型的 SHA-256 与目录不符。",
            self.write(data, name.upper()): "模型文件名和内容身份不匹配。",
            # Not ASCII: the name travels as UTF-16 on Windows and is printed as UTF-8.
            self.write(valid, "策略 v2.onnx"): "模型文件名和内容身份不匹配。",
            self.write(valid, "candidate-%s.onnx" % digest.upper()): "模型文件名和内容身份不匹配。",
            self.write(valid, candidate_name(data)): "模型文件名和内容身份不匹配。",
            self.write(b"", candidate_name(b"")): "模型为空或超过 16 MiB。",
        }
        code, verdicts, _ = run_tool(list(cases))
        self.assertEqual(code, 1)
        for path, message in cases.items():
            self.assertEqual(verdicts.get(os.path.basename(path)), message, path)

    def test_unreadable_files(self):
        valid = self.write(matmul_model().SerializeToString())
        for bad in (os.path.join(self.dir, "missing.onnx"), self.dir):
            code, verdicts, err = run_tool([valid, bad])
            self.assertEqual(code, 1, bad)
            self.assertIn("cannot read", err)
            self.assertEqual(verdicts, {os.path.basename(valid): "ok"})

    def test_generator_is_deterministic(self):
        out = os.path.join(self.dir, "regenerated")
        subprocess.run([sys.executable, GENERATOR, out], check=True, timeout=300)
        for name in sorted(os.listdir(MODEL_DIR)):
            with open(os.path.join(MODEL_DIR, name), "rb") as a, \
                    open(os.path.join(out, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual(sorted(os.listdir(out)), sorted(os.listdir(MODEL_DIR)))


def write_seeds(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    models = list(positives().values()) + [m for m, _ in negatives().values()]
    for model in models:
        data = model.SerializeToString()
        with open(os.path.join(out_dir, hashlib.sha256(data).hexdigest()), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--seeds":
        write_seeds(sys.argv[2])
        sys.exit(0)
    TOOL, MODEL_DIR, GENERATOR = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
