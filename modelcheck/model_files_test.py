#!/usr/bin/python3
"""Real ONNX files through lumenkite-model-check.

Usage: model_files_test.py TOOL RELEASE_MODEL_DIR GENERATOR
       model_files_test.py --seeds DIR   (only writes the test models, for fuzzing)

Models written by onnx.helper: positives (confirmed by onnx.checker) must be
accepted under any name, as the import names them, negatives refused with the
exact reason, the Chinese hint and a detail of what was found.
"""
import hashlib
import importlib.util
import json
import os
import subprocess
import sys
import unittest

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import testmodels  # noqa: E402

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
    out["actor-critic"] = (
        make([helper.make_node("MatMul", ["obs", "W"], ["actions"]),
              helper.make_node("MatMul", ["obs", "V"], ["value"])],
             [floats("W", (61, 14)), floats("V", (61, 1))],
             outputs=[actions(), actions((1, 1), name="value")]),
        "Duplicate singular ONNX field")
    out["layer-norm"] = (
        make([helper.make_node("MatMul", ["obs", "W"], ["h"], name="fc"),
              helper.make_node("LayerNormalization", ["h", "scale", "bias"], ["actions"],
                               name="ln1")],
             [floats("W", (61, 14)), floats("scale", (14,)), floats("bias", (14,))]),
        "Unsupported ONNX operator")
    out["later-producer"] = (
        make([helper.make_node("Relu", ["m"], ["actions"]),
              helper.make_node("MatMul", ["obs", "W"], ["m"])], [floats("W", (61, 14))]),
        "Unresolved ONNX node input")
    return out


# What the detail names for the common causes.
DETAILS = {
    "actor-critic": "outputs: actions [1,14], value [1,1]",
    "layer-norm": "LayerNormalization, node 1 'ln1'",
    "weights-as-inputs": "inputs: obs [1,61], W [61,14]",
    "second-opset": "operator sets: default 17, 'com.example' 1",
    "symbolic-batch": "obs [batch,61]: dimension 0 is the symbolic 'batch'",
    "external-data": "external data in 'weights.bin'; initializer 0 'W'",
    "softmax": "Softmax, node 1",
    "later-producer": "input 'm'; Relu, node 0",
}


candidate_name = testmodels.candidate_name


# The Windows tool runs under wine (LK_EMULATOR) and is given Windows paths:
# drive Z: is the Linux root, and folders are separated by backslashes.
EMULATOR = os.environ.get("LK_EMULATOR")


def tool_path(path):
    return "Z:" + path.replace("/", "\\") if EMULATOR else path


def run_tool(paths, options=()):
    """(exit code, stdout as text with "\\n" line ends, stderr)."""
    command = ([EMULATOR] if EMULATOR else []) + [TOOL] + list(options) + \
        [tool_path(p) if os.path.isabs(p) else p for p in paths]
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    # Line ends are the platform's; every other byte is the same.
    out = p.stdout.decode("utf-8")
    if EMULATOR:
        rest = out.replace("\r\n", "")
        assert "\n" not in rest and "\r" not in rest, repr(out)
        out = out.replace("\r\n", "\n")
    assert out == "" or out.endswith("\n"), repr(out)
    return p.returncode, out, lkprog.own_stderr(p.stderr).decode("utf-8")


def verdicts_of(out):
    """name -> verdict from the text output: the first two columns of each file's line."""
    return dict(line.split("\t")[:2] for line in out.split("\n")[:-1]
                if not line.startswith("  "))


def run_json(paths, options=()):
    """(exit code, the objects, stderr) of a --json run."""
    code, out, err = run_tool(paths, ["--json"] + list(options))
    return code, json.loads(out), err


class ModelFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = testmodels.TempDir("lk-model-files-")
        self.dir = self.tmp.__enter__()

    def tearDown(self):
        self.tmp.__exit__(None, None, None)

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
        code, out, err = run_tool(paths)
        self.assertEqual(out, "".join("%s\tok\n" % os.path.basename(p) for p in paths))
        self.assertEqual((code, err), (0, ""))

    def test_an_export_under_any_name_is_accepted_under_its_import_name(self):
        released, _ = self.release_models()[0]
        data = matmul_model().SerializeToString()
        own_names = ["policy.onnx", "策略 v2.onnx", released, released.upper(),
                     candidate_name(b"other"), "candidate-%s.onnx" % candidate_name(data)[10:-5].upper()]
        paths = []
        for i, own in enumerate(own_names):
            os.mkdir(os.path.join(self.dir, str(i)))
            paths.append(self.write(data, os.path.join(str(i), own)))
        code, out, err = run_tool(paths)
        # The import name, the verdict, and the file as given since its name is another.
        self.assertEqual(out, "".join("%s\tok\t%s\n" % (candidate_name(data), tool_path(p))
                                      for p in paths))
        self.assertEqual((code, err), (0, ""))
        code, entries, _ = run_json(paths[:1])
        self.assertEqual((code, entries), (0, [{
            "file": tool_path(paths[0]), "name": candidate_name(data), "accepted": True,
            "reason": "", "detail": "", "headline": "", "fix": ""}]))

    def test_negatives_are_refused_with_their_reason(self):
        expected = {}
        for name, (model, reason) in negatives().items():
            path = self.write(model.SerializeToString())
            expected[os.path.basename(path)] = (name, reason)
        code, out, _ = run_tool([os.path.join(self.dir, n) for n in expected])
        self.assertEqual(code, 1)
        verdicts = verdicts_of(out)
        for file_name, (name, reason) in expected.items():
            self.assertEqual(verdicts.get(file_name), reason, name)

    def test_each_refusal_carries_its_hint_and_what_was_found(self):
        names = {}
        for name, (model, _) in negatives().items():
            names[self.write(model.SerializeToString(), name + ".onnx")] = name
        code, entries, _ = run_json(list(names))
        self.assertEqual(code, 1)
        for entry, (path, name) in zip(entries, names.items()):
            model, reason = negatives()[name]
            self.assertEqual(entry["file"], tool_path(path))
            self.assertEqual(entry["name"], candidate_name(model.SerializeToString()), name)
            self.assertEqual((entry["accepted"], entry["reason"]), (False, reason), name)
            self.assertNotEqual(entry["detail"], "", name)
            self.assertTrue(entry["headline"] and entry["fix"], name)
            if name in DETAILS:
                self.assertEqual(entry["detail"], DETAILS[name], name)
        # The text gives the same under each refusal, on two indented lines.
        code, out, _ = run_tool(list(names))
        for entry in entries:
            self.assertIn("%s\t%s\t%s\n  %s：%s\n  怎么改：%s\n" % (
                entry["name"], entry["reason"], entry["file"], entry["headline"], entry["detail"],
                entry["fix"]), out)
        self.assertEqual(out.count("\n"), 3 * len(entries))

    def test_release_models(self):
        rows = self.release_models()
        paths = [os.path.join(MODEL_DIR, name) for name, _ in rows]
        code, out, _ = run_tool(paths)
        self.assertEqual(out, "".join("%s\tok\n" % name for name, _ in rows))
        self.assertEqual(code, 0)
        # Under their candidate names they face, and pass, the structure check.
        for name, digest in rows:
            with open(os.path.join(MODEL_DIR, name), "rb") as f:
                data = f.read()
            self.assertEqual(hashlib.sha256(data).hexdigest(), digest, name)
            onnx.checker.check_model(onnx.load_from_string(data), full_check=True)
            self.write(data)
        code, out, _ = run_tool(
            [os.path.join(self.dir, "candidate-%s.onnx" % d) for _, d in rows])
        self.assertEqual((code, set(verdicts_of(out).values())), (0, {"ok"}))

    def test_identity_refusals_under_a_given_name(self):
        name, digest = self.release_models()[0]
        with open(os.path.join(MODEL_DIR, name), "rb") as f:
            data = f.read()
        altered = data[:-1] + bytes([data[-1] ^ 1])
        valid = matmul_model().SerializeToString()
        valid_digest = hashlib.sha256(valid).hexdigest()
        released = self.write(data, name)
        cases = [
            # --name, file, verdict under that name, the name an import gives it
            (name, self.write(altered, "altered.onnx"), "已知模型的 SHA-256 与目录不符。",
             candidate_name(altered)),
            (name.upper(), released, "模型文件名和内容身份不匹配。", name),
            # Not ASCII: the name travels as UTF-16 on Windows and is printed as UTF-8.
            ("策略 v2.onnx", self.write(valid, "a.onnx"), "模型文件名和内容身份不匹配。",
             candidate_name(valid)),
            ("candidate-%s.onnx" % valid_digest.upper(), self.write(valid, "b.onnx"),
             "模型文件名和内容身份不匹配。", candidate_name(valid)),
            (candidate_name(data), self.write(valid, "c.onnx"), "模型文件名和内容身份不匹配。",
             candidate_name(valid)),
            (candidate_name(data), released, "ok", name),
            (name, released, "ok", name),
        ]
        for given, path, verdict, import_name in cases:
            code, out, _ = run_tool([path], ["--name", given])
            own = os.path.basename(path)
            self.assertEqual(out.split("\n")[0],
                             "\t".join([given, verdict] + ([tool_path(path)] if own != given else [])))
            self.assertEqual(code, 0 if verdict == "ok" else 1, given)
            # Named as an import would, each is accepted.
            code, out, _ = run_tool([path])
            self.assertEqual(verdicts_of(out), {import_name: "ok"}, path)
        # A file the size rule refuses is read no further and keeps its name.
        code, out, _ = run_tool([self.write(b"", "empty.onnx")])
        self.assertEqual((code, verdicts_of(out)), (1, {"empty.onnx": "模型为空或超过 16 MiB。"}))
        # --name goes with the file after it alone.
        code, out, _ = run_tool(["--name", "x.onnx", released, released])
        self.assertEqual(verdicts_of(out), {"x.onnx": "模型文件名和内容身份不匹配。", name: "ok"})
        self.assertIn("\n  文件名与内容不符：name 'x.onnx', by content %s\n" % candidate_name(data), out)

    def test_command_line(self):
        valid = tool_path(self.write(matmul_model().SerializeToString()))
        usage = "用法：lumenkite-model-check [--json] [--name 导入名] 文件...\n"
        for args in ([], ["--json"], ["--name"], ["--name", "x.onnx"], ["--verbose", valid],
                     ["--name", "a.onnx", "--name", "b.onnx", valid], [valid, "--name", "a.onnx"]):
            code, out, err = run_tool([], args)
            self.assertEqual((code, out, err.replace("\r\n", "\n")), (1, "", usage), args)
        # After "--" a name that looks like an option is a file.
        dashed = self.write(matmul_model().SerializeToString(), "--x.onnx")
        code, out, err = run_tool([], ["--", tool_path(dashed)])
        self.assertEqual((code, verdicts_of(out), err),
                         (0, {candidate_name(matmul_model().SerializeToString()): "ok"}, ""))

        # --help answers on standard output, whatever follows it.
        for args in (["--help"], ["-h", valid], ["--json", "--help"]):
            code, out, err = run_tool([], args)
            self.assertEqual((code, err), (0, ""), args)
            self.assertTrue(out.startswith(usage), out)
            self.assertIn("--name 导入名", out)

    def test_files_refused_before_their_bytes(self):
        """Every file given has its line, with the reason and why, as push words it."""
        valid = self.write(matmul_model().SerializeToString())
        checkpoint = self.write(matmul_model().SerializeToString(), "checkpoint.pt")
        missing = os.path.join(self.dir, "missing.onnx")
        folder = os.path.join(self.dir, "folder.onnx")
        os.mkdir(folder)
        fix = "  怎么改：确认路径指向一个可以打开的普通文件，没有被其他程序锁定。\n"
        cases = [
            # A checkpoint is refused by its name, not by its bytes.
            (checkpoint, "checkpoint.pt\t不是 .onnx 文件。\n"
             "  怎么改：只给出 .onnx 模型文件；训练检查点（.pt、.pth）要先导出为 ONNX。\n"),
            (missing, "missing.onnx\t无法读取文件。\n  没有这个文件\n" + fix),
            (folder, "folder.onnx\t无法读取文件。\n  这是一个文件夹\n" + fix),
        ]
        for path, lines in cases:
            code, out, err = run_tool([valid, path])
            self.assertEqual((code, err), (1, ""), path)
            self.assertEqual(verdicts_of(out)[os.path.basename(valid)], "ok")
            self.assertTrue(out.endswith(lines), out)
        # JSON: the same reason under "reason"; no import name for a file not read.
        code, entries, _ = run_json([missing, checkpoint])
        self.assertEqual(code, 1)
        self.assertEqual([(e["file"], e["name"], e["accepted"], e["reason"], e["detail"])
                          for e in entries],
                         [(tool_path(missing), None, False, "无法读取文件。", "没有这个文件"),
                          (tool_path(checkpoint), None, False, "不是 .onnx 文件。", "")])
        # Under a name given with --name, the file's own name is not judged.
        code, out, _ = run_tool([checkpoint], ["--name", candidate_name(
            matmul_model().SerializeToString())])
        self.assertEqual(code, 0, out)

    def test_size_refusal_tells_the_size(self):
        big = self.write(b"\0" * (16 * 1024 * 1024 + 1463101), "big.onnx")
        empty = self.write(b"", "empty.onnx")
        code, entries, _ = run_json([big, empty])
        self.assertEqual(code, 1)
        self.assertEqual([e["detail"] for e in entries],
                         ["18240317 bytes (17.4 MiB), 1463101 over the limit of 16777216 (16 MiB)",
                          "0 bytes: the file is empty"])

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
    os.environ.setdefault("LK_PROGRAM", TOOL)  # lkprog's program is this tool here
    import lkprog  # noqa: E402
    unittest.main(argv=sys.argv[:1], verbosity=2)
