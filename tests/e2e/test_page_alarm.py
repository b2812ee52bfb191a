"""The alarm rings in the real program: a hidden window comes forward in the
alarm's minute with the ringing notice, Stop hides it again and deletes a
one-time alarm, and Escape ends a ringing as Stop does."""

import datetime
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402


class RingingTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World(compositor=True)
        self.addCleanup(self.world.close)

    def test_hidden_window_comes_forward_for_a_once_alarm_and_hides_after_stop(self):
        # The alarm list goes into storage as the alarm manager keeps it; the
        # program started afterwards must read it from there.
        target = ps.coming_minute()
        alarm = ps.alarm_record(ps.hhmm(target), [ps.day_code(target)], label="E2E wake-up",
                                repeatType="once")
        # On neither the alarm's day nor the next, so it never comes first.
        other_day = ps.DAY_CODES[(ps.DAY_CODES.index(ps.day_code(target)) + 3) % 7]
        other = ps.alarm_record("03:17", [other_day], label="Keeps")
        app = self.world.start(["--hidden"])
        d = self.world.drive(app)
        ps.store_alarms(d, [alarm, other])
        self.assertEqual(ps.quit_app(self.world, app), 0)

        app = self.world.start(["--hidden"])
        d = self.world.drive(app)
        self.assertFalse(ps.window_visible(d))
        self.assertIsNone(ps.map_state(self.world.env), "a hidden start maps no window")
        self.assertEqual(ps.text_of(d, "next-alarm-text"), f"E2E wake-up, {alarm['time']}")
        self.assertFalse(ps.notice_shown(d))

        wait_for(lambda: ps.notice_shown(d), timeout=95, interval=0.2,
                 what=f"the alarm at {alarm['time']} to ring")
        rang_at = datetime.datetime.now()
        self.assertEqual(ps.hhmm(rang_at), alarm["time"], "it rings in its own minute")
        wait_for(lambda: ps.window_visible(d), timeout=10, what="the window to come forward")
        wait_for(lambda: ps.map_state(self.world.env) == "IsViewable", timeout=10,
                 what="the window to be mapped")
        self.assertEqual(ps.text_of(d, "alarm-display-time"), alarm["time"])
        self.assertEqual(ps.text_of(d, "alarm-display-label"), "E2E wake-up")
        self.assertTrue(d.execute("return AudioPlayer.isPlaying()"))
        self.assertEqual(d.execute("return getComputedStyle("
                                   "document.getElementById('snooze-btn')).display"), "block")
        # Let the notice's entry animation settle before the pictures.
        d.execute_async("const done = arguments[0];"
                        "Promise.all(document.getAnimations().filter((a) => "
                        "a.effect && a.effect.getTiming().iterations !== Infinity)"
                        ".map((a) => a.finished)).then(() => done(true), () => done(false));")
        ps.screenshot_window(d, "ringing-window.png")
        ps.screenshot_screen(self.world.env, "ringing-screen.png")

        ps.activate(d, "#dismiss-btn")
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="the notice to close")
        wait_for(lambda: not ps.window_visible(d), timeout=10,
                 what="the window to hide again")
        wait_for(lambda: ps.map_state(self.world.env) != "IsViewable", timeout=10,
                 what="the window to be unmapped")
        self.assertFalse(d.execute("return AudioPlayer.isPlaying()"))
        self.assertEqual([a["id"] for a in ps.stored_alarms(d)], [other["id"]],
                         "the once alarm is deleted, the other one kept")
        self.assertEqual(ps.text_of(d, "next-alarm-text"), f"Keeps, {other['time']}")

        # The deletion is in storage, not only in the page: a new start agrees.
        self.assertEqual(ps.quit_app(self.world, app), 0)
        app = self.world.start(["--hidden"])
        d = self.world.drive(app)
        self.assertEqual([a["id"] for a in d.execute(
            "return AlarmManager.getAlarms()")], [other["id"]])

    def test_escape_dismisses_a_ringing_alarm(self):
        app = self.world.start()
        d = self.world.drive(app)
        now = ps.wait_for_roomy_minute()
        # Added through the page's own alarm manager for the current minute: the
        # next tick finds it due.
        alarm = d.execute("return AlarmManager.addAlarm(arguments[0])",
                          {"time": ps.hhmm(now), "days": [ps.day_code(now)],
                           "label": "", "sound": "digital-beep",
                           "snooze": {"enabled": False}})
        wait_for(lambda: ps.notice_shown(d), timeout=5, what="the alarm to ring")
        # An empty label shows the fallback text; snooze off hides its button.
        self.assertEqual(ps.text_of(d, "alarm-display-label"), "Alarm")
        self.assertEqual(d.execute("return getComputedStyle("
                                   "document.getElementById('snooze-btn')).display"), "none")
        self.assertTrue(d.execute("return AudioPlayer.isPlaying()"))

        ps.press_key(d, ps.ESCAPE_KEY)
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="Escape to close the notice")
        self.assertFalse(d.execute("return AudioPlayer.isPlaying()"))
        self.assertIsNone(d.execute("return currentlyRingingAlarm"))
        # A recurring alarm stays; a window that was shown before stays shown.
        self.assertEqual([a["id"] for a in ps.stored_alarms(d)], [alarm["id"]])
        self.assertTrue(ps.window_visible(d))

    def test_two_alarms_in_the_same_minute_ring_in_turn(self):
        app = self.world.start()
        d = self.world.drive(app)
        now = ps.wait_for_roomy_minute(margin_s=15)
        for label in ("First", "Second"):
            d.execute("AlarmManager.addAlarm(arguments[0])",
                      {"time": ps.hhmm(now), "days": [ps.day_code(now)], "label": label,
                       "repeatType": "once", "sound": "digital-beep"})
        wait_for(lambda: ps.notice_shown(d), timeout=5, what="the first alarm to ring")
        self.assertEqual(ps.text_of(d, "alarm-display-label"), "First")

        ps.activate(d, "#dismiss-btn")
        # The second waited behind the first and rings as soon as it ends.
        wait_for(lambda: ps.text_of(d, "alarm-display-label") == "Second", timeout=5,
                 what="the second alarm to ring")
        self.assertTrue(ps.notice_shown(d))
        self.assertEqual(ps.text_of(d, "alarm-display-time"), ps.hhmm(now))
        self.assertTrue(d.execute("return AudioPlayer.isPlaying()"))
        self.assertTrue(ps.window_visible(d))

        ps.activate(d, "#dismiss-btn")
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="the notice to close")
        self.assertFalse(d.execute("return AudioPlayer.isPlaying()"))
        self.assertEqual(ps.stored_alarms(d), [], "both once alarms rang and are gone")
        # Nothing waits, and a check in the same minute starts neither again.
        self.assertEqual(d.execute("checkAlarms(new Date()); return ringQueue.length"), 0)
        self.assertFalse(ps.notice_shown(d))


if __name__ == "__main__":
    unittest.main()
