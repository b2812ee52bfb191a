"""The settings panel in the real program: the next alarm reaches the user status
file, a language picked in the panel shows at once and after a restart, and the
Wake Helper is installed from the panel (with a fake pkexec standing in for the
authentication dialog), its box changing state as the host answers."""

import datetime
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

INSTALLED_HELPER = "/usr/local/lib/sunhollow/sunhollow-wake-apply"

# Blocks like an authentication dialog until the test lets it go; exits 126, as
# pkexec does when the user dismisses the dialog, once the test asks for that.
FAKE_PKEXEC = """#!/bin/bash
echo "$@" > "$FAKE_DIR/started"
while [ ! -e "$FAKE_DIR/release" ]; do sleep 0.05; done
rm -f "$FAKE_DIR/release" "$FAKE_DIR/started"
if [ -e "$FAKE_DIR/cancel" ]; then exit 126; fi
echo "installer output"
exit 0
"""

PANEL_TEXTS = """
  const text = (css) => document.querySelector(css).textContent.trim();
  return {
    heading: text('.settings-header h3'),
    sleepMode: text('.sleep-mode-section:not(.size-section) h4'),
    power: text('#power-status'),
    helperStatus: text('#helper-status-text'),
    helperButton: text('#install-helper-btn'),
    next: text('#next-alarm-text'),
  };
"""

HELPER_BOX = """
  const button = document.getElementById('install-helper-btn');
  return {
    dot: document.getElementById('helper-status-dot').className,
    text: document.getElementById('helper-status-text').textContent.trim(),
    button: button.textContent.trim(),
    buttonClass: button.className,
    disabled: button.disabled,
    panelOpen: document.querySelector('.settings-panel').classList.contains('visible'),
  };
"""


def expected_next_wake(now, time_text):
    """The next occurrence of a daily alarm at `time_text`, seen at `now`."""
    hour, minute = (int(part) for part in time_text.split(":"))
    wake = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
    if time_text <= ps.hhmm(now):
        wake += datetime.timedelta(days=1)
    return wake.strftime("%Y-%m-%dT%H:%M:00")


class SettingsPanelTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        self.status_file = ps.user_status_path(self.world)

    def read_status(self):
        return ps.read_user_status(self.world)

    def test_next_alarm_reaches_the_status_file_and_german_shows_at_once_and_after_restart(self):
        if os.path.exists(INSTALLED_HELPER):
            self.skipTest("this machine has the Wake Helper installed")
        app = self.world.start()
        d = self.world.drive(app)
        wait_for(lambda: d.execute(PANEL_TEXTS)["helperStatus"] == "Not installed", timeout=10,
                 what="the helper state from the host")
        # With no alarm the start-up cleared the schedule.
        wait_for(lambda: self.read_status() is not None, timeout=10, what="the status file")
        self.assertIsNone(self.read_status()["nextWake"])

        before = datetime.datetime.now()
        d.execute("AlarmManager.addAlarm({ time: '07:00', label: '', days: arguments[0] });"
                  "renderAlarms();", ps.DAY_CODES)
        after = datetime.datetime.now()
        wanted = {expected_next_wake(before, "07:00"), expected_next_wake(after, "07:00")}
        status = wait_for(lambda: (s := self.read_status()) and s["nextWake"] and s,
                          timeout=10, what="the next wake in the status file")
        self.assertIn(status["nextWake"], wanted)
        self.assertEqual((status["alarmTime"], status["label"], status["enabled"]),
                         ("07:00", "Alarm", True))

        ps.open_panel(d)
        ps.click(d, "#language-select option[value='de']")
        german = {
            "heading": "Wecker-Einstellungen",
            "sleepMode": "🌙 Nachtmodus",
            "power": "Verhindert den Ruhezustand des Rechners, solange ein Wecker aktiv ist",
            "helperStatus": "Nicht installiert",
            "helperButton": "Systemdienst installieren",
        }
        texts = wait_for(lambda: (t := d.execute(PANEL_TEXTS))["heading"] == german["heading"] and t,
                         timeout=5, what="the panel in German")
        self.assertEqual({k: texts[k] for k in german}, german)
        self.assertTrue(texts["next"].endswith(", 07:00"), texts["next"])
        self.assertTrue(d.execute(
            "return document.querySelector('.settings-panel').classList.contains('visible')"),
            "a language change leaves the panel open")
        # The schedule went out again with the German word for an unlabelled alarm.
        wait_for(lambda: (self.read_status() or {}).get("label") == "Wecker", timeout=10,
                 what="the German label in the status file")
        ps.screenshot_window(d, "settings-panel-german.png")

        self.assertEqual(ps.quit_app(self.world, app), 0)
        app = self.world.start()
        d = self.world.drive(app)
        ps.open_panel(d)
        texts = wait_for(lambda: (t := d.execute(PANEL_TEXTS))["helperStatus"] != "Wird geprüft…"
                         and t, timeout=10, what="the helper state after the restart")
        self.assertEqual({k: texts[k] for k in german}, german)

    def test_wake_helper_is_installed_from_the_panel_and_a_cancel_reads_the_state_back(self):
        if os.path.exists(INSTALLED_HELPER):
            self.skipTest("this machine has the Wake Helper installed")
        fake = os.path.join(self.world.sandbox.root, "fake-bin")
        os.makedirs(fake)
        path = os.path.join(fake, "pkexec")
        with open(path, "w") as f:
            f.write(FAKE_PKEXEC)
        os.chmod(path, stat.S_IRWXU)
        started = os.path.join(fake, "started")
        env = {"PATH": fake + os.pathsep + os.environ["PATH"], "FAKE_DIR": fake}
        app = self.world.start(extra_env=env)
        d = self.world.drive(app)
        d.execute("AlarmManager.addAlarm({ time: '06:45', label: 'Gym', days: arguments[0] });"
                  "renderAlarms();", ps.DAY_CODES)
        not_installed = {"dot": "status-dot inactive", "text": "Not installed",
                         "button": "Install Helper", "buttonClass": "btn-helper-install",
                         "disabled": False, "panelOpen": True}
        ps.open_panel(d)
        wait_for(lambda: d.execute(HELPER_BOX) == not_installed, timeout=10,
                 what="the not-installed state")
        os.remove(self.status_file)

        ps.click(d, "#install-helper-btn")
        wait_for(lambda: os.path.exists(started), what="pkexec to be started")
        self.assertEqual(d.execute(HELPER_BOX), {**not_installed, "button": "Installing…",
                                                 "disabled": True})
        with open(os.path.join(fake, "release"), "w"):
            pass
        installed = {"dot": "status-dot active", "text": "Active", "button": "Uninstall Helper",
                     "buttonClass": "btn-helper-uninstall", "disabled": False, "panelOpen": True}
        wait_for(lambda: d.execute(HELPER_BOX) == installed, timeout=20,
                 what="the installed state")
        # The installation is followed by a wake synchronisation.
        status = wait_for(self.read_status, timeout=10, what="the status file after installing")
        self.assertEqual((status["alarmTime"], status["label"]), ("06:45", "Gym"))
        ps.screenshot_window(d, "wake-helper-installed.png")

        # Removing it, the user dismisses the authentication dialog: the host's
        # message shows in the box, then the box shows the state read back from
        # the host (the fake installed nothing, so: not installed).
        with open(os.path.join(fake, "cancel"), "w"):
            pass
        ps.click(d, "#install-helper-btn")
        wait_for(lambda: os.path.exists(started), what="pkexec to be started again")
        self.assertEqual(d.execute(HELPER_BOX), {**installed, "button": "Removing…",
                                                 "disabled": True})
        with open(os.path.join(fake, "release"), "w"):
            pass
        message = wait_for(lambda: self.message_text(d), timeout=20, what="the message")
        self.assertEqual(message, "Error: Uninstallation canceled by the user.")
        wait_for(lambda: d.execute(HELPER_BOX) == not_installed, timeout=10,
                 what="the state read back after the cancel")

    @staticmethod
    def message_text(d):
        """The Wake Helper box's message line, once it shows."""
        return d.execute("const m = document.getElementById('wake-helper-message');"
                         "return m.hidden ? null : m.querySelector('.panel-message-text').textContent;")


if __name__ == "__main__":
    unittest.main()
