"""The staging script's own cost on the robot, run by hand as root:

    /usr/bin/python3 bench/staging_script_bench.py [--script FILE] [--user NAME]

For 16 models of 2 MiB and of 16 MiB, under dash and BusyBox sh: the wall
time of five stagings of a new set (each from a fresh upload into a fresh
home, as the remote command unpacks it, upload and home on one file
system), then the programs one staging starts, counted with
`strace -f -e trace=execve`. The script runs as NAME (a robot-sim login,
for one) or, by default, as a number no account holds.
"""
import argparse
import collections
import grp
import os
import pwd
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "robot"))
from robotlib import SCRIPT, make_upload  # noqa: E402

SHELLS = {"dash": ["dash"], "busybox sh": ["busybox", "sh"]}
SIZES = [2, 16]
COUNT = 16
RUNS = 5


def free_id():
    taken = {p.pw_uid for p in pwd.getpwall()} | {g.gr_gid for g in grp.getgrall()}
    return next(n for n in range(61000, 65000) if n not in taken)


def give(path, uid, gid):
    for root, dirs, files in os.walk(path):
        for entry in [root] + [os.path.join(root, e) for e in dirs + files]:
            os.chown(entry, uid, gid)


def stage(work, n, shell, script, models, uid, gid, trace=None):
    """One staging of a new set; returns its wall time in seconds."""
    d = os.path.join(work, str(n))
    home = os.path.join(d, "home")
    os.makedirs(home)
    upload = make_upload(d, models)
    give(d, uid, gid)
    command = shell + [script, upload]
    if trace:
        command = ["strace", "-f", "-qq", "-e", "trace=execve", "-o", trace] + command
    env = {"HOME": home, "PATH": os.environ["PATH"]}
    start = time.monotonic()
    p = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, user=None if trace else uid,
                       group=None if trace else gid, extra_groups=None if trace else [])
    took = time.monotonic() - start
    if p.returncode != 0 or b'"previous":"new"' not in p.stdout:
        raise SystemExit(f"staging failed: {p.stderr.decode(errors='replace')}")
    shutil.rmtree(d)
    return took


def programs(trace):
    """Successful execs of the run, by program name, the shell itself included."""
    found = collections.Counter()
    with open(trace) as f:
        for line in f:
            m = re.search(r'execve\("([^"]+)".* = 0$', line)
            if m:
                found[os.path.basename(m.group(1))] += 1
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", default=SCRIPT)
    parser.add_argument("--user")
    args = parser.parse_args()
    if args.user:
        uid, gid = pwd.getpwnam(args.user).pw_uid, pwd.getpwnam(args.user).pw_gid
    else:
        uid = gid = free_id()
    work = tempfile.mkdtemp(prefix="lk-stage-bench-")
    os.chmod(work, 0o711)
    script = os.path.join(work, "stage-lumenkite-models.sh")
    shutil.copyfile(args.script, script)
    os.chmod(script, 0o644)
    n = 0
    try:
        for size in SIZES:
            models = {f"policy-{i:02d}.onnx": os.urandom(size << 20) for i in range(COUNT)}
            for name, shell in SHELLS.items():
                times = []
                for _ in range(RUNS):
                    n += 1
                    times.append(stage(work, n, shell, script, models, uid, gid))
                print(f"{COUNT} x {size} MiB, {name}: median {statistics.median(times):.3f} s, "
                      f"min {min(times):.3f} s, max {max(times):.3f} s", flush=True)
        # strace runs the script as root: the same programs, one staging each.
        small = {f"policy-{i:02d}.onnx": os.urandom(2 << 20) for i in range(COUNT)}
        for name, shell in SHELLS.items():
            n += 1
            trace = os.path.join(work, "trace")
            stage(work, n, shell, script, small, 0, 0, trace=trace)
            found = programs(trace)
            listing = ", ".join(f"{k} {v}" for k, v in found.most_common())
            print(f"{COUNT} models, {name}: {sum(found.values())} execs ({listing})", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
