"""One instance per session bus: later starts hand their arguments to the running
program over the real bus and end with status 0."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

LISTEN = """
    const done = arguments[arguments.length - 1];
    window.__variantEvents = [];
    window.SunhollowHost.event
      .listen('sunhollow-variant-requested', (e) => window.__variantEvents.push(e))
      .then(() => done(true));"""


def bus_owner(env, name):
    out = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
        env=env, capture_output=True, text=True, timeout=10).stdout
    return "boolean true" in out


class SingleInstanceTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def later_start(self, *args):
        """A later start: it must hand over and end with 0 without opening a window."""
        later = self.world.start(list(args), automation=False)
        self.assertEqual(later.wait(timeout=30), 0, later.output())
        return later

    def test_later_starts_hand_over_their_arguments(self):
        first = self.world.start(["--variant", "winter"])
        d = self.world.drive(first)
        wait_for(lambda: bus_owner(self.world.env, "org.sunhollow.Sunhollow.SingleInstance"),
                 what="the single-instance name")
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", "winter"])
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", None])
        self.assertTrue(d.execute_async(LISTEN))
        events = lambda: d.execute("return window.__variantEvents")  # noqa: E731

        # A variant with --hidden: stored and announced, the hidden window left alone.
        self.assertEqual(d.invoke("hide_window"), ["ok", None])
        self.later_start("--variant", "silber", "--hidden")
        wait_for(lambda: len(events()) == 1, what="the variant event")
        self.assertEqual(events(), [{"event": "sunhollow-variant-requested", "payload": None}])
        self.assertEqual(d.invoke("is_window_visible"), ["ok", False])
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", "silber"])
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", None])

        # No arguments: the window comes forward, and no event is sent.
        self.later_start()
        wait_for(lambda: d.invoke("is_window_visible") == ["ok", True], what="the window shown")
        self.assertEqual(len(events()), 1)

        # Two requests before the page fetches: both announced, the later one kept.
        self.later_start("--variant", "holz", "--hidden")
        self.later_start("--variant", "petrol", "--hidden")
        wait_for(lambda: len(events()) == 3, what="two more events")
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", "petrol"])
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", None])

        # An unknown variant requests nothing but still shows the window.
        d.invoke("hide_window")
        self.later_start("--variant", "Holz")
        wait_for(lambda: d.invoke("is_window_visible") == ["ok", True], what="the window shown")
        self.assertEqual(len(events()), 3)
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", None])
        self.assertIsNone(first.proc.poll(), "the first instance keeps running")


if __name__ == "__main__":
    unittest.main()
