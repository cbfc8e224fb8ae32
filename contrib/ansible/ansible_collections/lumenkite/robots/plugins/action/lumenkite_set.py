# -*- coding: utf-8 -*-
# Copyright: Lumenkite import maintainers
# Removes sets from the play's host through lumenkite-push --prune / --keep;
# the current set is always kept. Check mode lists and predicts.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible_collections.lumenkite.robots.plugins.plugin_utils import robot


def would_remove(sets, current, set_id, keep):
    ids = [s["set_id"] for s in sets]
    if set_id is not None:
        return [i for i in ids if i == set_id and i != current]
    return [i for i in ids[:max(0, len(ids) - keep)] if i != current]


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self._task.args
        set_id, keep = args.get("set_id"), args.get("keep")
        if (set_id is None) == (keep is None):
            return dict(result, failed=True, msg="give either set_id (with state: absent) or keep")
        if set_id is not None and args.get("state", "absent") != "absent":
            return dict(result, failed=True, msg="state must be absent")
        try:
            keep = None if keep is None else int(keep)
            target, ssh = robot.connection(task_vars, args.get("target"))
            program = robot.executable(args.get("executable"))
        except (TypeError, ValueError):
            return dict(result, failed=True, msg="keep must be a number")
        except robot.Refused as e:
            return dict(result, failed=True, failure="refused", msg=to_text(e))
        base = [program, "--json", "--target", target] + ssh
        if self._play_context.check_mode:
            question = ["--list"]
        elif set_id is not None:
            question = ["--prune", to_text(set_id)]
        else:
            question = ["--keep", to_text(keep)]
        rc, answer, err = robot.run_push(base + question)
        if rc != 0 or answer is None or answer.get("ok") is not True:
            return dict(result, **robot.failed(program, rc, answer, err))
        body = answer["answer"]
        if self._play_context.check_mode:
            removed = would_remove(body["sets"], body["current"], set_id, keep)
        else:
            removed = body["removed"]
        return dict(result, changed=bool(removed), removed=removed, current=body["current"],
                    target=answer["target"])
