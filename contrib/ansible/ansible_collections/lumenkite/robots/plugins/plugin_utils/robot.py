# -*- coding: utf-8 -*-
# Copyright: Lumenkite import maintainers
# Shared by the collection's action plugins: the robot's address and SSH
# settings from the inventory, and one run of lumenkite-push on the controller.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import shlex
import shutil
import subprocess

from ansible.module_utils.common.text.converters import to_text

# -o keys lumenkite-push accepts; the rest of an inventory's arguments is refused by name.
SSH_OPTION_KEYS = ("ProxyJump", "UserKnownHostsFile", "StrictHostKeyChecking", "ConnectTimeout",
                   "ConnectionAttempts", "IdentitiesOnly", "BatchMode")
# lumenkite-push's exit codes that mean the robot was not reached or not logged in to.
UNREACHABLE = 5
LOGIN = 4


class Refused(Exception):
    """An inventory setting lumenkite-push cannot take; the message names it."""


def _first(host_vars, names):
    for name in names:
        value = host_vars.get(name)
        if value not in (None, ""):
            return value
    return None


def ssh_arguments(text, where):
    """lumenkite-push's options for ansible_ssh_common_args / _extra_args."""
    options = []
    try:
        words = shlex.split(text or "")
    except ValueError as e:
        raise Refused("%s cannot be read: %s" % (where, e))
    i = 0
    while i < len(words):
        word = words[i]
        value = None
        if word in ("-o", "-J", "-p", "-i"):
            if i + 1 >= len(words):
                raise Refused("%s: %s without a value" % (where, word))
            value = words[i + 1]
            i += 2
        elif word[:2] in ("-o", "-J", "-p", "-i") and len(word) > 2:
            value = word[2:]
            word = word[:2]
            i += 1
        else:
            raise Refused("%s: %s cannot be passed to lumenkite-push (it takes -o %s, -J, -p "
                          "and -i)" % (where, word, "/".join(SSH_OPTION_KEYS)))
        if word == "-J":
            options += ["--ssh-option", "ProxyJump=" + value]
        elif word == "-p":
            options += ["--port", value]
        elif word == "-i":
            options += ["--identity", value]
        else:
            key, sep, rest = value.partition("=")
            if not sep:
                key, _, rest = value.partition(" ")
            if key.lower() not in [k.lower() for k in SSH_OPTION_KEYS]:
                raise Refused("%s: -o %s cannot be passed to lumenkite-push (it takes %s)"
                              % (where, key, ", ".join(SSH_OPTION_KEYS)))
            options += ["--ssh-option", "%s=%s" % (key, rest.strip())]
    return options


def connection(task_vars, target=None):
    """(target, lumenkite-push's SSH options) for the play's host. The host's
    own variables count, never the delegated host's: the address is
    ansible_host, else the inventory name."""
    host = task_vars["inventory_hostname"]
    host_vars = task_vars["hostvars"][host]
    if target is None:
        address = _first(host_vars, ("ansible_host", "ansible_ssh_host")) or host
        user = _first(host_vars, ("ansible_user", "ansible_ssh_user", "ansible_remote_user"))
        if user is None:
            raise Refused("host %s has no ansible_user: the robot's login is needed" % host)
        target = "%s@%s" % (user, address)
    options = []
    port = _first(host_vars, ("ansible_port", "ansible_ssh_port"))
    if port is not None:
        options += ["--port", to_text(port)]
    key = _first(host_vars, ("ansible_ssh_private_key_file", "ansible_private_key_file"))
    if key is not None:
        options += ["--identity", os.path.expanduser(to_text(key))]
    for name in ("ansible_ssh_common_args", "ansible_ssh_extra_args"):
        options += ssh_arguments(_first(host_vars, (name,)), name)
    return target, options


def executable(given):
    program = given or shutil.which("lumenkite-push")
    if not program:
        raise Refused("lumenkite-push is not on the controller's PATH; give executable")
    return program


def run_push(command):
    """(exit code, the JSON result or None, stderr). A session of its own: no
    terminal for the client to ask a question on, where no one would see it."""
    try:
        p = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, start_new_session=True)
    except OSError as e:
        return None, {"ok": False, "failure": "local",
                      "error": "cannot run %s: %s" % (command[0], e)}, ""
    out = to_text(p.stdout, errors="surrogate_or_replace")
    err = to_text(p.stderr, errors="surrogate_or_replace")
    try:
        result = json.loads(out)
        result["ok"]
    except (ValueError, TypeError, KeyError):
        result = None
    return p.returncode, result, err


def failed(program, rc, result, err):
    """The task result of a run that did not succeed; an unreachable robot is
    reported as unreachable, as Ansible's own connections are."""
    if result is None:
        return {"failed": True, "msg": "%s gave no result (exit code %s)" % (program, rc),
                "rc": rc, "stderr": err}
    answer = {"failed": True, "msg": result.get("error") or "exit code %s" % rc,
              "failure": result.get("failure"), "file": result.get("file"),
              "refusals": result.get("refusals", []), "rc": rc, "stderr": err}
    if rc == UNREACHABLE:
        # Ansible counts a result as unreachable only when it is not failed
        # (and takes a non-zero rc for failed unless told).
        answer["failed"] = False
        answer["unreachable"] = True
    return answer
