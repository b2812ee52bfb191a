"""A ringing alarm in the real program shows a desktop notification on the session
bus (python3-dbusmock's notification daemon), and the notification's Stop and
Snooze end the ring as the window's buttons do; Stop in the window closes it."""

import datetime
import os
import subprocess
import sys
import unittest

import dbus

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"


class NotificationTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        env = dict(self.world.env)
        self.world.procs.spawn(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(self.world.bus)
        self.addCleanup(self.bus.close)
        wait_for(lambda: self.bus.name_has_owner(NAME), what="the notification service")
        self.mock = dbus.Interface(self.bus.get_object(NAME, PATH), MOCK)

    def calls(self, method):
        return [list(args) for _, args in self.mock.GetMethodCalls(method)]

    def ring(self, **fields):
        """Starts the program and lets an alarm for the current minute ring; answers
        the driver, the alarm and the Notify call's arguments."""
        app = self.world.start()
        d = self.world.drive(app)
        now = ps.wait_for_roomy_minute()
        record = {"time": ps.hhmm(now), "days": [ps.day_code(now)], "label": "Tea & toast",
                  "sound": "digital-beep", "snooze": {"enabled": True, "duration": 5}}
        record.update(fields)
        alarm = d.execute("return AlarmManager.addAlarm(arguments[0])", record)
        wait_for(lambda: ps.notice_shown(d), timeout=5, what="the alarm to ring")
        notify = wait_for(lambda: self.calls("Notify"), timeout=10, what="the notification")
        self.assertEqual(len(notify), 1)
        return d, alarm, notify[0]

    def press(self, action):
        """Presses a button of the notification, as the service reports it."""
        # The mock numbers its notifications from 1, and each test has a fresh mock.
        shown_id = dbus.UInt32(1)
        self.mock.EmitSignal(NAME, "ActionInvoked", "us", [shown_id, action])
        return shown_id

    def wait_closed(self, shown_id):
        return wait_for(lambda: [c for c in self.calls("CloseNotification")
                                 if int(c[0]) == int(shown_id)],
                        timeout=10, what="the notification to close")

    def test_a_ring_shows_the_notification_and_its_stop_ends_the_ring(self):
        d, alarm, args = self.ring(repeatType="once")
        app_name, replaces, icon, title, body, actions, hints, timeout = args
        self.assertEqual((str(app_name), int(replaces), str(icon)),
                         ("Sunhollow", 0, "org.sunhollow.Sunhollow"))
        self.assertEqual(str(title), "⏰ ALARM!")
        # The service reads markup, so the label's "&" travels escaped.
        self.assertEqual(str(body), f"{alarm['time']} · Tea &amp; toast")
        self.assertEqual([str(a) for a in actions], ["snooze", "Snooze", "stop", "Stop"])
        self.assertEqual(int(hints["urgency"]), 2)
        self.assertEqual(str(hints["desktop-entry"]), "org.sunhollow.Sunhollow")
        self.assertEqual(int(timeout), 0)
        self.assertTrue(ps.window_visible(d), "the window still comes forward")

        shown_id = self.press("stop")
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="Stop to end the ring")
        self.assertFalse(d.execute("return AudioPlayer.isPlaying()"))
        self.assertEqual(ps.stored_alarms(d), [], "the once alarm is deleted")
        self.wait_closed(shown_id)

    def test_snooze_on_the_notification_snoozes_the_alarm(self):
        d, alarm, _ = self.ring()
        shown_id = self.press("snooze")
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="Snooze to end the ring")
        # The line says when the snooze rings: five minutes after the press, which
        # came in the alarm's minute or, on a slow machine, the one after.
        rang = datetime.datetime.strptime(alarm["time"], "%H:%M")
        wanted = {f"Snoozed until {(rang + datetime.timedelta(minutes=m)).strftime('%H:%M')} · Tea & toast"
                  for m in (5, 6)}
        self.assertIn(ps.text_of(d, "next-alarm-text"), wanted)
        self.assertIsNone(d.execute("return currentlyRingingAlarm"))
        self.assertFalse(d.execute("return AudioPlayer.isPlaying()"))
        self.assertEqual([a["id"] for a in ps.stored_alarms(d)], [alarm["id"]])
        self.wait_closed(shown_id)

    def test_stop_in_the_window_closes_the_notification(self):
        d, _, _ = self.ring()
        ps.activate(d, "#dismiss-btn")
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="the notice to close")
        self.wait_closed(1)
        self.assertEqual(len(self.calls("Notify")), 1)


if __name__ == "__main__":
    unittest.main()
