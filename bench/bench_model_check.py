#!/usr/bin/python3
"""Side-by-side figures: SHA-256, our policy check and onnx.checker on the same files.

Usage: bench_model_check.py PATH/TO/lk_modelcheck_bench [MODEL_FILE...]
"""
import subprocess
import sys
import tempfile
import time

import onnx


def best_ms(runs, work):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, (time.perf_counter() - start) * 1e3)
    return best


def onnx_checker(data):
    try:
        onnx.checker.check_model(onnx.load_from_string(data))
        return "ok"
    except Exception as e:  # reported, not fatal: the figure is for reference
        return "refused: " + str(e).splitlines()[0][:60]


def main():
    with tempfile.TemporaryDirectory(prefix="lk-bench-") as out:
        rows = subprocess.run([sys.argv[1], "--write", out] + sys.argv[2:], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.splitlines()[1:]
        print("%-20s %10s %11s %10s %8s %20s" % ("model", "bytes", "sha256 ms", "check ms",
                                                  "ratio", "onnx.checker ms"))
        for row in rows:
            name, size, sha_ms, check_ms, ratio = row.split("\t")
            suffix = "" if name.endswith(".onnx") else ".onnx"
            with open("%s/%s%s" % (out, name, suffix), "rb") as f:
                data = f.read()
            verdict = onnx_checker(data)
            ref = best_ms(3, lambda: onnx_checker(data))
            print("%-20s %10s %11s %10s %8s %20.1f  (%s)" % (name, size, sha_ms, check_ms, ratio,
                                                            ref, verdict))


if __name__ == "__main__":
    main()
