"""The real program against what a bad day brings: raw bridge messages of every
shape, window.close() from script, a session bus that goes away, a systemctl that
hangs, a burst of installs and a quit while pkexec waits. The program keeps
answering, and what it started ends with it."""

import json
import os
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

# Posts raw texts (or other values) on the bridge's channel, past the bridge
# object, and collects what each call answered.
POST_RAW = """
    const done = arguments[arguments.length - 1];
    const channel = window.webkit.messageHandlers.hostBridge;
    const results = [];
    for (const message of arguments[0]) {
      try {
        const answer = await channel.postMessage(message);
        results.push(['ok', answer]);
      } catch (e) {
        results.push(['err', e && e.message !== undefined ? e.message : String(e)]);
      }
    }
    done(results);"""


def write_script(folder, name, text):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)
    return path


def running(pid):
    """True while `pid` has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def socket_inodes(pid):
    """The socket inodes among the open descriptors of `pid`."""
    out = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:"):
                out.add(target)
    except OSError:
        pass
    return out


def read_pid(path):
    with open(path) as f:
        return int(f.read().split()[0])


# Stands in for the authentication dialog: records each start, blocks until the
# test lets it go.
# After the script call has answered, so WebDriver never waits on a program that
# has gone.
CLOSE_SOON = "setTimeout(() => window.SunhollowHost.window.close(), 0);"

BLOCKING_PKEXEC = """#!/bin/bash
echo "$$ $3" >> "$FAKE_DIR/starts"
while [ ! -e "$FAKE_DIR/release" ]; do sleep 0.05; done
echo "installer output"
exit 0
"""

BUSY = ("Installation not started: another installation or removal of the Wake Helper "
        "is still running.")


class RobustnessTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        self.fake = os.path.join(self.world.sandbox.root, "fake-bin")

    def start_with_fakes(self, **scripts):
        for name, text in scripts.items():
            write_script(self.fake, name, text)
        env = {"PATH": self.fake + os.pathsep + os.environ["PATH"], "FAKE_DIR": self.fake}
        app = self.world.start(extra_env=env)
        return app, self.world.drive(app)

    def test_raw_messages_of_any_shape_get_an_answer(self):
        app = self.world.start()
        d = self.world.drive(app)
        deep = '{"kind":"invoke","command":"allow_sleep","args":' + "[" * 100000 + "]" * 100000 + "}"
        big = json.dumps({"kind": "invoke", "command": "allow_sleep", "args": {"x": "y" * 1100000}})
        long_name = json.dumps({"kind": "invoke", "command": "c" * 1000000})
        messages = [
            '{"kind":"invoke","command":5}',
            '{"kind":"invoke","command":null}',
            '{"kind":"invoke"}',
            '{"kind":"teleport"}',
            "not json",
            deep,
            big,
            long_name,
            '{"kind":"invoke","command":"a\\u0000b"}',
            # A raw NUL: the part before it must not run (the window stays shown).
            '{"kind":"invoke","command":"hide_window"}\0garbage',
        ]
        results = d.execute_async(POST_RAW, messages)
        self.assertEqual(results, [
            ["err", "Malformed bridge message: command is not a string"],
            ["err", "Malformed bridge message: command is not a string"],
            ["err", "Malformed bridge message: command is not a string"],
            ["err", "Unknown bridge request teleport"],
            ["err", "Malformed bridge message"],
            ["err", "Bridge message nested deeper than 64 levels"],
            ["err", "Bridge message larger than 1048576 bytes"],
            ["err", "Command " + "c" * 64 + "\u2026 not found"],
            ["err", "Command a\ufffdb not found"],
            ["err", "Malformed bridge message: it holds a NUL character"],
        ])
        # A message that is not even text.
        not_text = d.execute_async(POST_RAW.replace("arguments[0]", "[5, null, {}]"), [])
        self.assertEqual(not_text, [["err", "Malformed bridge message"]] * 3)
        self.assertIsNone(app.proc.poll(), app.output())
        self.assertEqual(d.invoke("is_window_visible"), ["ok", True])

        # A label holding half of a character pair still gets its wake written.
        answer = d.invoke("update_wake_schedule", {
            "nextWake": "2031-03-04T06:30:00", "alarmTime": "06:30", "label": "Fr\ud800h"})
        self.assertEqual(answer, ["ok", "Wake schedule updated: 2031-03-04T06:30:00"])
        status = os.path.join(self.world.sandbox.config, "sunhollow", "next-alarm.json")
        with open(status, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["label"], "Fr\ufffdh")
        self.assertNotIn("CRITICAL", app.output())

    def test_window_close_from_script_ends_the_program(self):
        app = self.world.start()
        d = self.world.drive(app)
        d.execute("setTimeout(() => window.close(), 0);")
        self.assertEqual(app.wait(timeout=30), 0, app.output())
        self.assertNotIn("CRITICAL", app.output())

    def test_the_program_outlives_its_session_bus(self):
        # A bus of the program's own, so the test knows its PID; WebDriver keeps
        # the world's bus.
        r, w = os.pipe()
        bus = self.world.procs.spawn(
            ["dbus-daemon", "--session", "--nofork", f"--print-address={w}"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        address = harness.read_line_from_fd(r, 20)
        os.close(r)
        env = dict(self.world.env, DBUS_SESSION_BUS_ADDRESS=address)
        app = self.world.start(extra_env=env)
        d = self.world.drive(app)
        owner = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.sunhollow.Sunhollow.SingleInstance"],
            env=env, capture_output=True, text=True, timeout=10).stdout
        self.assertIn("boolean true", owner)

        sockets = socket_inodes(app.proc.pid)
        os.kill(bus.pid, signal.SIGKILL)
        bus.wait(timeout=10)
        # The program notices: it closes its connections to the bus. (Outside the
        # sandbox the engine's processes end with the bus too, and the program
        # loads its page anew in fresh ones; inside it the web process keeps its
        # proxied buses.) Then the page answers as before.
        wait_for(lambda: sockets - socket_inodes(app.proc.pid) or app.proc.poll() is not None,
                 what="the program to close its bus connections")
        self.assertIsNone(app.proc.poll(), app.output())
        d = self.world.drive(app)
        self.assertEqual(d.invoke("is_window_visible"), ["ok", True])
        self.assertIsNone(app.proc.poll(), app.output())

    def test_a_hanging_systemctl_holds_up_neither_the_window_nor_its_children(self):
        app, d = self.start_with_fakes(systemctl="""#!/bin/bash
# A systemctl stuck on its service manager, with a child of its own.
sleep 1000 &
echo $! > "$FAKE_DIR/child"
echo $$ > "$FAKE_DIR/pid"
wait
""")
        d.execute("window.__status = null; window.SunhollowHost.invoke('get_wake_helper_status')"
                  ".then((v) => { window.__status = ['ok', v]; },"
                  "      (e) => { window.__status = ['err', e]; });")
        wait_for(lambda: os.path.exists(os.path.join(self.fake, "pid")), what="systemctl started")
        # The window and other commands answer while systemctl hangs.
        self.assertEqual(d.invoke("is_window_visible"), ["ok", True])
        self.assertEqual(d.invoke("hide_window"), ["ok", None])
        self.assertIsNone(d.execute("return window.__status"))
        status = wait_for(lambda: d.execute("return window.__status"), timeout=30,
                          what="the status after the 10 s limit")
        self.assertEqual(status[0], "ok")
        self.assertFalse(status[1]["daemon_loaded"])
        # The limit ended systemctl and what it started.
        for name in ("pid", "child"):
            pid = read_pid(os.path.join(self.fake, name))
            wait_for(lambda: not running(pid), what=f"the fake systemctl's {name} to end")

    def test_status_queries_hold_up_no_notice_and_end_with_the_program(self):
        app, d = self.start_with_fakes(systemctl="""#!/bin/bash
# A systemctl stuck on its service manager, with a child of its own.
sleep 1000 &
echo "$$ $!" >> "$FAKE_DIR/started"
wait
""")
        started = os.path.join(self.fake, "started")

        def hung():
            try:
                with open(started) as f:
                    return [int(p) for line in f for p in line.split()]
            except OSError:
                return []

        d.execute("""
            window.__statuses = 0;
            for (let i = 0; i < 40; i++)
              window.SunhollowHost.invoke('get_wake_helper_status')
                .finally(() => { window.__statuses++; });""")
        wait_for(lambda: len(hung()) == 4, what="two status queries asking systemctl")
        # What a ringing alarm needs answers at once: the notice (here without a
        # notification service, so an error, after opening its bus connection on
        # GLib's shared pool) and the window.
        began = time.monotonic()
        notice = d.invoke("show_alarm_notification",
                          {"title": "07:00", "body": "Alarm", "snooze": True})
        self.assertEqual(notice[0], "err")
        self.assertEqual(d.invoke("show_window"), ["ok", None])
        # Behind the queries it would wait seconds (4.7 s once): far more than this.
        self.assertLess(time.monotonic() - began, 3.0)
        self.assertEqual(d.execute("return window.__statuses"), 0)
        # Quitting ends the systemctl still running, and what it started.
        pids = hung()
        d.execute(CLOSE_SOON)
        self.assertEqual(app.wait(timeout=30), 0, app.output())
        for pid in pids:
            wait_for(lambda: not running(pid), timeout=5, what="systemctl to end with the program")

    def test_a_burst_of_installs_starts_one_pkexec(self):
        app, d = self.start_with_fakes(pkexec=BLOCKING_PKEXEC)
        d.execute("""
            window.__answers = [];
            for (let i = 0; i < 200; i++) {
              window.SunhollowHost.invoke('install_wake_helper')
                .then((v) => window.__answers.push(['ok', v]),
                      (e) => window.__answers.push(['err', e]));
            }""")
        wait_for(lambda: d.execute("return window.__answers.length") == 199, timeout=60,
                 what="199 answers while the first run waits")
        self.assertEqual(d.execute("return window.__answers"), [["err", BUSY]] * 199)
        with open(os.path.join(self.fake, "starts")) as f:
            self.assertEqual(len(f.read().splitlines()), 1)
        with open(os.path.join(self.fake, "release"), "w"):
            pass
        wait_for(lambda: d.execute("return window.__answers.length") == 200, what="the first run")
        self.assertEqual(d.execute("return window.__answers[199]"),
                         ["ok", "Wake Helper installed successfully.\ninstaller output\n"])

    def test_quitting_while_pkexec_waits_ends_it_and_removes_the_staged_files(self):
        app, d = self.start_with_fakes(pkexec=BLOCKING_PKEXEC)
        d.execute("window.SunhollowHost.invoke('install_wake_helper').catch(() => {});")
        starts = os.path.join(self.fake, "starts")
        wait_for(lambda: os.path.exists(starts), what="pkexec to be started")
        with open(starts) as f:
            pid_text, staging = f.read().split()
        pid = int(pid_text)
        self.assertTrue(os.path.isdir(staging))
        d.execute(CLOSE_SOON)
        self.assertEqual(app.wait(timeout=30), 0, app.output())
        self.assertFalse(running(pid), "pkexec outlived the program")
        self.assertFalse(os.path.exists(staging), "the staging folder stayed behind")


if __name__ == "__main__":
    unittest.main()
