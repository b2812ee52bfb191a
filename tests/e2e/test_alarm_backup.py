"""No alarm lost: the real program keeps a second copy of the alarm list outside
the web view, so an alarm saved just before the whole process tree is killed, or
kept in a storage database that is later damaged, comes back at the next start
with a one-line notice."""

import datetime
import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

ADD_ALARM = """
    AlarmManager.addAlarm({ time: '07:00', label: arguments[0], days: ['mo', 'di'] });
    renderAlarms();"""

# After the script call has answered, so WebDriver never waits on a program that
# has gone.
CLOSE_SOON = "setTimeout(() => window.SunhollowHost.window.close(), 0);"

LABELS = "return JSON.stringify(AlarmManager.getAlarms().map((a) => a.label))"
NOTICE = """const n = document.getElementById('backup-notice');
    return n.classList.contains('hidden') ? null : n.textContent.trim();"""


def kill_tree(proc):
    """SIGKILL to the program and every process below it, all at once, by PID."""
    pids = harness.descendants(proc.pid) + [proc.pid]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait(timeout=10)


class AlarmBackupTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        self.backup = os.path.join(self.world.sandbox.data, "sunhollow", "alarms-backup.json")
        self.data = os.path.join(self.world.sandbox.data, "sunhollow")

    def backup_labels(self):
        try:
            with open(self.backup, encoding="utf-8") as f:
                return [a.get("label") for a in json.load(f)]
        except (OSError, ValueError):
            return None

    def storage_files(self):
        found = []
        for folder, _, names in os.walk(self.data):
            found += [os.path.join(folder, n) for n in names if "localstorage" in n.lower()]
        return found

    def start(self):
        app = self.world.start()
        return app, self.world.drive(app)

    def saved_alarm(self, label):
        """Starts the program, adds an alarm and waits until its backup is on the disk."""
        app, d = self.start()
        d.execute(ADD_ALARM, label)
        wait_for(lambda: self.backup_labels() == [label], what="the backup of the new alarm")
        return app, d

    def test_an_alarm_saved_just_before_the_tree_is_killed_survives(self):
        app, d = self.saved_alarm("Right before")
        kill_tree(app.proc)
        app, d = self.start()
        wait_for(lambda: json.loads(d.execute(LABELS)) == ["Right before"],
                 what="the alarm after the restart")
        self.assertEqual(self.backup_labels(), ["Right before"])

    def test_a_damaged_storage_database_is_restored_from_the_backup(self):
        app, d = self.saved_alarm("Damaged")
        # Let the storage reach its database, then end the program normally.
        wait_for(lambda: any(os.path.getsize(p) > 0 for p in self.storage_files()),
                 what="the storage database")
        d.execute(CLOSE_SOON)
        self.assertEqual(app.wait(timeout=30), 0, app.output())
        for damage in ("garbage", "truncated"):
            with self.subTest(damage=damage):
                for path in self.storage_files():
                    with open(path, "r+b") as f:
                        size = os.path.getsize(path)
                        if damage == "garbage":
                            f.write(b"\xde\xad\xbe\xef" * max(1, size // 4))
                        else:
                            f.truncate(0)
                app, d = self.start()
                wait_for(lambda: json.loads(d.execute(LABELS)) == ["Damaged"],
                         what="the restored alarm")
                self.assertEqual(wait_for(lambda: d.execute(NOTICE), what="the notice"),
                                 "Alarms restored from the backup copy.")
                self.assertIn("07:00", d.execute(
                    "return document.getElementById('next-alarm-text').textContent"))
                # Stored again as before: the list is back in local storage itself.
                stored = d.execute("return localStorage.getItem('morrowset-morrowset-alarms')")
                self.assertEqual([a["label"] for a in json.loads(stored)], ["Damaged"])
                wait_for(lambda: any(os.path.getsize(p) > 0 for p in self.storage_files()),
                         what="the storage database written again")
                d.execute(CLOSE_SOON)
                self.assertEqual(app.wait(timeout=30), 0, app.output())

    def test_a_planted_label_that_is_no_text_does_not_stop_the_ringing(self):
        # {"toString":0} as a label makes every text conversion of it throw.
        first = ps.coming_minute()
        later = first + datetime.timedelta(minutes=1)
        hostile = ps.alarm_record(ps.hhmm(first), [ps.day_code(first)], id="planted",
                                  label={"toString": 0})
        normal = ps.alarm_record(ps.hhmm(later), [ps.day_code(later)], id="normal",
                                 label="A minute later")
        os.makedirs(self.data, exist_ok=True)
        with open(self.backup, "w", encoding="utf-8") as f:
            json.dump([hostile, normal], f)

        app, d = self.start()
        wait_for(lambda: d.execute(NOTICE), what="the restore notice")
        # The next-alarm line names the day where a label would stand.
        day = "Today" if first.date() == datetime.date.today() else "Tomorrow"
        self.assertEqual(ps.text_of(d, "next-alarm-text"), f"{day}, {hostile['time']}")

        wait_for(lambda: ps.notice_shown(d), timeout=95, interval=0.2,
                 what=f"the planted alarm at {hostile['time']} to ring")
        self.assertEqual(ps.text_of(d, "alarm-display-time"), hostile["time"])
        self.assertEqual(ps.text_of(d, "alarm-display-label"), "Alarm")
        self.assertTrue(d.execute("return AudioPlayer.isPlaying()"))
        ps.click(d, "#dismiss-btn")
        wait_for(lambda: not ps.notice_shown(d), what="the ringing to end")
        self.assertEqual(ps.text_of(d, "next-alarm-text"), f"A minute later, {normal['time']}")

        wait_for(lambda: ps.notice_shown(d), timeout=95, interval=0.2,
                 what=f"the normal alarm at {normal['time']} to ring")
        self.assertEqual(ps.text_of(d, "alarm-display-time"), normal["time"])
        self.assertEqual(ps.text_of(d, "alarm-display-label"), "A minute later")
        self.assertTrue(d.execute("return AudioPlayer.isPlaying()"))
        ps.click(d, "#dismiss-btn")
        d.execute(CLOSE_SOON)
        self.assertEqual(app.wait(timeout=30), 0, app.output())


if __name__ == "__main__":
    unittest.main()
