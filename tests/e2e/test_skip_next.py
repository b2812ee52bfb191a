"""Skipping the next occurrence from the list in the real program: the alarm due
in the coming minute does not ring, the next-alarm line and the user status file
move a week on, and the same action undoes it."""

import datetime
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

WEEKDAY_NAMES = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


class SkipNextTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def next_wake(self):
        return (ps.read_user_status(self.world) or {}).get("nextWake")

    def skip_button(self, d):
        return d.execute("const b = document.querySelector('#alarms-list .btn-skip-next');"
                         "return b && { text: b.textContent, pressed: b.getAttribute('aria-pressed') };")

    def test_skipping_the_coming_occurrence(self):
        target = ps.coming_minute()
        alarm = ps.alarm_record(ps.hhmm(target), [ps.day_code(target)], id="weekly")
        week_later = target + datetime.timedelta(days=7)
        app = self.world.start()
        d = self.world.drive(app)
        ps.store_alarms(d, [alarm])
        self.assertEqual(ps.quit_app(self.world, app), 0)

        app = self.world.start()
        d = self.world.drive(app)
        today_wake = target.strftime("%Y-%m-%dT%H:%M:00")
        wait_for(lambda: self.next_wake() == today_wake, timeout=10, what="today's wake")
        self.assertEqual(self.skip_button(d), {"text": "Skip next", "pressed": "false"})

        ps.click(d, "#settings-btn")
        ps.click(d, "#alarms-list .btn-skip-next")
        wait_for(lambda: self.next_wake() == week_later.strftime("%Y-%m-%dT%H:%M:00"),
                 timeout=10, what="the wake a week on")
        self.assertEqual(self.skip_button(d), {"text": "Skip next", "pressed": "true"})
        self.assertEqual(ps.text_of(d, "next-alarm-text"),
                         f"{WEEKDAY_NAMES[target.weekday()]}, {alarm['time']}")
        self.assertEqual(d.execute("return document.querySelector('#alarms-list .alarm-skip')"
                                   ".textContent"),
                         f"skips {target.strftime('%a')} {alarm['time']}")
        self.assertEqual(ps.stored_alarms(d)[0]["skipUntil"], target.strftime("%Y-%m-%dT%H:%M"))

        # Undo, and the wake is today's again; then skip for good.
        ps.click(d, "#alarms-list .btn-skip-next")
        wait_for(lambda: self.next_wake() == today_wake, timeout=10, what="the skip undone")
        self.assertNotIn("skipUntil", ps.stored_alarms(d)[0])
        ps.click(d, "#alarms-list .btn-skip-next")
        wait_for(lambda: self.next_wake() != today_wake, timeout=10, what="the skip again")

        # Through the whole minute of the skipped occurrence, nothing rings.
        end = target + datetime.timedelta(minutes=1, seconds=2)
        while datetime.datetime.now() < end:
            self.assertFalse(ps.notice_shown(d), d.execute(
                "return JSON.stringify([currentlyRingingAlarm, AlarmManager.getAlarms(), new Date().toString()])"))
            self.assertFalse(d.execute("return AudioPlayer.isPlaying()"))
            # Paced by the page's own timer rather than a sleep here.
            d.execute_async("setTimeout(arguments[0], 500);")
        self.assertIsNone(d.execute("return currentlyRingingAlarm && currentlyRingingAlarm.id"))
        # Once past, the skip shows no more and the wake stays a week on.
        d.execute("renderAlarms();")
        self.assertIsNone(d.execute("return document.querySelector('#alarms-list .alarm-skip')"))
        self.assertEqual(self.next_wake(), week_later.strftime("%Y-%m-%dT%H:%M:00"))


if __name__ == "__main__":
    unittest.main()
