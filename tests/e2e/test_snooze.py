"""A snooze in the real program: it names its minute in the user status file and on
the next-alarm line, and switching its alarm off in the list ends it, so it never
rings."""

import datetime
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402


class SnoozeTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def status(self):
        return ps.read_user_status(self.world) or {}

    def snoozes(self, d):
        text = d.execute("return localStorage.getItem('sunhollow-snoozes')")
        return json.loads(text) if text else []

    def test_snooze_names_its_minute_and_ends_when_its_alarm_is_switched_off(self):
        app = self.world.start()
        d = self.world.drive(app)
        now = ps.wait_for_roomy_minute()
        # Rings now, and, snoozed, again a minute later; only on today's weekday.
        record = ps.alarm_record(ps.hhmm(now), [ps.day_code(now)], id="alarm-snoozed",
                                 label="Work", snooze={"enabled": True, "duration": 1})
        d.execute("AlarmManager.importAlarms(JSON.stringify([arguments[0]]))", record)
        wait_for(lambda: ps.notice_shown(d), timeout=10, what="the alarm to ring")

        ps.click(d, "#snooze-btn")
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="Snooze to end the ring")
        [snooze] = self.snoozes(d)
        due = datetime.datetime.fromtimestamp(snooze["dueAt"] / 1000)
        minute = due.strftime("%Y-%m-%dT%H:%M:00")
        status = wait_for(lambda: (s := self.status()).get("nextWake") == minute and s,
                          timeout=10, what="the snooze's minute in the user status file")
        self.assertEqual((status["alarmTime"], status["label"]), (due.strftime("%H:%M"), "Work"))
        self.assertEqual(ps.text_of(d, "next-alarm-text"), f"Snoozed until {due.strftime('%H:%M')} · Work")

        ps.open_panel(d)
        self.assertEqual(
            d.execute("return document.querySelector('#alarms-list .alarm-snooze').textContent"),
            f"Snoozed until {due.strftime('%H:%M')}")
        # Switched off with a real click on its switch: the snooze goes with it.
        ps.click(d, "#alarms-list .toggle-switch")
        wait_for(lambda: self.snoozes(d) == [], timeout=5, what="the snooze to end")
        self.assertFalse(ps.stored_alarms(d)[0]["enabled"])
        # Nothing is left to wake for: the next occurrence was the switched-off alarm's.
        wait_for(lambda: self.status().get("nextWake", "") is None, timeout=10,
                 what="the wake schedule cleared")
        self.assertEqual(ps.text_of(d, "next-alarm-text"), "No alarm set")

        # Past the snooze's instant, and past a tick that would have found it due.
        wait_for(lambda: datetime.datetime.now() > due + datetime.timedelta(seconds=3),
                 timeout=90, interval=0.5, what="the snooze's instant to pass")
        self.assertFalse(ps.notice_shown(d), "a snooze of a switched-off alarm never rings")
        self.assertFalse(d.execute("return AudioPlayer.isPlaying()"))
        self.assertIsNone(d.execute("return currentlyRingingAlarm"))


if __name__ == "__main__":
    unittest.main()
