"""The real program beside the desktop's power services, end to end: a logind and a
screen saver that never answer freeze nothing (every command still answers at once
and a ring comes forward on time); 500 sleep-prevention requests leave the
process's thread count where it was; and the page's "Wake screen error" line
reaches the program's standard error when no screen wake mechanism answers, and
not when one does.

The services are python-dbusmock's logind on a private stand-in system bus and the
D-Bus tests' screen services stand-in on the session bus. The measured figures are
printed on standard error."""

import datetime
import json
import os
import subprocess
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

SOURCE = os.environ.get("SUNHOLLOW_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
BUS_CONFIG = os.path.join(SOURCE, "tests", "dbus", "bus.conf")
SCREEN_MOCK = os.path.join(SOURCE, "tests", "dbus", "screensaver_mock.py")
HANG = "import time\nwhile True: time.sleep(3600)"
WAKE_ERROR = "Wake screen error: No screen wake mechanism available"


def start_test_bus(procs):
    """A private bus from the D-Bus tests' configuration; answers its address."""
    r, w = os.pipe()
    procs.spawn(["dbus-daemon", f"--config-file={BUS_CONFIG}", "--nofork",
                 f"--print-address={w}"],
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    address = harness.read_line_from_fd(r, 20)
    os.close(r)
    return address


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def report(text):
    print(f"[measured] {text}", file=sys.stderr, flush=True)


class Desktop:
    """One World with the power services a desktop session would have."""

    def __init__(self, test):
        self.world = harness.World()
        test.addCleanup(self.world.close)
        self.system_address = start_test_bus(self.world.procs)
        self.system = dbus.bus.BusConnection(self.system_address)
        test.addCleanup(self.system.close)
        self.session = dbus.bus.BusConnection(self.world.bus)
        test.addCleanup(self.session.close)
        self.calls_log = os.path.join(self.world.sandbox.root, "screen-calls.jsonl")
        self.extra_env = {"DBUS_SYSTEM_BUS_ADDRESS": self.system_address}

    def start_logind(self, hang=False):
        env = dict(self.world.env, DBUS_SYSTEM_BUS_ADDRESS=self.system_address)
        self.world.procs.spawn(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--system"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.system.name_has_owner("org.freedesktop.login1"),
                 what="the mock logind")
        if hang:
            mock = dbus.Interface(
                self.system.get_object("org.freedesktop.login1", "/org/freedesktop/login1"),
                "org.freedesktop.DBus.Mock")
            mock.AddMethod("org.freedesktop.login1.Manager", "Inhibit", "ssss", "h", HANG)

    def logind_inhibitors(self):
        manager = dbus.Interface(
            self.system.get_object("org.freedesktop.login1", "/org/freedesktop/login1"),
            "org.freedesktop.login1.Manager")
        return manager.ListInhibitors()

    def start_screen_services(self, names, hang=False):
        argv = ["/usr/bin/python3", SCREEN_MOCK, self.calls_log, "--names=" + ",".join(names)]
        if hang:
            argv.append("--hang")
        self.world.procs.spawn(argv, env=self.world.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        first = {"freedesktop": "org.freedesktop.ScreenSaver",
                 "mutter": "org.gnome.Mutter.IdleMonitor"}[names[0]]
        wait_for(lambda: self.session.name_has_owner(first), what=f"the mock {first}")

    def screen_calls(self, method=None):
        try:
            with open(self.calls_log, encoding="utf-8") as f:
                calls = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [c for c in calls if method is None or c["method"] == method]

    def failing_xset(self):
        """Puts an xset that always fails first on PATH (Xvfb would honour a real one)."""
        folder = os.path.join(self.world.sandbox.root, "bin")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xset"), "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(os.path.join(folder, "xset"), 0o755)
        self.extra_env["PATH"] = folder + os.pathsep + os.environ.get("PATH", "")

    def start(self, args=("--hidden",), env=None):
        app = self.world.start(list(args), extra_env=dict(self.extra_env, **(env or {})))
        return app, self.world.drive(app)


def command_latency(driver):
    """Seconds one host command takes to answer, from the page."""
    started = time.monotonic()
    answer = driver.invoke("is_window_visible")
    assert answer[0] == "ok", answer
    return time.monotonic() - started


def screen_wake_target():
    """A minute whose screen wake (25 to 35 s before it) falls into the next minute:
    the page notices a list written behind its back at its next full check, which
    comes at the latest when a minute begins."""
    now = datetime.datetime.now()
    return now.replace(second=0, microsecond=0) + datetime.timedelta(minutes=2)


class HungServicesTest(unittest.TestCase):
    def test_hung_logind_and_screen_saver_freeze_nothing_and_the_ring_comes_on_time(self):
        desktop = Desktop(self)
        desktop.start_logind(hang=True)
        desktop.start_screen_services(["mutter", "freedesktop"], hang=True)
        app, d = desktop.start()
        target = ps.coming_minute()
        ps.store_alarms(d, [ps.alarm_record(ps.hhmm(target), [ps.day_code(target)])])

        # Both commands that ask the services go out and stay unanswered.
        d.execute("""
            window.__powerAnswers = [];
            for (const [name, args] of [['prevent_sleep', {minutes: 720}], ['wake_screen']])
              SunhollowHost.invoke(name, args).then(
                (v) => __powerAnswers.push([name, 'ok', v]),
                (e) => __powerAnswers.push([name, 'err', e]));""")
        wait_for(lambda: desktop.screen_calls(), what="the hung screen saver to get a call")
        latencies = [command_latency(d) for _ in range(10)]
        report(f"command latency with hung logind and screen saver: max {max(latencies):.3f} s")
        self.assertLess(max(latencies), 2.0, latencies)
        self.assertEqual(d.execute("return __powerAnswers"), [])

        # Meanwhile the alarm comes, and the hidden window comes forward for it.
        wait_for(lambda: ps.notice_shown(d), timeout=100, interval=0.2,
                 what=f"the alarm at {ps.hhmm(target)} to ring")
        late = (datetime.datetime.now() - target).total_seconds()
        report(f"ring came {late:.2f} s after its minute began, services hung")
        self.assertLess(late, 3.0)
        wait_for(lambda: ps.window_visible(d), timeout=5, what="the window to come forward")
        self.assertLess(max(command_latency(d) for _ in range(5)), 2.0)


class ThreadCountTest(unittest.TestCase):
    def test_500_sleep_prevention_requests_leave_the_thread_count(self):
        desktop = Desktop(self)
        desktop.start_logind()
        desktop.start_screen_services(["freedesktop"])
        app, d = desktop.start()
        # The first requests bring up what every later one shares (the D-Bus
        # client's thread, GLib's child watch...).
        for _ in range(3):
            self.assertEqual(d.invoke("prevent_sleep", {"minutes": 720}),
                             ["ok", "Sleep prevented for 720 minutes"])
        before = thread_count(app.proc.pid)
        d._call("POST", f"/session/{d.session}/timeouts", {"script": 120000})
        for _ in range(5):
            answers = d.execute_async("""
                const done = arguments[0];
                (async () => {
                  const out = new Set();
                  for (let i = 0; i < 100; i += 1)
                    out.add(await SunhollowHost.invoke('prevent_sleep', {minutes: 720}));
                  return [...out];
                })().then(done, (e) => done(['failed', String(e)]));""")
            self.assertEqual(answers, ["Sleep prevented for 720 minutes"])
        after = thread_count(app.proc.pid)
        report(f"threads before 500 prevent_sleep calls: {before}, after: {after}")
        # Threads that GLib's pools start for a while end again by themselves.
        wait_for(lambda: thread_count(app.proc.pid) <= before, timeout=30,
                 what=f"the thread count ({thread_count(app.proc.pid)}) back at {before}")
        # Each request replaced the last one: one lock held, every cookie but one
        # given back.
        self.assertEqual(len(desktop.logind_inhibitors()), 1)
        wait_for(lambda: len(desktop.screen_calls("UnInhibit")) ==
                 len(desktop.screen_calls("Inhibit")) - 1,
                 what="every replaced inhibition to be released")
        self.assertEqual(d.invoke("allow_sleep"), ["ok", None])
        wait_for(lambda: not desktop.logind_inhibitors(), what="the last lock to go")


class WakeErrorLogTest(unittest.TestCase):
    def test_the_pages_wake_screen_error_reaches_standard_error_only_when_nothing_answers(self):
        # Two desktops at once, each with its own buses: one without any screen
        # wake mechanism, one with a screen saver that answers.
        bare = Desktop(self)
        bare.failing_xset()
        served = Desktop(self)
        served.start_screen_services(["freedesktop"])
        bare_app, bare_d = bare.start()
        served_app, served_d = served.start(env={"SUNHOLLOW_DEBUG": "1"})
        target = screen_wake_target()
        for driver in (bare_d, served_d):
            ps.store_alarms(driver, [ps.alarm_record(ps.hhmm(target), [ps.day_code(target)],
                                                     label="Private words")])

        try:
            wait_for(lambda: WAKE_ERROR in bare_app.output(), timeout=150, interval=0.2,
                     what="the page's wake screen error on standard error")
        except TimeoutError:
            self.fail("no wake screen error; the program wrote:\n" + bare_app.output()[-3000:])
        bare_out = bare_app.output()
        line = next(line for line in bare_out.splitlines() if WAKE_ERROR in line)
        self.assertIn("WARNING", line)
        # "Page FILE:LINE: ", where the engine still knows the calling frame.
        self.assertRegex(line, r"Page( [\w.-]+\.js:\d+)?: " + WAKE_ERROR)
        # The host's own reasons come before it, one per mechanism.
        for reason in ("org.gnome.Mutter.IdleMonitor failed: ",
                       "org.gnome.Mutter.DisplayConfig failed: ",
                       "org.freedesktop.ScreenSaver failed: ",
                       "org.gnome.ScreenSaver failed: no org.gnome.Shell",
                       "xset failed: exited with status 1"):
            self.assertIn("Screen wake through " + reason, bare_out)

        wait_for(lambda: served.screen_calls("SimulateUserActivity"), timeout=150,
                 what="the served desktop's screen wake")
        for app, d in ((bare_app, bare_d), (served_app, served_d)):
            wait_for(lambda: ps.notice_shown(d), timeout=60, interval=0.2, what="the ring")
        served_out = served_app.output()
        self.assertNotIn("Wake screen error", served_out)
        # Debugging shows every level, the host's own success line included.
        self.assertIn("Waking screen, alarm in", served_out)
        self.assertIn("Screen awakened through org.freedesktop.ScreenSaver", served_out)
        # Without it, only warnings and errors: no labels, no chatter.
        bare_out = bare_app.output()
        self.assertNotIn("Waking screen, alarm in", bare_out)
        self.assertNotIn("Private words", bare_out)


if __name__ == "__main__":
    unittest.main()
