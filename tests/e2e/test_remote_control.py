"""Control from outside, in the real program: the command line and gdbus over the
alarms' session-bus interface, the page answering, the window's list following,
a real ring seen on the bus and ended from the command line, and a program that
the command line starts hidden when none runs."""

import datetime
import json
import os
import signal
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

NAME = "org.sunhollow.Sunhollow.SingleInstance"
PATH = "/org/sunhollow/Sunhollow"
IFACE = "org.sunhollow.Sunhollow.Alarms"


def cli(env, *args, lang="C.UTF-8", timeout=90):
    """The program's command line, in the language `lang` names."""
    env = {k: v for k, v in env.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANGUAGE")}
    env["LANG"] = lang
    return subprocess.run([harness.BINARY, *args], env=env, capture_output=True, text=True,
                          timeout=timeout)


def gdbus_call(env, method, *args):
    return subprocess.run(
        ["gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH,
         "--method", f"{IFACE}.{method}", *args],
        env=env, capture_output=True, text=True, timeout=60)


def bus_owner_pid(env):
    """The PID of the process owning the program's name, or None."""
    out = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
         NAME], env=env, capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        return None
    return int(out.stdout.strip().strip("(),").split()[-1])


class SignalWatch:
    """The program's signals as `gdbus monitor` prints them, one line each."""

    def __init__(self, world):
        self.lines = []
        self.proc = world.procs.spawn(
            ["gdbus", "monitor", "--session", "--dest", NAME, "--object-path", PATH],
            env=world.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        # Printed once the monitor has subscribed and found the name's owner.
        wait_for(lambda: any(line.startswith("The name") for line in self.lines),
                 what="the signal monitor")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def seen(self, member, *args):
        """Waits for the signal `member` with these arguments printed as gdbus does."""
        text = f"{IFACE}.{member} ({', '.join(repr(a) for a in args)}{',' if len(args) == 1 else ''})"
        return wait_for(lambda: any(line.endswith(text) for line in self.lines), timeout=120,
                        what=f"the signal {text}")


class RemoteControlTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def test_the_command_line_and_the_bus_reach_the_page(self):
        app = self.world.start()
        d = self.world.drive(app)
        env = self.world.env

        added = cli(env, "alarm", "add", "07:30", "--days", "mo,fr", "--label", "Work")
        self.assertEqual(added.returncode, 0, added.stderr)
        alarm_id = added.stdout.strip()
        self.assertRegex(alarm_id, r"^alarm-\d+-[0-9a-z]+$")

        listed = cli(env, "alarm", "list", "--json")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        alarms = json.loads(listed.stdout)
        self.assertEqual(len(alarms), 1)
        mine = alarms[0]
        self.assertEqual({k: mine[k] for k in ("id", "time", "days", "label", "repeatType",
                                               "enabled", "sound", "snooze")},
                         {"id": alarm_id, "time": "07:30", "days": ["mo", "fr"], "label": "Work",
                          "repeatType": "recurring", "enabled": True, "sound": "gentle-rise",
                          "snooze": 9})
        self.assertRegex(mine["next"], r"^\d{4}-\d\d-\d\dT07:30$")

        # The window's own list shows it.
        item = wait_for(lambda: d.execute(
            "const el = document.querySelector(`.alarm-item[data-id='${arguments[0]}']`);"
            "return el && el.textContent;", alarm_id), what="the alarm in the window's list")
        self.assertIn("07:30", item)
        self.assertIn("Work", item)

        # The lines in German.
        german = cli(env, "alarm", "list", lang="de_DE.UTF-8")
        self.assertEqual(german.returncode, 0, german.stderr)
        self.assertIn(f"{alarm_id}  07:30  Mo,Fr  an  \"Work\"  nächster: ", german.stdout)

        # Refusals carry the editor's reason; usage errors end with 2.
        bad = gdbus_call(env, "Add", "{'time': <'7:30'>, 'days': <['mo']>}")
        self.assertNotEqual(bad.returncode, 0)
        self.assertIn("org.sunhollow.Sunhollow.Alarms.Error.InvalidArgs", bad.stderr)
        self.assertIn('The time "7:30" is not HH:MM (00:00 to 23:59)', bad.stderr)
        refused = cli(env, "alarm", "add", "25:00")
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stderr, 'sunhollow: The time "25:00" is not HH:MM (00:00 to 23:59)\n')
        unknown = cli(env, "alarm", "remove", "alarm-nobody")
        self.assertEqual((unknown.returncode, unknown.stderr),
                         (1, 'sunhollow: No alarm has the id "alarm-nobody"\n'))
        usage = cli(env, "alarm", "add", "07:00", "--days", "mo,xx")
        self.assertEqual(usage.returncode, 2)
        self.assertIn("no day 'xx'", usage.stderr)
        self.assertEqual(len(json.loads(cli(env, "alarm", "list", "--json").stdout)), 1,
                         "nothing refused was stored")

        # Switching and removing follow in the window's list.
        self.assertEqual(cli(env, "alarm", "disable", alarm_id).returncode, 0)
        wait_for(lambda: d.execute(
            "return !!document.querySelector(`.alarm-item.disabled[data-id='${arguments[0]}']`);",
            alarm_id), what="the alarm shown off")
        self.assertEqual(cli(env, "next").stdout, "No alarm set\n")
        # The application identifier reaches the same object.
        by_app_id = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.sunhollow.Sunhollow", "--object-path",
             PATH, "--method", f"{IFACE}.NextAlarm"], env=env, capture_output=True, text=True,
            timeout=60)
        self.assertEqual((by_app_id.returncode, by_app_id.stdout.strip()), (0, "(@a{sv} {},)"))
        self.assertEqual(cli(env, "alarm", "remove", alarm_id).returncode, 0)
        wait_for(lambda: d.execute(
            "return !document.querySelector(`.alarm-item[data-id='${arguments[0]}']`);", alarm_id),
            what="the alarm gone from the window's list")

    def test_a_ring_is_seen_on_the_bus_and_ended_from_the_command_line(self):
        app = self.world.start()
        d = self.world.drive(app)
        env = self.world.env
        wait_for(lambda: bus_owner_pid(env), what="the program on the bus")
        watch = SignalWatch(self.world)

        target = ps.coming_minute(ps.wait_for_roomy_minute())
        added = cli(env, "alarm", "add", ps.hhmm(target), "--days", ps.day_code(target),
                    "--label", "Soon", "--snooze", "1")
        self.assertEqual(added.returncode, 0, added.stderr)
        alarm_id = added.stdout.strip()
        watch.seen("AlarmsChanged")

        nothing = cli(env, "snooze")
        self.assertEqual((nothing.returncode, nothing.stderr), (1, "sunhollow: No alarm is ringing\n"))
        watch.seen("Ringing", alarm_id, ps.hhmm(target), "Soon")
        self.assertTrue(ps.notice_shown(d))

        snoozed = cli(env, "snooze")
        self.assertEqual(snoozed.returncode, 0, snoozed.stderr)
        watch.seen("RingEnded", alarm_id, "snooze")
        wait_for(lambda: not ps.notice_shown(d), what="the notice gone")
        nxt = cli(env, "next")
        self.assertEqual(nxt.returncode, 0, nxt.stderr)
        self.assertTrue(nxt.stdout.endswith('"Soon"  (snoozed)\n'), nxt.stdout)

        # The snooze rings a minute later; stop ends it.
        ringing = len([line for line in watch.lines if ".Ringing " in line])
        wait_for(lambda: len([line for line in watch.lines if ".Ringing " in line]) > ringing,
                 timeout=120, what="the snooze's ring")
        stopped = cli(env, "stop")
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        watch.seen("RingEnded", alarm_id, "stop")
        wait_for(lambda: not ps.notice_shown(d), what="the notice gone")
        self.assertEqual(cli(env, "stop").returncode, 1, "nothing rings any more")

    def test_with_no_program_running_the_command_line_starts_one_hidden(self):
        env = self.world.env
        self.assertIsNone(bus_owner_pid(env))
        answered = cli(env, "next")
        pid = bus_owner_pid(env)
        if pid:
            self.addCleanup(self.end_started, pid)
        self.assertEqual((answered.returncode, answered.stdout, answered.stderr),
                         (0, "No alarm set\n", ""))
        self.assertIsNotNone(pid, "the started program stays running")
        self.assertNotEqual(ps.map_state(env), "IsViewable", "started hidden")

        # The next command finds it running: no second start.
        added = cli(env, "alarm", "add", "06:10", "--once")
        self.assertEqual(added.returncode, 0, added.stderr)
        self.assertEqual(bus_owner_pid(env), pid)
        [alarm] = json.loads(cli(env, "alarm", "list", "--json").stdout)
        self.assertEqual(alarm["repeatType"], "once")
        now = datetime.datetime.now()
        day = now if ps.hhmm(now) < "06:10" else now + datetime.timedelta(days=1)
        self.assertEqual(alarm["days"], [ps.day_code(day)])

    def end_started(self, pid):
        """Ends the program the command line started, by its PID."""
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        wait_for(lambda: not os.path.exists(f"/proc/{pid}") or
                 open(f"/proc/{pid}/stat").read().split()[2] == "Z", timeout=20,
                 what="the started program to end")


if __name__ == "__main__":
    unittest.main()
