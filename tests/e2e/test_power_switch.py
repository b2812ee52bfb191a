"""The power switch in the real program, with a private stand-in system bus and
python-dbusmock's logind on it: switching it on takes a logind sleep lock,
switching it off releases it, a restart with the switch on takes it again, and
when logind is gone the status line says that sleep is not prevented."""

import os
import subprocess
import sys
import unittest

import dbus

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

BUS_CONFIG = os.path.join(os.environ.get("SUNHOLLOW_SOURCE_DIR", os.path.join(
    os.path.dirname(__file__), "..", "..")), "tests", "dbus", "bus.conf")

SWITCH = ".power-header .toggle-switch .slider"
STATUS = """
  const line = document.getElementById('power-status');
  return { text: line.textContent.trim(), active: line.classList.contains('active'),
           on: document.getElementById('prevent-sleep-toggle').checked };
"""
PREVENTED = {"text": "✓ Computer sleep is being prevented", "active": True, "on": True}
ALLOWED = {"text": "Prevents your computer from sleeping while an alarm is active",
           "active": False, "on": False}
REFUSED = {"text": "⚠ Sleep could not be prevented – the computer may go to sleep",
           "active": False, "on": True}


def start_test_bus(procs):
    """A private bus from the D-Bus tests' configuration; answers its address."""
    r, w = os.pipe()
    procs.spawn(["dbus-daemon", f"--config-file={BUS_CONFIG}", "--nofork",
                 f"--print-address={w}"],
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    address = harness.read_line_from_fd(r, 20)
    os.close(r)
    return address


class PowerSwitchTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        self.system_address = start_test_bus(self.world.procs)
        self.system = dbus.bus.BusConnection(self.system_address)
        self.addCleanup(self.system.close)
        self.logind = self.start_logind()

    def start_logind(self):
        env = dict(self.world.env, DBUS_SYSTEM_BUS_ADDRESS=self.system_address)
        proc = self.world.procs.spawn(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--system"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.system.name_has_owner("org.freedesktop.login1"),
                 what="the mock logind")
        return proc

    def inhibitors(self):
        manager = dbus.Interface(
            self.system.get_object("org.freedesktop.login1", "/org/freedesktop/login1"),
            "org.freedesktop.login1.Manager")
        return [tuple(str(field) for field in entry[:4]) for entry in manager.ListInhibitors()]

    def start(self):
        app = self.world.start(extra_env={"DBUS_SYSTEM_BUS_ADDRESS": self.system_address})
        return app, self.world.drive(app)

    def test_switch_takes_and_releases_the_sleep_lock(self):
        app, d = self.start()
        self.assertEqual(d.execute(STATUS), ALLOWED)
        self.assertEqual(self.inhibitors(), [], "nothing is asked while the switch was never set")

        ps.click(d, "#settings-btn")
        ps.click(d, SWITCH)
        locks = wait_for(self.inhibitors, timeout=10, what="the sleep lock")
        self.assertEqual(len(locks), 1)
        what, _who, _why, mode = locks[0]
        self.assertEqual((what, mode), ("sleep:idle", "block"))
        wait_for(lambda: d.execute(STATUS) == PREVENTED, timeout=10, what="the prevented line")
        self.assertEqual(d.execute("return localStorage.getItem('preventSleepEnabled')"), "true")

        ps.click(d, SWITCH)
        wait_for(lambda: self.inhibitors() == [], timeout=10, what="the lock to be released")
        self.assertEqual(d.execute(STATUS), ALLOWED)

        # Switched on again and restarted: the start-up takes the lock itself.
        ps.click(d, SWITCH)
        wait_for(lambda: len(self.inhibitors()) == 1, timeout=10, what="the lock again")
        self.assertEqual(ps.quit_app(self.world, app), 0)
        wait_for(lambda: self.inhibitors() == [], timeout=10,
                 what="the lock to end with the program")
        app, d = self.start()
        wait_for(lambda: len(self.inhibitors()) == 1, timeout=10,
                 what="the lock taken at start-up")
        wait_for(lambda: d.execute(STATUS) == PREVENTED, timeout=10, what="the prevented line")

        # Without logind (and without a ScreenSaver service) the host refuses,
        # and the line says so instead of claiming that sleep is prevented.
        harness.stop(self.logind)
        wait_for(lambda: not self.system.name_has_owner("org.freedesktop.login1"),
                 what="the mock logind to leave")
        ps.click(d, "#settings-btn")
        ps.click(d, SWITCH)
        wait_for(lambda: d.execute(STATUS) == ALLOWED, timeout=10, what="the switch off")
        ps.click(d, SWITCH)
        wait_for(lambda: d.execute(STATUS) == REFUSED, timeout=10, what="the refusal shown")
        d.execute("document.getElementById('power-status').scrollIntoView({ block: 'center' });")
        ps.screenshot_window(d, "power-refused.png")


if __name__ == "__main__":
    unittest.main()
