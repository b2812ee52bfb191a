"""The real program under GNOME's compositor on Wayland (mutter, headless, with a
virtual monitor and a private session bus): with the screens switched off the way
GNOME's power handling does it, wake_screen answers "Screen awakened" and the
screens are on again. Stock mutter refuses the idle monitor's ResetIdletime outside
its debug mode, and the program's log says so."""

import os
import subprocess
import sys
import unittest

import dbus

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

DISPLAY_CONFIG = "org.gnome.Mutter.DisplayConfig"


@unittest.skipUnless(harness.shutil.which("mutter"), "mutter is not installed")
class GnomeWaylandTest(unittest.TestCase):
    def setUp(self):
        self.procs = harness.Processes()
        self.addCleanup(self.procs.close)
        self.sandbox = harness.Sandbox()
        self.addCleanup(self.sandbox.cleanup)
        bus = harness.start_bus(self.procs)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "SUNHOLLOW_", "WEBKIT_INSPECTOR", "DISPLAY",
                                    "WAYLAND_"))}
        env.update(self.sandbox.env())
        env.update(DBUS_SESSION_BUS_ADDRESS=bus, GSETTINGS_BACKEND="memory",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(self.sandbox.root, "none"))
        self.env = env
        self.procs.spawn(["mutter", "--headless", "--wayland", "--no-x11",
                          "--virtual-monitor", "1280x1024"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = dbus.bus.BusConnection(bus)
        self.addCleanup(self.session.close)
        wait_for(lambda: self.session.name_has_owner(DISPLAY_CONFIG), timeout=60,
                 what="mutter on the session bus")
        socket = wait_for(lambda: next((name for name in os.listdir(self.sandbox.runtime)
                                        if name.startswith("wayland-")
                                        and not name.endswith(".lock")), None),
                          what="mutter's Wayland socket")
        self.env["WAYLAND_DISPLAY"] = socket
        self.properties = dbus.Interface(
            self.session.get_object(DISPLAY_CONFIG, "/org/gnome/Mutter/DisplayConfig"),
            "org.freedesktop.DBus.Properties")

    def power_save_mode(self):
        return int(self.properties.Get(DISPLAY_CONFIG, "PowerSaveMode"))

    def test_wake_screen_turns_the_screens_on(self):
        app = harness.App(self.procs, self.env, ["--hidden"])
        driver = harness.WebDriver(self.procs, self.env)
        self.addCleanup(driver.detach)
        driver.attach(app.inspector_port)
        wait_for(lambda: driver.execute(
            "return document.readyState === 'complete' && !!window.SunhollowHost"),
            what="the page and its bridge")

        # Off, as GNOME's power handling leaves an idle session.
        self.properties.Set(DISPLAY_CONFIG, "PowerSaveMode", dbus.Int32(3))
        self.assertEqual(self.power_save_mode(), 3)
        self.assertEqual(driver.invoke("wake_screen"), ["ok", "Screen awakened"])
        self.assertEqual(self.power_save_mode(), 0)
        self.assertIn("Screen wake through org.gnome.Mutter.IdleMonitor failed: ", app.output())


if __name__ == "__main__":
    unittest.main()
