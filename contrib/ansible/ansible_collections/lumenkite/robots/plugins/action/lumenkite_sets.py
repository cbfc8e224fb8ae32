# -*- coding: utf-8 -*-
# Copyright: Lumenkite import maintainers
# Asks the play's host what sets it holds, through lumenkite-push --list.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible_collections.lumenkite.robots.plugins.plugin_utils import robot


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self._task.args
        try:
            target, ssh = robot.connection(task_vars, args.get("target"))
            program = robot.executable(args.get("executable"))
        except robot.Refused as e:
            return dict(result, failed=True, failure="refused", msg=to_text(e))
        rc, answer, err = robot.run_push([program, "--json", "--target", target] + ssh +
                                         ["--list"])
        if rc != 0 or answer is None or answer.get("ok") is not True:
            return dict(result, **robot.failed(program, rc, answer, err))
        sets = answer["answer"]
        return dict(result, changed=False, sets=sets["sets"], current=sets["current"],
                    history=sets["history"], target=answer["target"])
