"""One instance per session bus: later starts hand their arguments to the running
program over the real bus and end with status 0; the page takes a requested
colour variant at once, shown or hidden, and the next start shows the stored one."""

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


LOOK = """
    return {
      variant: [...document.documentElement.classList].filter((c) => c.startsWith('variant-')),
      select: document.getElementById('variant-select').value,
      stored: localStorage.getItem('sunhollow-variant'),
    };"""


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

    def look_is(self, d, variant, stored):
        """Waits until the page shows `variant` (None: the theme alone)."""
        want = {"variant": [f"variant-{variant}"] if variant else [],
                "select": variant or "nebel", "stored": stored}
        wait_for(lambda: d.execute(LOOK) == want, what=f"the look {want}")

    def test_later_starts_hand_over_their_arguments(self):
        # The variant the first start asked for is shown, not stored.
        first = self.world.start(["--variant", "winter"])
        d = self.world.drive(first)
        wait_for(lambda: bus_owner(self.world.env, "org.sunhollow.Sunhollow.SingleInstance"),
                 what="the single-instance name")
        self.look_is(d, "winter", None)
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", None], "the page took it")
        self.assertTrue(d.execute_async(LISTEN))
        events = lambda: d.execute("return window.__variantEvents")  # noqa: E731

        # A variant with --hidden: announced and shown by the page, the hidden
        # window left alone.
        self.assertEqual(d.invoke("hide_window"), ["ok", None])
        self.later_start("--variant", "silber", "--hidden")
        wait_for(lambda: len(events()) == 1, what="the variant event")
        self.assertEqual(events(), [{"event": "sunhollow-variant-requested", "payload": None}])
        self.look_is(d, "silber", None)
        self.assertEqual(d.invoke("is_window_visible"), ["ok", False])
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", None])

        # No arguments: the window comes forward, and no event is sent.
        self.later_start()
        wait_for(lambda: d.invoke("is_window_visible") == ["ok", True], what="the window shown")
        self.assertEqual(len(events()), 1)

        # Two requests in a row: both announced, the page ends on the later one.
        self.later_start("--variant", "holz", "--hidden")
        self.later_start("--variant", "petrol", "--hidden")
        wait_for(lambda: len(events()) == 3, what="two more events")
        self.look_is(d, "petrol", None)
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", None])

        # An unknown variant requests nothing but still shows the window.
        d.invoke("hide_window")
        self.later_start("--variant", "Holz")
        wait_for(lambda: d.invoke("is_window_visible") == ["ok", True], what="the window shown")
        self.assertEqual(len(events()), 3)
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", None])
        self.look_is(d, "petrol", None)
        self.assertIsNone(first.proc.poll(), "the first instance keeps running")

    def test_a_hidden_request_lasts_until_the_next_start(self):
        first = self.world.start()
        d = self.world.drive(first)
        wait_for(lambda: bus_owner(self.world.env, "org.sunhollow.Sunhollow.SingleInstance"),
                 what="the single-instance name")
        # The user's own choice, stored.
        d.execute("const s = document.getElementById('variant-select'); s.value = 'holz';"
                  "s.dispatchEvent(new Event('change'));")
        self.look_is(d, "holz", "holz")

        self.assertEqual(d.invoke("hide_window"), ["ok", None])
        self.later_start("--variant", "winter", "--hidden")
        self.look_is(d, "winter", "holz")
        self.assertEqual(d.invoke("is_window_visible"), ["ok", False],
                         "switched without showing the window")

        # The next start shows the stored variant again.
        try:
            d.execute("window.SunhollowHost.window.close();")
        except harness.WebDriverError:
            pass  # The session may end with the window.
        self.world.driver.detach()
        self.assertEqual(first.wait(), 0)
        again = self.world.start()
        d = self.world.drive(again)
        self.look_is(d, "holz", "holz")


if __name__ == "__main__":
    unittest.main()
