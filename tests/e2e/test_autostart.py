"""Start at login in the real program: the settings switch writes and removes the
autostart entry, the switch reads its state back after a restart, and a folder the
program cannot write says so in the section and leaves the switch off."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

SWITCH = "#autostart-toggle"
SLIDER = "#autostart-section .slider"


def switch_state(d):
    """(checked, waiting for the host) of the switch."""
    return tuple(d.execute(
        "const s = document.querySelector(arguments[0]); return [s.checked, s.disabled];",
        SWITCH))


def settled_state(d):
    """The switch's state once no answer from the host is outstanding."""
    return wait_for(lambda: (lambda s: s if not s[1] else None)(switch_state(d)),
                    what="the switch to settle")[0]


def message_text(d):
    """The section's message line, once it shows."""
    return d.execute("const m = document.getElementById('autostart-message');"
                     "return m.hidden ? null : m.querySelector('.panel-message-text').textContent;")


class AutostartTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        self.entry = os.path.join(self.world.sandbox.config, "autostart",
                                  "org.sunhollow.Sunhollow.desktop")

    def test_switch_writes_and_removes_the_entry_and_survives_a_restart(self):
        app = self.world.start()
        d = self.world.drive(app)
        ps.open_panel(d)
        self.assertFalse(settled_state(d))
        self.assertFalse(os.path.exists(self.entry))

        ps.click(d, SLIDER)
        wait_for(lambda: switch_state(d) == (True, False), what="the switch to read on")
        with open(self.entry) as f:
            lines = f.read().splitlines()
        binary = os.path.realpath(harness.BINARY)
        self.assertIn(f"Exec={binary} --hidden", lines)
        self.assertIn("X-GNOME-Autostart-enabled=true", lines)
        check = subprocess.run(["desktop-file-validate", self.entry], capture_output=True,
                               text=True, timeout=30)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))

        # A new run reads the state from the entry, not from anything the page kept.
        self.assertEqual(ps.quit_app(self.world, app), 0)
        app = self.world.start()
        d = self.world.drive(app)
        wait_for(lambda: switch_state(d) == (True, False), what="the switch to read on again")

        ps.open_panel(d)
        ps.click(d, SLIDER)
        wait_for(lambda: switch_state(d) == (False, False), what="the switch to read off")
        self.assertFalse(os.path.exists(self.entry))
        self.assertEqual(os.listdir(os.path.dirname(self.entry)), [])
        self.assertEqual(ps.quit_app(self.world, app), 0)

    def test_a_read_only_folder_says_so_and_leaves_the_switch_off(self):
        folder = os.path.dirname(self.entry)
        os.makedirs(folder)
        wrapper = ()
        if os.geteuid() == 0:
            # Root writes through file modes; a read-only mount stops it too.
            if not shutil.which("bwrap"):
                self.skipTest("bwrap is needed to make a folder read-only for root")
            wrapper = ("bwrap", "--bind", "/", "/", "--dev-bind", "/dev", "/dev",
                       "--ro-bind", folder, folder, "--die-with-parent", "--")
        else:
            os.chmod(folder, 0o555)
        app = self.world.start(wrapper=wrapper)
        d = self.world.drive(app)
        ps.open_panel(d)
        self.assertFalse(settled_state(d))

        ps.click(d, SLIDER)
        text = wait_for(lambda: message_text(d), what="the message")
        self.assertTrue(text.startswith(
            f"Start at login could not be changed: Cannot write {self.entry}: "), text)
        self.assertRegex(text, r": (Read-only file system|Permission denied)$")
        self.assertFalse(settled_state(d))
        # Dismissed with its own button, with the pointer.
        ps.click(d, "#autostart-message .panel-message-dismiss")
        wait_for(lambda: message_text(d) is None, timeout=5, what="the message to go")
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(ps.quit_app(self.world, app), 0)


if __name__ == "__main__":
    unittest.main()
