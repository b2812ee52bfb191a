"""The real program's wake files with the Wake Helper's places pointed at a test
folder: the helper's schedule is written even when the user's status file cannot
be, and whatever is put in the schedule file's place, a FIFO or a link, the
program neither waits nor writes through it."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

WAKE = {"nextWake": "2031-03-04T06:30:00", "alarmTime": "06:30", "label": "Work"}
UPDATED = ["ok", "Wake schedule updated: 2031-03-04T06:30:00"]


def document(next_wake, alarm_time, label):
    """The schedule document as the host writes it."""
    return json.dumps({"nextWake": next_wake, "enabled": next_wake is not None,
                       "alarmTime": alarm_time, "label": label}, indent=2, ensure_ascii=False)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("bwrap"),
                     "the helper's fixed places are mounted over as root with bwrap")
class WakeFilesTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        root = os.path.join(self.world.sandbox.root, "helper")
        self.lib = os.path.join(root, "lib")
        self.shared = os.path.join(root, "shared")
        self.unit = os.path.join(root, "sunhollow-wake.path")
        os.makedirs(self.lib)
        os.makedirs(self.shared)
        with open(os.path.join(self.lib, "sunhollow-wake-apply"), "w") as f:
            f.write("#!/bin/bash\n")
        with open(self.unit, "w") as f:
            f.write("[Unit]\n")
        self.schedule = os.path.join(self.shared, "schedule.json")
        self.status = os.path.join(self.world.sandbox.config, "sunhollow", "next-alarm.json")

    def start(self):
        """The program with the test folder in the helper's fixed places: each
        place is an overlay over the real one, so nothing of the machine changes."""
        wrapper = ["bwrap", "--bind", "/", "/", "--dev-bind", "/dev", "/dev"]
        for real in ("/usr/local/lib", "/var/lib", "/etc/systemd/system"):
            wrapper += ["--overlay-src", real, "--tmp-overlay", real]
        wrapper += ["--bind", self.lib, "/usr/local/lib/sunhollow",
                    "--bind", self.shared, "/var/lib/sunhollow",
                    "--ro-bind", self.unit, "/etc/systemd/system/sunhollow-wake.path",
                    "--die-with-parent", "--"]
        # A systemctl that answers at once: the machine's may have no manager.
        fake = os.path.join(self.world.sandbox.root, "fake-bin")
        os.makedirs(fake, exist_ok=True)
        with open(os.path.join(fake, "systemctl"), "w") as f:
            f.write("#!/bin/bash\nexit 3\n")
        os.chmod(os.path.join(fake, "systemctl"), 0o755)
        app = self.world.start(wrapper=tuple(wrapper),
                               extra_env={"PATH": fake + os.pathsep + os.environ["PATH"]})
        return app, self.world.drive(app)

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_the_helpers_schedule_is_written_when_the_status_folder_is_a_file(self):
        with open(self.schedule, "w") as f:
            f.write(document(None, None, None) + "\n")
        # The user's status folder made a file.
        os.makedirs(self.world.sandbox.config, exist_ok=True)
        folder = os.path.dirname(self.status)
        with open(folder, "w") as f:
            f.write("in the way")
        app, d = self.start()
        self.assertEqual(d.invoke("is_wake_helper_installed"), ["ok", True])
        self.assertEqual(d.invoke("update_wake_schedule", WAKE),
                         ["err", f"Cannot create {folder}: Not a directory"])
        self.assertEqual(self.read(self.schedule), document(*WAKE.values()))
        self.assertEqual(self.read(folder), "in the way")
        self.assertIsNone(app.proc.poll(), app.output())

    def test_a_fifo_or_a_link_in_place_of_the_schedule_neither_waits_nor_is_written_through(self):
        elsewhere = os.path.join(self.world.sandbox.root, "elsewhere.json")
        cases = [
            ("a FIFO", lambda: os.mkfifo(self.schedule),
             ["err", "Cannot write schedule: Not a regular file"]),
            ("a link", lambda: os.symlink(elsewhere, self.schedule),
             ["err", "Wake Helper is not installed"]),
        ]
        app, d = self.start()
        for name, arrange, expected in cases:
            with self.subTest(name):
                with open(elsewhere, "w") as f:
                    f.write("untouched")
                if os.path.lexists(self.schedule):
                    os.remove(self.schedule)
                arrange()
                started = time.monotonic()
                self.assertEqual(d.invoke("update_wake_schedule", WAKE), expected)
                # The user's own file is written all the same.
                self.assertEqual(self.read(self.status), document(*WAKE.values()))
                status = d.invoke("get_wake_helper_status")
                self.assertEqual(status[0], "ok")
                self.assertEqual((status[1]["has_schedule"], status[1]["next_wake"]),
                                 (False, None))
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(self.read(elsewhere), "untouched")
                self.assertEqual(d.invoke("is_window_visible"), ["ok", True])
        # Put right by the installer, the schedule is written again.
        os.remove(self.schedule)
        with open(self.schedule, "w") as f:
            f.write(document(None, None, None) + "\n")
        self.assertEqual(d.invoke("update_wake_schedule", WAKE), UPDATED)
        self.assertEqual(self.read(self.schedule), document(*WAKE.values()))
        self.assertIsNone(app.proc.poll(), app.output())


if __name__ == "__main__":
    unittest.main()
