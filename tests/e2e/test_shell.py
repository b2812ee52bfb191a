"""The web-view shell with a fixture page: the content security policy admits the
page's own inline script and nothing else inline, and the bridge carries answers,
errors and events as data."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


class ShellTest(unittest.TestCase):
    def test_policy_and_bridge(self):
        with harness.World(bus=False) as world:
            env = dict(world.env)
            run = subprocess.run([os.environ["SHELL_PROBE"]], env=env, capture_output=True,
                                 text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        result = json.loads(run.stdout.strip().splitlines()[-1])
        self.assertEqual(result, {
            "ownInline": True,
            "otherInline": False,
            "external": True,
            "inlineHandler": False,
            "bridge": "object",
            "evalRuns": False,
            "answer": {"text": '"); window.__pwned = 1; ("'},
            "error": "It failed: \"quoted\" and 'single'",
            "pwned": False,
            "event": {"event": "probe-event", "payload": {"text": "'); window.__pwned = 1; ('"}},
        })


if __name__ == "__main__":
    unittest.main()
