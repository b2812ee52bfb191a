"""Background commands: while the installer waits for its authentication dialog
(a fake pkexec that blocks), the page's other calls are still answered at once."""

import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

FAKE_PKEXEC = """#!/bin/bash
# Stands in for the authentication dialog: blocks until the test lets it go.
echo "$@" > "$FAKE_DIR/started"
while [ ! -e "$FAKE_DIR/release" ]; do sleep 0.05; done
echo "installer output"
exit 0
"""


class BackgroundTaskTest(unittest.TestCase):
    def test_other_commands_answer_while_install_waits(self):
        with harness.World() as world:
            fake = os.path.join(world.sandbox.root, "fake-bin")
            os.makedirs(fake)
            path = os.path.join(fake, "pkexec")
            with open(path, "w") as f:
                f.write(FAKE_PKEXEC)
            os.chmod(path, stat.S_IRWXU)
            env = {"PATH": fake + os.pathsep + os.environ["PATH"], "FAKE_DIR": fake}
            app = world.start(extra_env=env)
            d = world.drive(app)
            d.execute("window.__install = null; window.SunhollowHost.invoke('install_wake_helper')"
                      ".then((v) => { window.__install = ['ok', v]; },"
                      "      (e) => { window.__install = ['err', e]; });")
            started = os.path.join(fake, "started")
            wait_for(lambda: os.path.exists(started), what="pkexec to be started")
            self.assertEqual(d.invoke("is_window_visible"), ["ok", True])
            self.assertEqual(d.invoke("show_window"), ["ok", None])
            self.assertIsNone(d.execute("return window.__install"))
            with open(os.path.join(fake, "release"), "w"):
                pass
            result = wait_for(lambda: d.execute("return window.__install"),
                              what="the install answer")
            self.assertEqual(result, ["ok", "Wake Helper installed successfully.\ninstaller output\n"])
            with open(started) as f:
                argv = f.read().split()
            self.assertEqual(argv[0], "/bin/bash")
            self.assertTrue(argv[1].endswith("/install.sh"))
            # The staging folder is gone once the task has finished.
            self.assertFalse(os.path.exists(argv[2]))


if __name__ == "__main__":
    unittest.main()
