#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: Lumenkite import maintainers
# The module's documentation; the work is done on the controller by the
# action plugin of the same name (plugins/action/lumenkite_set.py).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: lumenkite_set
short_description: Remove ONNX policy sets from a Lumenkite robot
description:
  - Runs C(lumenkite-push --json --prune SET_ID) or C(--keep N) on the
    controller for the play's host, with the same connection settings as
    M(lumenkite.robots.lumenkite_push). The robot's current set is never
    removed. A set leaves its id in one rename before it is deleted.
version_added: 1.1.0
author:
  - Lumenkite import maintainers (@lumenkite)
options:
  set_id:
    description: The set to remove (64 lowercase hex digits), with I(state=absent).
    type: str
  state:
    description: Only C(absent).
    type: str
    choices: [absent]
    default: absent
  keep:
    description: Remove all but the newest I(keep) sets (1 to 9999).
    type: int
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
    description: Lists the robot's sets and reports what would be removed.
'''

EXAMPLES = r'''
- name: Keep the three newest sets on each robot
  lumenkite.robots.lumenkite_set:
    keep: 3

- name: Remove one set
  lumenkite.robots.lumenkite_set:
    set_id: cae83ad1fedcd118208cd14a950c9c0ce18df441d035e3d1307ad80da2814cea
    state: absent
'''

RETURN = r'''
removed:
  description: The set ids removed (in check mode, that would be removed).
  returned: success
  type: list
  elements: str
current:
  description: The robot's current set, or null.
  returned: success
  type: str
target:
  description: The robot's address as lumenkite-push used it.
  returned: success
  type: str
'''

from ansible.module_utils.basic import AnsibleModule


def main():
    # Reached only when the action plugin is not: a copy of this file alone.
    module = AnsibleModule(argument_spec=dict(
        set_id=dict(type="str"), state=dict(type="str", choices=["absent"], default="absent"),
        keep=dict(type="int"), target=dict(type="str"), executable=dict(type="path")),
        supports_check_mode=True)
    module.fail_json(msg="lumenkite_set runs on the controller through the action plugin of "
                         "the lumenkite.robots collection")


if __name__ == "__main__":
    main()
