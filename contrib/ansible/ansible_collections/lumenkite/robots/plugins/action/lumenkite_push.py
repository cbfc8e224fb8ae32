# -*- coding: utf-8 -*-
# Copyright: Lumenkite import maintainers
# Runs lumenkite-push on the controller for the play's host: no module is sent
# anywhere, and delegate_to is not needed (it changes nothing when given).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

from ansible.module_utils.common.text.converters import to_text
from ansible.module_utils.six import string_types
from ansible.plugins.action import ActionBase
from ansible_collections.lumenkite.robots.plugins.plugin_utils import robot

OPTIONS = ("target", "files", "executable", "skip_present", "receipts_dir")


def save_receipt(folder, host, receipt):
    """The receipt without "previous", which tells only what this run found:
    a robot that kept its set keeps its file as it was."""
    kept = dict((k, v) for k, v in receipt.items() if k != "previous")
    text = json.dumps(kept, indent=4, sort_keys=True) + "\n"
    path = os.path.join(folder, host + ".json")
    try:
        with open(path) as f:
            if f.read() == text:
                return False
    except (IOError, OSError):
        pass
    if not os.path.isdir(folder):
        os.makedirs(folder, 0o755)
    partial = path + ".partial"
    with open(partial, "w") as f:
        f.write(text)
    os.chmod(partial, 0o644)
    os.rename(partial, path)
    return True


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self._task.args
        unknown = sorted(set(args) - set(OPTIONS))
        if unknown:
            return dict(result, failed=True, msg="unknown options: %s" % ", ".join(unknown))
        files = args.get("files")
        if not isinstance(files, list) or not files or \
                not all(isinstance(f, string_types) for f in files):
            return dict(result, failed=True,
                        msg="files must be a list of .onnx paths, for instance "
                            "-e '{\"policy_files\": [\"policy.onnx\"]}'; got %r" % (files,))
        try:
            target, ssh = robot.connection(task_vars, args.get("target"))
            program = robot.executable(args.get("executable"))
        except robot.Refused as e:
            return dict(result, failed=True, failure="refused", msg=to_text(e))
        # lumenkite-push runs in the controller's current folder, so a relative
        # path is taken from there and shown as given.
        paths = [os.path.expanduser(f) for f in files]
        skip = self._templar.template(args.get("skip_present", True))
        command = [program, "--json", "--target", target] + ssh
        if self._play_context.check_mode:
            command.append("--probe")
        elif skip in (True, "yes", "true", "True"):
            command.append("--skip-present")
        command += ["--"] + paths
        rc, answer, err = robot.run_push(command)
        if rc != 0 or answer is None or answer.get("ok") is not True:
            return dict(result, **robot.failed(program, rc, answer, err))
        if self._play_context.check_mode:
            return dict(result, changed=answer["changed"], set_id=answer["set_id"],
                        target=answer["target"], stderr=err)
        receipt = answer["receipt"]
        if args.get("receipts_dir"):
            save_receipt(os.path.expanduser(args["receipts_dir"]),
                         task_vars["inventory_hostname"], receipt)
        return dict(result, changed=receipt.get("previous") != "same", receipt=receipt,
                    target=answer["target"], stderr=err)
