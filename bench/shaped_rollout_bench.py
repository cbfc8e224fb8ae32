#!/usr/bin/python3
"""The rollout to one robot behind a capped link against `tar | ssh` through the same link.

    sudo /usr/bin/python3 bench/shaped_rollout_bench.py [BUILD_DIR] [--rate MIB_PER_S]...
        [--size MIB] [--pairs P]

One robot-sim robot started --shaped (its link relay caps the PC-to-robot
direction), 16 new candidates of --size MiB (default 2), for each rate
(default 16 and 4 MiB/s) P pairs (default 3) taking turns: the rollout of a
set the robot lacks (lumenkite.robots.rollout, the robot by robot-sim's host
alias, lumenkite-push and robot-sim's ssh first on PATH), and
`tar -cf - FILES | ssh ROBOT 'd=$(mktemp -d); tar -xf - -C "$d"; rm -rf "$d"'`.
Prints each pair and the medians' ratio.
"""
import json
import os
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


def timed(command, env):
    os.sync()
    start = time.monotonic()
    p = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    if p.returncode != 0:
        raise SystemExit("%s failed:\n%s%s" % (command[0], p.stdout.decode()[-3000:],
                                               p.stderr.decode()[-3000:]))
    return time.monotonic() - start


def main():
    args = sys.argv[1:]
    build = os.path.join(ROOT, "build")
    rates, size, pairs = [], 2, 3
    while args:
        a = args.pop(0)
        if a == "--rate":
            rates.append(int(args.pop(0)))
        elif a == "--size":
            size = int(args.pop(0))
        elif a == "--pairs":
            pairs = int(args.pop(0))
        else:
            build = a
    rates = rates or [16, 4]
    work = tempfile.mkdtemp(prefix="lk-shaped-bench-")
    os.chmod(work, 0o755)
    robot = os.path.join(work, "robot")
    lines = subprocess.run([ROBOT_SIM, "start", robot, "--shaped"], check=True,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout.split()
    target, bindir = lines[0], lines[1]
    try:
        files = []
        for i in range(16):
            _, data = testmodels.new_candidate("shaped %d %d" % (size, i), size << 20)
            files.append(os.path.join(work, "m%02d.onnx" % i))
            with open(files[-1], "wb") as f:
                f.write(data)
        inventory = os.path.join(work, "inventory.ini")
        with open(inventory, "w") as f:
            f.write("[robots]\nrobot ansible_host=%s ansible_user=%s\n"
                    % (target.split("@")[1], target.split("@")[0]))
        config = os.path.join(work, "ansible.cfg")
        open(config, "w").close()
        env = dict(os.environ, ANSIBLE_CONFIG=config, ANSIBLE_NOCOLOR="1",
                   ANSIBLE_HOME=os.path.join(work, "ansible-home"),
                   ANSIBLE_COLLECTIONS_PATH=os.path.join(ROOT, "contrib", "ansible"),
                   PATH=os.pathsep.join([bindir, os.path.join(os.path.abspath(build), "release"),
                                         os.environ["PATH"]]))
        play = ["ansible-playbook", "-i", inventory, "lumenkite.robots.rollout", "-e",
                json.dumps({"policy_files": files, "receipts_dir": os.path.join(work, "receipts")})]
        tar = ["sh", "-c", "tar -cf - -C %s %s | ssh %s 'd=$(mktemp -d); tar -xf - -C \"$d\"; "
               "rm -rf \"$d\"'" % (work, " ".join(os.path.basename(p) for p in files), target)]
        sets = os.path.join(robot, "home", ".local", "share", "lumenkite-import")
        for rate in rates:
            subprocess.run([ROBOT_SIM, "link", robot, "--rate", str(rate << 20)], check=True)
            new, plain = [], []
            for _ in range(pairs):
                shutil.rmtree(sets, ignore_errors=True)
                new.append(timed(play, env))
                plain.append(timed(tar, env))
                print("%d MiB/s: rollout %.2f s, tar | ssh %.2f s" % (rate, new[-1], plain[-1]),
                      flush=True)
            print("%d MiB/s, 16 x %d MiB: medians %.2f s / %.2f s = %.2f x"
                  % (rate, size, statistics.median(new), statistics.median(plain),
                     statistics.median(new) / statistics.median(plain)), flush=True)
    finally:
        subprocess.run([ROBOT_SIM, "stop", robot], stdin=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
