#!/usr/bin/python
# -*- coding: utf-8 -*-
# Runs on the controller: lumenkite-push carries the files to the robot itself.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: lumenkite_push
short_description: Stage ONNX control policies on a Lumenkite robot
description:
  - Runs C(lumenkite-push --json) for one robot and returns the robot's
    receipt once lumenkite-push has verified it. lumenkite-push judges every
    file first (a released model's name with the catalog's digest, or a
    candidate that passes the structural ONNX check) and sends nothing when
    any is refused; then it streams the files over the system's OpenSSH
    client, and the robot stages them as one set.
  - Run it on the controller, delegated to C(localhost); the robot is
    reached only by lumenkite-push's C(ssh) from the controller's PATH. Play
    without gathering facts, as nothing else needs to log in to a robot.
  - The SSH client runs without a terminal, so every robot needs a key
    login and a known host key on the controller; a password or host-key
    question fails the host with the failure class C(login).
  - The same files address the same set on a robot. A robot that already
    holds the identical set keeps it as it is and reports C(changed=false).
version_added: 1.0.0
author:
  - Lumenkite import maintainers
options:
  target:
    description:
      - The robot's SSH address C(user@host), in ASCII; a play passes
        C("{{ ansible_user }}@{{ ansible_host }}").
    type: str
    required: true
  files:
    description:
      - 1 to 16 C(.onnx) files on the controller, sent together as one set.
      - Absolute paths; a module does not run in the play's current folder.
    type: list
    elements: path
    required: true
  executable:
    description:
      - The lumenkite-push program, beside the C(site) folder of its release.
      - When not given, C(lumenkite-push) is looked for on the controller's PATH.
    type: path
attributes:
  check_mode:
    support: full
    description:
      - Runs C(lumenkite-push --check-only), which judges every file and
        contacts no robot; the host reports C(changed=false) and the files
        that would be sent.
notes:
  - lumenkite-push's exit code and C(failure) tell the failures apart;
    C(login) means nothing was sent (fix the address, the user or the key);
    after C(link), C(timeout), C(robot) or C(receipt) the same files are
    safe to send again.
'''

EXAMPLES = r'''
- name: Stage the policy on each robot
  lumenkite.robots.lumenkite_push:
    target: "{{ ansible_user }}@{{ ansible_host }}"
    files:
      - /srv/exports/policy.onnx
  delegate_to: localhost
  register: pushed

- name: Say where the set is
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }}: ~/{{ pushed.receipt.directory }} ({{ pushed.receipt.previous }})"
'''

RETURN = r'''
receipt:
  description:
    - The robot's receipt, verified by lumenkite-push against the files sent.
    - C(previous) says what the robot held under the set id before, C(new)
      (nothing), C(same) (this set, kept as it was) or C(replaced) (a
      spoilt set, replaced whole).
  returned: success, not in check mode
  type: dict
  sample:
    schema: 1
    state: staged
    set_id: cae83ad1fedcd118208cd14a950c9c0ce18df441d035e3d1307ad80da2814cea
    directory: .local/share/lumenkite-import/sets/cae83ad1fedcd118208cd14a950c9c0ce18df441d035e3d1307ad80da2814cea/models
    models:
      - file: walk-flat.onnx
        sha256: 36858f51c5916960e2b8d41e6a62d007fa734536cd47d3b5b0b4de8b4a188b03
    previous: new
target:
  description: The robot's address as lumenkite-push used it.
  returned: success
  type: str
  sample: lumenkite@192.168.42.1
checked:
  description: The files that would be sent, under their import names, with their SHA-256.
  returned: success in check mode
  type: list
  elements: dict
  sample:
    - file: walk-flat.onnx
      sha256: 36858f51c5916960e2b8d41e6a62d007fa734536cd47d3b5b0b4de8b4a188b03
failure:
  description:
    - Where the run failed, C(usage), C(refused) (the address, the number of
      files or a file), C(release) (the release beside lumenkite-push is
      incomplete or altered), or on the road to the robot C(login), C(link),
      C(timeout), C(robot), C(receipt) or C(local).
  returned: failure
  type: str
  sample: login
file:
  description: The first refused file, or null.
  returned: failure
  type: str
refusals:
  description: Every refused file with its reason (C(file), C(error)).
  returned: when files were refused
  type: list
  elements: dict
rc:
  description: lumenkite-push's exit code (2 refused, 3 transfer failed, 4 login failed).
  returned: failure
  type: int
stderr:
  description: lumenkite-push's progress lines and the SSH client's and the robot's messages.
  returned: when lumenkite-push ran
  type: str
'''

import json
import subprocess

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_text


def run_push(command):
    """(exit code, stdout, stderr). A session of its own: no terminal for
    the client to ask a question on, where no one would see it."""
    p = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, start_new_session=True)
    return p.returncode, to_text(p.stdout, errors="surrogate_or_replace"), \
        to_text(p.stderr, errors="surrogate_or_replace")


def main():
    module = AnsibleModule(
        argument_spec=dict(
            target=dict(type="str", required=True),
            files=dict(type="list", elements="path", required=True),
            executable=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    executable = module.params["executable"] or module.get_bin_path("lumenkite-push",
                                                                    required=True)
    command = [executable, "--json", "--target", module.params["target"]]
    if module.check_mode:
        command.append("--check-only")
    command += ["--"] + module.params["files"]
    try:
        rc, out, err = run_push(command)
    except OSError as e:
        module.fail_json(msg="cannot run %s: %s" % (executable, e), failure="local")
    try:
        result = json.loads(out)
        ok = result["ok"]
    except (ValueError, TypeError, KeyError):
        module.fail_json(msg="%s gave no result (exit code %d)" % (executable, rc), rc=rc,
                         stdout=out, stderr=err)
    if ok is True and rc == 0:
        if module.check_mode:
            module.exit_json(changed=False, checked=result["checked"], target=result["target"],
                             stderr=err)
        receipt = result["receipt"]
        module.exit_json(changed=receipt.get("previous") != "same", receipt=receipt,
                         target=result["target"], stderr=err)
    module.fail_json(msg=result.get("error") or "exit code %d" % rc,
                     failure=result.get("failure"), file=result.get("file"),
                     refusals=result.get("refusals", []), rc=rc, stderr=err)


if __name__ == "__main__":
    main()
