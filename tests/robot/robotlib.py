"""Fixtures for the robot-side tests: uploads, archives and the robot-sim server."""
import hashlib
import io
import json
import os
import subprocess
import tarfile
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "release", "site", "lumenkite-models", "stage-lumenkite-models.sh")
ROBOT_SIM = os.path.join(ROOT, "tools", "robot-sim", "robot-sim")
SETS = os.path.join(".local", "share", "lumenkite-import", "sets")
# The program's remote command, byte for byte.
REMOTE_COMMAND = ("set -eu; umask 077; d=$(mktemp -d); trap 'rm -rf -- \"$d\"' EXIT; "
                  "tar -xf - -C \"$d\"; sh \"$d/stage-lumenkite-models.sh\" \"$d\"")
assert len(REMOTE_COMMAND) == 121


def ask_query_script(command, env, request, selection=None):
    """Runs command (the query script under a shell) on a request folder
    holding request.txt with `request` and, when given, selection.txt; the
    completed process, its output as bytes."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "request.txt"), "w") as f:
            f.write(request + "\n")
        if selection is not None:
            with open(os.path.join(d, "selection.txt"), "wb") as f:
                f.write(selection)
        return subprocess.run(command + [d], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sample_models(count, size=1000):
    """count distinct models, name to bytes, in byte-wise order."""
    return {f"policy-{i:02d}.onnx": bytes([i]) * size + os.urandom(16) for i in range(count)}


def selection_text(models):
    return b"".join(name.encode() + b"\n" for name in sorted(models, key=str.encode))


def make_upload(parent, models, selection=None):
    """The unpacked archive: selection.txt, models/; returns its folder."""
    d = os.path.join(parent, "upload")
    os.makedirs(os.path.join(d, "models"))
    with open(os.path.join(d, "selection.txt"), "wb") as f:
        f.write(selection_text(models) if selection is None else selection)
    for name, data in models.items():
        with open(os.path.join(d, "models", name), "wb") as f:
            f.write(data)
    return d


def upload_archive(models, selection=None, script=None, links=()):
    """The upload archive as the program writes it: ustar, mode 0600, mtime 0.

    links adds hostile members after the others: (name, "symlink" or "hardlink", target)."""
    if script is None:
        with open(SCRIPT, "rb") as f:
            script = f.read()
    entries = [("selection.txt", selection_text(models) if selection is None else selection),
               ("stage-lumenkite-models.sh", script)]
    entries += [("models/" + n, models[n]) for n in sorted(models, key=str.encode)]
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o600
            info.mtime = 0
            tar.addfile(info, io.BytesIO(data))
        for name, kind, target in links:
            info = tarfile.TarInfo(name)
            info.type = {"symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE}[kind]
            info.linkname = target
            info.mode = 0o600
            info.mtime = 0
            tar.addfile(info)
    return buf.getvalue()


def check_receipt(test, stdout, models, home):
    """The receipt is the whole output, names this selection and matches the staged files."""
    receipt = json.loads(stdout.decode())
    selection = selection_text(models)
    set_id = sha256(selection)
    directory = f"{SETS}/{set_id}/models"
    test.assertEqual(receipt["schema"], 1)
    test.assertEqual(receipt["state"], "staged")
    test.assertEqual(receipt["set_id"], set_id)
    test.assertEqual(receipt["directory"], directory)
    test.assertEqual(sorted(receipt),
                     ["directory", "models", "previous", "schema", "set_id", "state"])
    test.assertIn(receipt["previous"], ["new", "same", "replaced"])
    test.assertEqual([sorted(m) for m in receipt["models"]], [["file", "sha256"]] * len(models))
    test.assertEqual({m["file"]: m["sha256"] for m in receipt["models"]},
                     {n: sha256(b) for n, b in models.items()})
    staged = os.path.join(home, directory)
    test.assertEqual(sorted(os.listdir(staged)), sorted(models))
    for name, data in models.items():
        with open(os.path.join(staged, name), "rb") as f:
            test.assertEqual(f.read(), data, name)
    # Nothing half-built is left beside the set.
    test.assertEqual(os.listdir(os.path.join(home, SETS)), [set_id])
    return receipt


class RobotSim:
    """robot-sim started in a folder of its own; stopped on exit. With
    shaped, the client goes through robot-sim's link relay (see link)."""

    def __init__(self, folder, shaped=False):
        self.folder = folder
        self.shaped = shaped

    def __enter__(self):
        out = subprocess.run([ROBOT_SIM, "start", self.folder] + (["--shaped"] if self.shaped else []),
                             check=True,
                             stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True).stdout
        self.target, self.bindir = out.splitlines()
        self.home = os.path.join(self.folder, "home")
        # The programs' workspaces in a folder of the test's own: another
        # program's start-up sweep of the shared one cannot take them.
        pc_tmp = os.path.join(self.folder, "pc-tmp")
        os.makedirs(pc_tmp, exist_ok=True)
        self.env = dict(os.environ, PATH=self.bindir + os.pathsep + os.environ["PATH"], TMPDIR=pc_tmp)
        return self

    def __exit__(self, *exc):
        subprocess.run([ROBOT_SIM, "stop", self.folder], check=True, stdin=subprocess.DEVNULL)

    def link(self, rate=None, silent_after=None):
        """Shapes the next connections; no arguments make the link plain again."""
        args = (["--rate", str(rate)] if rate is not None else []) + \
               (["--silent-after", str(silent_after)] if silent_after is not None else [])
        subprocess.run([ROBOT_SIM, "link", self.folder] + args, check=True,
                       stdin=subprocess.DEVNULL)

    def relays(self):
        """The pids of this robot's link relays still running."""
        return [int(e[6:]) for e in os.listdir(self.folder) if e.startswith("relay.")]

    def ssh(self, command, stdin=b""):
        return subprocess.run(["ssh", "-T", self.target, command], input=stdin, env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
