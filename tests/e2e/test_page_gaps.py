"""The program stopped across an alarm, as a suspend stops it: its whole process
tree gets SIGSTOP, later SIGCONT. Continued a minute after the alarm's minute
it rings the alarm late and says so; continued when the alarm is more than ten
minutes past, it shows the missed-alarm notice instead."""

import datetime
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

# A wall clock for the page that jumps ahead by `shift` ms once the real clock
# passes `jumpAt`: what a page sees after a long suspend, without waiting for
# one. Only the page's Date changes; timers and the processes are real.
SHIFT_PAGE_CLOCK = """
const [jumpAt, shift] = arguments;
const RealDate = Date;
function ShiftedDate(...args) {
  if (!new.target) return new RealDate(ShiftedDate.now()).toString();
  return args.length === 0 ? new RealDate(ShiftedDate.now()) : new RealDate(...args);
}
ShiftedDate.now = () => {
  const real = RealDate.now();
  return real >= jumpAt ? real + shift : real;
};
ShiftedDate.prototype = RealDate.prototype;
ShiftedDate.UTC = RealDate.UTC;
ShiftedDate.parse = RealDate.parse;
window.Date = ShiftedDate;
"""


def stop_tree(app):
    """SIGSTOP for the program and every process below it, by PID."""
    pids = [app.proc.pid, *harness.descendants(app.proc.pid)]
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    return pids


def continue_tree(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass


def missed_lines(d):
    return d.execute("return Array.from(document.querySelectorAll('#missed-alarm-list li'),"
                     " (li) => li.textContent)")


class StoppedProgramTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        self.app = self.world.start()
        self.driver = self.world.drive(self.app)

    def stopped_until(self, pids, moment):
        """Keeps the tree stopped until the real clock reaches `moment`."""
        self.addCleanup(continue_tree, pids)
        wait_for(lambda: datetime.datetime.now() >= moment, timeout=200, interval=0.2,
                 what=f"{moment:%H:%M:%S}")
        continue_tree(pids)

    def test_continued_a_minute_after_the_alarm_rings_it_late(self):
        d = self.driver
        target = ps.coming_minute()
        d.execute("AlarmManager.addAlarm(arguments[0])",
                  {"time": ps.hhmm(target), "days": [ps.day_code(target)], "label": "Work",
                   "sound": "digital-beep"})
        # Stopped before the alarm's minute and continued when it is over.
        wait_for(lambda: datetime.datetime.now() >= target - datetime.timedelta(seconds=4),
                 timeout=80, interval=0.2, what="the seconds before the alarm")
        self.assertFalse(ps.notice_shown(d))
        pids = stop_tree(self.app)
        self.stopped_until(pids, target + datetime.timedelta(seconds=65))

        wait_for(lambda: ps.notice_shown(d), timeout=10, what="the late ring")
        self.assertEqual(ps.text_of(d, "alarm-display-time"), ps.hhmm(target))
        self.assertEqual(ps.text_of(d, "alarm-display-label"), "Work")
        self.assertEqual(ps.text_of(d, "alarm-display-late"),
                         f"Alarm {ps.hhmm(target)} — 1 minute late")
        self.assertTrue(d.execute("return AudioPlayer.isPlaying()"))
        self.assertEqual(missed_lines(d), [])
        ps.activate(d, "#dismiss-btn")
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="the notice to close")

    def test_continued_more_than_ten_minutes_after_the_alarm_shows_it_missed(self):
        d = self.driver
        real_now = datetime.datetime.now()
        # Due five minutes from now; the page's clock jumps twenty minutes ahead
        # while the program is stopped, so it comes back fifteen minutes late.
        due = real_now.replace(second=0, microsecond=0) + datetime.timedelta(minutes=5)
        alarm = d.execute("return AlarmManager.addAlarm(arguments[0])",
                          {"time": ps.hhmm(due), "days": [ps.day_code(due)], "label": "Work",
                           "repeatType": "once", "sound": "digital-beep"})
        jump_at = d.execute("return Date.now() + 1500")
        d.execute(SHIFT_PAGE_CLOCK, jump_at, 20 * 60 * 1000)
        pids = stop_tree(self.app)
        self.stopped_until(pids, real_now + datetime.timedelta(seconds=4))

        wait_for(lambda: missed_lines(d), timeout=10, what="the missed-alarm notice")
        page_day = d.execute("return new Date().getDate()")
        day = "today" if page_day == due.day else "yesterday"
        self.assertEqual(missed_lines(d), [f"Missed alarm: {ps.hhmm(due)} Work, {day}"])
        self.assertTrue(d.execute(
            "return !document.getElementById('missed-alarms').classList.contains('hidden')"))
        self.assertFalse(ps.notice_shown(d), "too late to ring")
        self.assertEqual([a["id"] for a in ps.stored_alarms(d)], [alarm["id"]],
                         "the missed one-time alarm is kept")

        ps.click(d, "#missed-alarm-ack")
        wait_for(lambda: not missed_lines(d), timeout=5, what="the notice to go")
        self.assertEqual(ps.stored_alarms(d), [], "acknowledged, the one-time alarm is done")


if __name__ == "__main__":
    unittest.main()
