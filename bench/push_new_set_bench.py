#!/usr/bin/python3
"""lumenkite-push --json --skip-present of a set the robots lack, for one or more builds.

    sudo /usr/bin/python3 bench/push_new_set_bench.py BUILD_DIR... [--runs R] [--fleet N]...

For 16 models of 2 MiB and of 16 MiB, to one robot and to N robot-sim robots
at once (default 1 and 8): the wall time from the pushes' start to the end
of the last, R runs each (default 5), the builds taking turns so that none
is favoured by the machine's state; the robots' sets are removed before
each run. Prints each build's median and runs. The pushes use the system's
temporary folder (TMPDIR unset), as a user's would.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
import testmodels  # noqa: E402

ROBOT_SIM = os.path.join(ROOT, "tools", "robot-sim", "robot-sim")
SETS_ROOT = os.path.join("home", ".local", "share", "lumenkite-import")


def main():
    args = sys.argv[1:]
    builds, fleets, runs = [], [], 5
    while args:
        a = args.pop(0)
        if a == "--runs":
            runs = int(args.pop(0))
        elif a == "--fleet":
            fleets.append(int(args.pop(0)))
        else:
            builds.append(os.path.join(os.path.abspath(a), "release", "lumenkite-push"))
    fleets = fleets or [1, 8]
    if not builds:
        sys.exit(__doc__)
    work = tempfile.mkdtemp(prefix="lk-push-bench-")
    os.chmod(work, 0o711)
    fleet = os.path.join(work, "fleet")
    inventory, bindir = subprocess.run(
        [ROBOT_SIM, "fleet", fleet, str(max(fleets))], check=True, stdout=subprocess.PIPE,
        stdin=subprocess.DEVNULL, text=True).stdout.split()
    robots = []
    with open(inventory) as f:
        for line in f:
            m = re.match(r"^(robot-\d+) ansible_host=(\S+) ansible_user=(\S+)", line)
            if m:
                robots.append((m.group(1), m.group(3) + "@" + m.group(2)))
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"])
    env.pop("TMPDIR", None)
    try:
        for size in (2, 16):
            folder = os.path.join(work, "models-%d" % size)
            os.mkdir(folder)
            files = []
            for i in range(16):
                name, data = testmodels.new_candidate("push bench %d/%d" % (size, i), size << 20)
                files.append(os.path.join(folder, name))
                with open(files[-1], "wb") as f:
                    f.write(data)
            for n in fleets:
                times = {push: [] for push in builds}
                for r in range(runs):
                    for push in builds[r % len(builds):] + builds[:r % len(builds)]:
                        for name, _ in robots:
                            shutil.rmtree(os.path.join(fleet, name, SETS_ROOT),
                                          ignore_errors=True)
                        command = " & ".join(
                            "%s --json --skip-present --target %s -- %s >/dev/null 2>&1"
                            % (push, target, " ".join(files)) for _, target in robots[:n])
                        start = time.monotonic()
                        subprocess.run(["sh", "-c", command + " & wait"], env=env, check=True)
                        times[push].append(time.monotonic() - start)
                        for name, _ in robots[:n]:
                            sets = os.path.join(fleet, name, SETS_ROOT, "sets")
                            if not (os.path.isdir(sets) and os.listdir(sets)):
                                sys.exit("%s holds no set after %s" % (name, push))
                for push, seconds in times.items():
                    print("16 × %d MiB, %d robot(s), %s: median %.2f s (%s)" % (
                        size, n, push, statistics.median(seconds),
                        " ".join("%.2f" % s for s in seconds)), flush=True)
    finally:
        subprocess.run([ROBOT_SIM, "stop", fleet], stdin=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
