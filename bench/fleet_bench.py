#!/usr/bin/python3
"""The Ansible rollout on a fleet of robot-sim robots against N parallel `tar | ssh`.

    sudo /usr/bin/python3 bench/fleet_bench.py [BUILD_DIR] [--fleet N]... [--size MIB]... [--pairs P]
        [--profile]

For each fleet size N (default 1, 8, 16, 32) and model size (default 2 and 16
MiB; 16 models each), forks = batch = N, on robot-sim's plain inventory:
  new     the rollout to robots that hold no set (the sets removed before each run)
  no-op   the same rollout again: each robot is asked and sends nothing
  tar     N parallel `tar -cf - FILES | ssh ROBOT 'd=$(mktemp -d); tar -xf - -C "$d"'`
Prints the medians of wall time, the controller's CPU seconds (every process
started, summed) and the peak of its memory (ansible-playbook and everything
under it, sampled every 50 ms: resident sizes summed, and proportional sizes
summed, which count a page the forked workers share once), and
for no-op the bytes each client sent on the wire (its own "Transferred:"
count, handshake included: the no-op runs through a client that logs, the new
rollout and `tar | ssh` through the system's own).

With --profile, where a new rollout's time goes instead (medians of wall time):
Ansible and the action plugin around a stand-in push that answers at once,
N parallel pushes alone (the question and the transfer), N parallel
`lumenkite-push --check-only` (start-up and judging), N parallel logins
running `true`, and N parallel `tar | ssh`.
"""
import glob
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
import testmodels  # noqa: E402

ROBOT_SIM = os.path.join(ROOT, "tools", "robot-sim", "robot-sim")
SETS_ROOT = os.path.join("home", ".local", "share", "lumenkite-import")


def proportional_size(pid):
    """The process's proportional set size in bytes: each shared page counted
    once across the processes that map it, so forked workers are not counted
    once per worker for the pages they share."""
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) * 1024
    return 0


def descendants_memory(root):
    """(summed resident size, summed proportional size), in bytes, of root and
    every process under it."""
    parent, rss = {}, {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            pid = int(stat.split("/")[2])
            parent[pid] = int(fields[1])
            rss[pid] = int(fields[21]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, ValueError, IndexError):
            pass
    total, pss = 0, 0
    for pid in rss:
        p = pid
        while p > 1:
            if p == root:
                total += rss[pid]
                try:
                    pss += proportional_size(pid)
                except (OSError, ValueError, IndexError):
                    pass
                break
            p = parent.get(p, 0)
    return total, pss


def measured(command, env=None):
    """(wall seconds, CPU seconds of the children, peak summed resident size,
    peak summed proportional size, output) of one run."""
    # What the last run left for the disk is written first, not during this one.
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    p = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    peak = [0, 0]
    done = threading.Event()

    def sample():
        while not done.wait(0.05):
            rss, pss = descendants_memory(p.pid)
            peak[0], peak[1] = max(peak[0], rss), max(peak[1], pss)
    sampler = threading.Thread(target=sample)
    sampler.start()
    out = p.communicate()[0]
    done.set()
    sampler.join()
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if p.returncode != 0:
        # Each failed host's own lines first: a recap of 32 robots fills the tail.
        failed = [line for line in out.splitlines() if "fatal:" in line or "FAILED!" in line]
        raise SystemExit("%s failed:\n%s\n...\n%s" % (command[0], "\n".join(failed)[:6000],
                                                       out[-3000:]))
    return wall, cpu, peak[0], peak[1], out


def model_files(work, size):
    """16 new candidates of size MiB in work; their paths."""
    files = []
    for i in range(16):
        name, data = testmodels.new_candidate("bench %d %d" % (size, i), size << 20)
        path = os.path.join(work, "m%02d-%d.onnx" % (i, size))
        with open(path, "wb") as f:
            f.write(data)
        files.append(path)
    return files


def parallel(commands):
    """One shell running the commands at once."""
    return ["sh", "-c", " & ".join(commands) + " & wait"]


def profile(work, fleet, robots, known, env, fleets, sizes, pairs):
    stand_in = os.path.join(work, "stand-in-push")
    with open(stand_in, "w") as f:
        f.write("#!/bin/sh\necho '{\"ok\":true,\"receipt\":{\"schema\":1,\"set_id\":\"x\","
                "\"previous\":\"same\"},\"target\":\"t\"}'\n")
    os.chmod(stand_in, 0o755)
    push = shutil.which("lumenkite-push", path=env["PATH"])
    print("| robots | models | new rollout s | Ansible, stand-in push s | N × push s | "
          "N × push --check-only s | N × ssh login s | N × tar\\|ssh s |")
    print("|---|---|---|---|---|---|---|---|")
    for size in sizes:
        files = model_files(work, size)
        for n in fleets:
            chosen = robots[:n]
            ssh = ["-p %s -i %s -o UserKnownHostsFile=%s -o BatchMode=yes %s@127.0.0.1"
                   % (port, key, known, user) for _, _, port, user, key in chosen]
            pushes = ["%s --json --skip-present --target %s@127.0.0.1 --port %s --identity %s "
                      "--ssh-option UserKnownHostsFile=%s -- %s >/dev/null 2>&1"
                      % (push, user, port, key, known, " ".join(files))
                      for _, _, port, user, key in chosen]
            checks = ["%s --check-only --target robot@127.0.0.1 -- %s >/dev/null 2>&1"
                      % (push, " ".join(files)) for _ in chosen]
            names = " ".join(os.path.basename(p) for p in files)
            tars = ["tar -cf - -C %s %s | /usr/bin/ssh %s 'd=$(mktemp -d); "
                    "tar -xf - -C \"$d\"; rm -rf \"$d\"'" % (work, names, a) for a in ssh]
            extra = {"policy_files": files, "batch": n,
                     "receipts_dir": os.path.join(work, "receipts")}
            play = ["ansible-playbook", "-i", os.path.join(fleet, "plain.ini"),
                    "lumenkite.robots.rollout", "--forks", str(n),
                    "--limit", "robots[0:%d]" % (n - 1)]
            rows = {k: [] for k in ("new", "ansible", "push", "check", "login", "tar")}

            def clean():
                for robot in chosen:
                    shutil.rmtree(os.path.join(fleet, robot[0], SETS_ROOT), ignore_errors=True)
            for _ in range(pairs):
                clean()
                rows["new"].append(measured(play + ["-e", json.dumps(extra)], env)[0])
                rows["ansible"].append(measured(play + ["-e", json.dumps(
                    dict(extra, lumenkite_push=stand_in))], env)[0])
                clean()
                rows["push"].append(measured(parallel(pushes), env)[0])
                rows["check"].append(measured(parallel(checks), env)[0])
                rows["login"].append(measured(parallel(
                    ["/usr/bin/ssh %s true" % a for a in ssh]))[0])
                rows["tar"].append(measured(parallel(tars))[0])
            med = {k: statistics.median(v) for k, v in rows.items()}
            print("| %d | 16 × %d MiB | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |"
                  % (n, size, med["new"], med["ansible"], med["push"], med["check"],
                     med["login"], med["tar"]), flush=True)


def main():
    args = sys.argv[1:]
    build = os.path.join(ROOT, "build")
    fleets, sizes, pairs, profiling = [], [], 3, False
    while args:
        a = args.pop(0)
        if a == "--fleet":
            fleets.append(int(args.pop(0)))
        elif a == "--size":
            sizes.append(int(args.pop(0)))
        elif a == "--pairs":
            pairs = int(args.pop(0))
        elif a == "--profile":
            profiling = True
        else:
            build = a
    fleets = fleets or [1, 8, 16, 32]
    sizes = sizes or [2, 16]
    push_dir = os.path.join(os.path.abspath(build), "release")
    work = tempfile.mkdtemp(prefix="lk-fleet-bench-")
    os.chmod(work, 0o711)
    fleet = os.path.join(work, "fleet")
    subprocess.run([ROBOT_SIM, "fleet", fleet, str(max(fleets))], check=True,
                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        inventory = os.path.join(fleet, "plain.ini")
        robots = []
        with open(inventory) as f:
            for line in f:
                m = re.match(r"^(robot-\d+) ansible_host=(\S+) ansible_port=(\d+) "
                             r"ansible_user=(\S+) ansible_ssh_private_key_file=(\S+)", line)
                if m:
                    robots.append(m.groups())
        known = os.path.join(fleet, "plain_known_hosts")
        # An ssh first on PATH that has the client count what it sent.
        bindir = os.path.join(work, "bin")
        os.mkdir(bindir)
        logs = os.path.join(work, "ssh-logs")
        os.mkdir(logs)
        with open(os.path.join(bindir, "ssh"), "w") as f:
            f.write('#!/bin/sh\nif [ "$1" = -E ]; then shift 2; fi\n'
                    'exec /usr/bin/ssh -v -E "%s/$$.log" "$@"\n' % logs)
        os.chmod(os.path.join(bindir, "ssh"), 0o755)
        config = os.path.join(work, "ansible.cfg")
        open(config, "w").close()
        env = dict(os.environ, PATH=os.pathsep.join([push_dir, os.environ["PATH"]]),
                   ANSIBLE_CONFIG=config, ANSIBLE_HOME=os.path.join(work, "ansible-home"),
                   ANSIBLE_COLLECTIONS_PATH=os.path.join(ROOT, "contrib", "ansible"),
                   ANSIBLE_NOCOLOR="1")
        # The counting client only where the bytes are counted: its verbose log
        # and its shell would weigh on the timed new rollout.
        counting_env = dict(env, PATH=os.pathsep.join([bindir, env["PATH"]]))
        if profiling:
            profile(work, fleet, robots, known, env, fleets, sizes, pairs)
            return
        print("| robots | models | new rollout s | no-op s | tar\\|ssh s | new / tar | "
              "tar\\|ssh; sync s | new / tar; sync | "
              "new CPU s | tar CPU s | new peak resident MiB | new peak proportional MiB | "
              "no-op sent per robot KiB |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for size in sizes:
            files = model_files(work, size)
            for n in fleets:
                rows = {"new": [], "noop": [], "tar": [], "tar_sync": []}
                sent = []
                for _ in range(pairs):
                    for robot in robots[:n]:
                        shutil.rmtree(os.path.join(fleet, robot[0], SETS_ROOT), ignore_errors=True)
                    play = ["ansible-playbook", "-i", inventory, "lumenkite.robots.rollout",
                            "--forks", str(n), "--limit", "robots[0:%d]" % (n - 1),
                            "-e", '{"policy_files": %s, "batch": %d, "receipts_dir": "%s"}'
                            % (str(files).replace("'", '"'), n, os.path.join(work, "receipts"))]
                    rows["new"].append(measured(play, env)[:4])
                    for log in glob.glob(os.path.join(logs, "*.log")):
                        os.remove(log)
                    rows["noop"].append(measured(play, counting_env)[:4])
                    total = 0
                    for log in glob.glob(os.path.join(logs, "*.log")):
                        with open(log) as f:
                            for m in re.finditer(r"Transferred: sent (\d+)", f.read()):
                                total += int(m.group(1))
                    sent.append(total / n)
                    # The bare copy, and the same with the staging script's
                    # durability: the files on disk before the client ends.
                    for row, keep in (("tar", ""), ("tar_sync", "sync; ")):
                        script = " & ".join(
                            "tar -cf - -C %s %s | /usr/bin/ssh -p %s -i %s -o UserKnownHostsFile=%s "
                            "-o BatchMode=yes %s@127.0.0.1 'd=$(mktemp -d); tar -xf - -C \"$d\"; "
                            "%srm -rf \"$d\"'" % (work, " ".join(os.path.basename(p) for p in files),
                                                  port, key, known, user, keep)
                            for _, _, port, user, key in robots[:n]) + " & wait"
                        rows[row].append(measured(["sh", "-c", script])[:4])
                med = {k: [statistics.median(r[i] for r in v) for i in range(4)]
                       for k, v in rows.items()}
                print("| %d | 16 × %d MiB | %.2f | %.2f | %.2f | %.1f × | %.2f | %.1f × | %.1f | %.1f | %.0f | %.0f | %.1f |"
                      % (n, size, med["new"][0], med["noop"][0], med["tar"][0],
                         med["new"][0] / med["tar"][0], med["tar_sync"][0],
                         med["new"][0] / med["tar_sync"][0], med["new"][1], med["tar"][1],
                         med["new"][2] / 2**20, med["new"][3] / 2**20, statistics.median(sent) / 1024), flush=True)
    finally:
        subprocess.run([ROBOT_SIM, "stop", fleet], stdin=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
