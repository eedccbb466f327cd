# A stdout callback for the Ansible tier: every task's result per host and the play recap as
# one JSON document at the end (ansible-core alone brings no JSON callback).
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

from ansible.module_utils.common.json import AnsibleJSONEncoder
from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'tier_json'

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = []

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.tasks.append(dict(task=task.get_name(), hosts={}))

    def _record(self, result, **extra):
        entry = dict(result._result)
        entry.update(extra)
        self.tasks[-1]['hosts'][result._host.get_name()] = entry

    def v2_runner_on_ok(self, result, **kwargs):
        self._record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._record(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        doc = dict(plays=[dict(tasks=self.tasks)],
                   stats=dict((host, stats.summarize(host)) for host in sorted(stats.processed)))
        self._display.display(json.dumps(doc, cls=AnsibleJSONEncoder, sort_keys=True))
