#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: Lumenkite import maintainers
# The module's documentation; the work is done on the controller by the
# action plugin of the same name (plugins/action/lumenkite_push.py).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: lumenkite_push
short_description: Stage ONNX control policies on a Lumenkite robot
description:
  - Runs C(lumenkite-push --json) on the controller for the play's host and
    returns the robot's receipt once lumenkite-push has verified it.
    lumenkite-push judges every file first (a released model's name with the
    catalog's digest, or a candidate that passes the structural ONNX check)
    and sends nothing when any is refused; then it streams the files over
    the system's OpenSSH client, and the robot stages them as one set.
  - The robot is reached only by lumenkite-push's C(ssh) from the
    controller's PATH, with the host's own connection settings,
    C(ansible_host) (else the inventory name), C(ansible_user),
    C(ansible_port), C(ansible_ssh_private_key_file) and, from
    C(ansible_ssh_common_args) and C(ansible_ssh_extra_args), C(-o Key=Value)
    for ProxyJump, UserKnownHostsFile, StrictHostKeyChecking, ConnectTimeout,
    ConnectionAttempts, IdentitiesOnly and BatchMode, C(-J), C(-p) and C(-i).
    Anything else there (ProxyCommand, say) fails the host, named.
  - It runs on the controller whether or not the task has
    C(delegate_to=localhost). Play without gathering facts, as nothing else
    needs to log in to a robot.
  - The SSH client runs without a terminal, so every robot needs a key
    login and a known host key on the controller (or
    C(StrictHostKeyChecking=accept-new)); a password or host-key question
    fails the host with the failure class C(login).
  - The same files address the same set on a robot. With I(skip_present)
    the robot is asked first and nothing is sent to a robot that holds the
    set whole; it reports C(changed=false).
version_added: 1.0.0
author:
  - Lumenkite import maintainers (@lumenkite)
options:
  target:
    description:
      - The robot's SSH address C(user@host), in ASCII. When not given,
        C(ansible_user) at C(ansible_host) (else the inventory name) of the
        play's host.
    type: str
  files:
    description:
      - 1 to 16 C(.onnx) files on the controller, sent together as one set;
        a list, never a single string.
      - A relative path is taken from the folder ansible-playbook runs in.
    type: list
    elements: path
    required: true
  skip_present:
    description:
      - Ask the robot first and send nothing when it already holds exactly
        this set (its digests read again on the robot). A set found, like
        every set staged, is recorded on the robot as its current set.
    type: bool
    default: true
  receipts_dir:
    description:
      - A folder on the controller for the receipt of each robot,
        C(<inventory_hostname>.json), without C(previous); a robot that kept
        its set keeps its file as it was. Not written in check mode.
    type: path
  executable:
    description:
      - The lumenkite-push program, beside the C(site) folder of its release.
      - When not given, C(lumenkite-push) is looked for on the controller's PATH.
    type: path
attributes:
  check_mode:
    support: full
    description:
      - Runs C(lumenkite-push --probe), which judges every file and asks the
        robot whether it holds the set, sending no model; C(changed) says
        whether a run would change the robot; a robot that is off is
        unreachable and one that refuses the login fails.
notes:
  - lumenkite-push's exit code and C(failure) tell the failures apart;
    C(unreachable) (the robot is off, or the address or port is wrong) is
    reported as an unreachable host, C(login) means the robot answered but
    refused the host key, the user or the key; nothing was sent in either
    case. After C(link), C(timeout), C(robot) or C(receipt) the same files
    are safe to send again.
'''

EXAMPLES = r'''
- name: Stage the policy on each robot
  lumenkite.robots.lumenkite_push:
    files:
      - /srv/exports/policy.onnx
    receipts_dir: /var/lib/lumenkite/receipts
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
set_id:
  description: In check mode, the set the files make; C(changed) says whether the robot lacks it.
  returned: success in check mode
  type: str
failure:
  description:
    - Where the run failed, C(usage), C(refused) (the address, the number of
      files or a file), C(release) (the release beside lumenkite-push is
      incomplete or altered), or on the road to the robot C(unreachable), C(login), C(link),
      C(timeout), C(robot), C(receipt) or C(local).
  returned: failure
  type: str
  sample: login
file:
  description: The first refused file, or null.
  returned: failure
  type: str
refusals:
  description: Every refused file with its reason (C(file), C(error), the same as C(reason)), and C(detail), C(headline) and C(fix) for people.
  returned: when files were refused
  type: list
  elements: dict
rc:
  description: lumenkite-push's exit code (2 refused, 3 transfer failed, 4 login failed, 5 unreachable).
  returned: failure
  type: int
stderr:
  description: lumenkite-push's progress lines and the SSH client's and the robot's messages.
  returned: when lumenkite-push ran
  type: str
'''

from ansible.module_utils.basic import AnsibleModule


def main():
    # Reached only when the action plugin is not: a copy of this file alone.
    module = AnsibleModule(argument_spec=dict(
        target=dict(type="str"), files=dict(type="list", elements="path", required=True),
        skip_present=dict(type="bool", default=True), receipts_dir=dict(type="path"),
        executable=dict(type="path")), supports_check_mode=True)
    module.fail_json(msg="lumenkite_push runs on the controller through the action plugin of "
                         "the lumenkite.robots collection; call it by that name "
                         "(lumenkite.robots.lumenkite_push)")


if __name__ == "__main__":
    main()
