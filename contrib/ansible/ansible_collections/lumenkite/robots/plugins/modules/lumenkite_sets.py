#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: Lumenkite import maintainers
# The module's documentation; the work is done on the controller by the
# action plugin of the same name (plugins/action/lumenkite_sets.py).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: lumenkite_sets
short_description: List the ONNX policy sets on a Lumenkite robot
description:
  - Runs C(lumenkite-push --json --list) on the controller for the play's
    host, with the same connection settings as M(lumenkite.robots.lumenkite_push),
    and returns the robot's sets, its current set and its history. Changes
    nothing.
  - Only sets in folders the robot's user owns, writable by no one else, are
    listed; digests are read on the robot.
version_added: 1.1.0
author:
  - Lumenkite import maintainers (@lumenkite)
options:
  target:
    description:
      - The robot's SSH address C(user@host); by default from the inventory.
    type: str
  executable:
    description:
      - The lumenkite-push program; by default C(lumenkite-push) on the controller's PATH.
    type: path
attributes:
  check_mode:
    support: full
    description: Read-only; runs the same in check mode.
'''

EXAMPLES = r'''
- name: What is on each robot
  lumenkite.robots.lumenkite_sets:
  register: on_robot

- ansible.builtin.debug:
    msg: "{{ inventory_hostname }}: current {{ on_robot.current }}, {{ on_robot.sets | length }} sets"
'''

RETURN = r'''
sets:
  description:
    - Every set, oldest first (sets never recorded first), each with
      C(set_id), C(staged) (seconds since 1970 of the last time it was
      recorded, or null), C(current) and C(models) (C(file), C(sha256), C(size)).
  returned: success
  type: list
  elements: dict
current:
  description: The set staged last by lumenkite-push with C(skip_present), or null.
  returned: success
  type: str
history:
  description: The last sets recorded, oldest first, each with C(set_id) and C(staged).
  returned: success
  type: list
  elements: dict
target:
  description: The robot's address as lumenkite-push used it.
  returned: success
  type: str
failure:
  description: As for M(lumenkite.robots.lumenkite_push).
  returned: failure
  type: str
'''

from ansible.module_utils.basic import AnsibleModule


def main():
    # Reached only when the action plugin is not: a copy of this file alone.
    module = AnsibleModule(argument_spec=dict(target=dict(type="str"),
                                              executable=dict(type="path")),
                           supports_check_mode=True)
    module.fail_json(msg="lumenkite_sets runs on the controller through the action plugin of "
                         "the lumenkite.robots collection")


if __name__ == "__main__":
    main()
