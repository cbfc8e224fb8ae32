"""The staging script's own cost on the robot, run by hand as root:

    /usr/bin/python3 bench/staging_script_bench.py [--script FILE]... [--user NAME]

For 16 models of 2 MiB and of 16 MiB, under dash and BusyBox sh: the wall
time of five stagings of a new set, each from a fresh upload (as the
remote command unpacks it, on the home's file system) into a home whose
sets folder is there already, as on a robot that staged before; then the
programs one staging starts, counted with `strace -f -e trace=execve`.
Several scripts (the one of the release by default) take turns run by run,
so that the machine's load falls on each alike. The script runs as NAME (a
robot-sim login, for one) or, by default, as a number no account holds.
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
from robotlib import SCRIPT, SETS, make_upload  # noqa: E402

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
    os.makedirs(os.path.join(home, SETS), mode=0o700)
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
    parser.add_argument("--script", action="append")
    parser.add_argument("--user")
    args = parser.parse_args()
    if args.user:
        uid, gid = pwd.getpwnam(args.user).pw_uid, pwd.getpwnam(args.user).pw_gid
    else:
        uid = gid = free_id()
    work = tempfile.mkdtemp(prefix="lk-stage-bench-")
    os.chmod(work, 0o711)
    scripts = {}
    for i, given in enumerate(args.script or [SCRIPT]):
        scripts[given] = os.path.join(work, f"{i}-stage-lumenkite-models.sh")
        shutil.copyfile(given, scripts[given])
        os.chmod(scripts[given], 0o644)
    n = 0
    try:
        for size in SIZES:
            models = {f"policy-{i:02d}.onnx": os.urandom(size << 20) for i in range(COUNT)}
            for name, shell in SHELLS.items():
                times = {given: [] for given in scripts}
                for _ in range(RUNS):
                    for given, script in scripts.items():
                        n += 1
                        times[given].append(stage(work, n, shell, script, models, uid, gid))
                for given, took in times.items():
                    print(f"{given}: {COUNT} x {size} MiB, {name}: median "
                          f"{statistics.median(took):.3f} s, min {min(took):.3f} s, "
                          f"max {max(took):.3f} s", flush=True)
        # strace runs the script as root: the same programs, one staging each.
        small = {f"policy-{i:02d}.onnx": os.urandom(2 << 20) for i in range(COUNT)}
        for given, script in scripts.items():
            for name, shell in SHELLS.items():
                n += 1
                trace = os.path.join(work, "trace")
                stage(work, n, shell, script, small, 0, 0, trace=trace)
                found = programs(trace)
                listing = ", ".join(f"{k} {v}" for k, v in found.most_common())
                print(f"{given}: {COUNT} models, {name}: {sum(found.values())} execs "
                      f"({listing})", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
