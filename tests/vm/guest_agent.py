"""Runs inside the guest, as root, started by systemd at boot from the payload disk.

As the test user it starts an X server, a session bus and the installed program
(hidden, automation on), attaches WebKitWebDriver, has the page install the Wake
Helper through its own panel button (real pkexec, polkit and systemd), lets the
page restore the planted alarms, and suspends the machine with `systemctl
suspend`. Everything it sees is written as one JSON object per line to the second
serial port, where the test outside reads it; the outside does the judging.

Waits that may span a suspend follow the wall clock: monotonic time stands still
while the machine sleeps.
"""

import datetime
import json
import os
import pwd
import subprocess
import sys
import termios
import time
import traceback
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402  (the e2e suite's WebDriver client and process helpers)

CHANNEL = "/dev/ttyS1"
SHARED = "/var/lib/sunhollow"
HELPER_LOG = os.path.join(SHARED, "helper.log")
SCHEDULE = os.path.join(SHARED, "schedule.json")
WAKEALARM = "/sys/class/rtc/rtc0/wakealarm"
USER = "tester"
DAY_CODES = ["so", "mo", "di", "mi", "do", "fr", "sa"]

# Every line the page logs, with the page's own clock, kept until drained.
CONSOLE_HOOK = """
if (!window.__vmLog) {
  window.__vmLog = [];
  for (const level of ['log', 'warn', 'error']) {
    const original = console[level];
    console[level] = function (...parts) {
      const text = parts.map((p) => {
        if (typeof p === 'string') return p;
        try { return JSON.stringify(p); } catch (e) { return String(p); }
      }).join(' ');
      window.__vmLog.push({ at: Date.now(), level, text });
      return original.apply(this, parts);
    };
  }
}
return true;"""


class Channel:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        # Raw, so that the bytes arrive as written (no CR added to each LF).
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def say(self, kind, **data):
        data = {"kind": kind, "t": time.time(), **data}
        line = ("SUNHOLLOW-VM " + json.dumps(data, sort_keys=True) + "\n").encode()
        while line:
            line = line[os.write(self.fd, line):]


def wall_wait(predicate, until, interval=0.1):
    """Polls until `predicate` gives a truthy value or the wall clock passes `until`."""
    while True:
        value = predicate()
        if value or time.time() > until:
            return value
        time.sleep(interval)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return None


def wakealarm():
    text = (read(WAKEALARM) or "").strip()
    return int(text) if text.isdigit() else None


def rtc_edge(bound=2.5):
    """The guest's clock at the moment the RTC turns to its next second: the RTC
    counts whole seconds at a phase of its own."""
    path = "/sys/class/rtc/rtc0/since_epoch"
    first = read(path)
    until = time.time() + bound
    while time.time() < until:
        text = read(path)
        at = time.time()
        if text != first and (text or "").strip().isdigit():
            return {"rtc": int(text), "guest": at}
        time.sleep(0.002)
    return None


def local_text(epoch):
    return datetime.datetime.fromtimestamp(epoch).strftime("%Y-%m-%dT%H:%M:%S")


def helper_lines():
    return (read(HELPER_LOG) or "").splitlines()


class UserProcesses(harness.Processes):
    """Starts everything as the test user; ends it by PID like the e2e harness."""

    def __init__(self, user):
        super().__init__()
        self.user = user

    def spawn(self, argv, **kwargs):
        kwargs.setdefault("user", self.user.pw_uid)
        kwargs.setdefault("group", self.user.pw_gid)
        kwargs.setdefault("extra_groups", [])
        kwargs.setdefault("cwd", self.user.pw_dir)
        return super().spawn(argv, **kwargs)


def plan_alarms(config, now):
    """The rounds' one-time alarms, the first about `lead` seconds ahead on a
    minute, then every `spacing` seconds; and one daily alarm well after them
    whose next occurrence the last round skips."""
    if config["spacing"] % 60:
        raise ValueError("alarms are set to the minute: the spacing must be whole minutes")
    first = (int(now + config["lead"]) // 60 + 1) * 60
    rounds = [first + k * config["spacing"] for k in range(config["rounds"])]
    stamp = datetime.datetime.fromtimestamp(now).isoformat()
    alarms = []
    for k, at in enumerate(rounds, 1):
        moment = datetime.datetime.fromtimestamp(at)
        alarms.append({
            "id": f"vm-round-{k}", "time": moment.strftime("%H:%M"), "label": f"Round {k}",
            "enabled": True, "repeatType": "once",
            "days": [DAY_CODES[(moment.weekday() + 1) % 7]],
            "sound": "gentle-rise", "volume": {"start": 0.1, "end": 0.5, "duration": 30},
            "snooze": {"enabled": True, "duration": 5}, "createdAt": stamp, "updatedAt": stamp})
    skip_first = rounds[-1] + 30 * 60
    if not config.get("far_skip"):
        # What rings after the skipped occurrence: half an hour later. The next
        # day's occurrence lies more than a day ahead, beyond what an RTC with
        # one-day alarms (the guest's) can hold.
        moment = datetime.datetime.fromtimestamp(skip_first + 30 * 60)
        alarms.append({
            "id": "vm-after", "time": moment.strftime("%H:%M"), "label": "After",
            "enabled": True, "repeatType": "once",
            "days": [DAY_CODES[(moment.weekday() + 1) % 7]],
            "sound": "gentle-rise", "volume": {"start": 0.1, "end": 0.5, "duration": 30},
            "snooze": {"enabled": True, "duration": 5}, "createdAt": stamp, "updatedAt": stamp})
    alarms.append({
        "id": "vm-skip", "time": datetime.datetime.fromtimestamp(skip_first).strftime("%H:%M"),
        "label": "Daily", "enabled": True, "repeatType": "recurring", "days": list(DAY_CODES),
        "sound": "gentle-rise", "volume": {"start": 0.1, "end": 0.5, "duration": 30},
        "snooze": {"enabled": True, "duration": 5}, "createdAt": stamp, "updatedAt": stamp})
    return rounds, skip_first, alarms


class Agent:
    def __init__(self, channel, config):
        self.channel = channel
        self.config = config
        self.user = pwd.getpwnam(USER)
        self.procs = UserProcesses(self.user)
        self.driver = None

    def say(self, kind, **data):
        self.channel.say(kind, **data)

    def drain_page_log(self):
        """Forwards the page's new console lines; answers them."""
        try:
            entries = self.driver.execute("return window.__vmLog ? window.__vmLog.splice(0) : [];")
        except Exception as e:  # the page may be busy right after a resume
            self.say("note", text=f"page log not read: {e}")
            return []
        for entry in entries or []:
            self.say("page", at=entry["at"], level=entry["level"], text=entry["text"])
        return entries or []

    def wait_helper_line(self, needle, after, until):
        """Waits for a helper log line containing `needle` among the lines past `after`."""
        def found():
            self.drain_page_log()
            return next((line for line in helper_lines()[after:] if needle in line), None)
        return wall_wait(found, until, interval=0.2)

    def start_desktop(self):
        uid, gid = self.user.pw_uid, self.user.pw_gid
        runtime = f"/run/user/{uid}"
        os.makedirs(runtime, exist_ok=True)
        os.chown(runtime, uid, gid)
        os.chmod(runtime, 0o700)
        env = {"HOME": self.user.pw_dir, "USER": USER, "LOGNAME": USER,
               "PATH": "/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR": runtime,
               "LANG": "C.UTF-8"}
        display = harness.start_display(self.procs)
        env["DISPLAY"] = display
        env["DBUS_SESSION_BUS_ADDRESS"] = harness.start_bus(self.procs)
        port = harness.free_port()
        app_env = dict(env, SUNHOLLOW_AUTOMATION="1",
                       WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}")
        log = open("/run/vmtest/app.log", "wb")
        started = time.time()
        app = self.procs.spawn(["/usr/bin/sunhollow", "--hidden"], env=app_env, stdout=log,
                               stderr=subprocess.STDOUT)
        wall_wait(lambda: harness.port_open(port) or app.poll() is not None, started + 180)
        if app.poll() is not None:
            raise RuntimeError(f"the program ended at start with status {app.returncode}: "
                               + (read("/run/vmtest/app.log") or "")[-2000:])
        self.driver = harness.WebDriver(self.procs, env)
        self.driver.attach(port)
        wall_wait(lambda: self.driver.execute(
            "return document.readyState === 'complete' && !!window.SunhollowHost"),
            time.time() + 120, interval=0.2)
        self.driver.execute(CONSOLE_HOOK)
        self.say("started", seconds=round(time.time() - started, 2), display=display)
        self.env = env

    def plant(self, alarms):
        folder = os.path.join(self.user.pw_dir, ".local", "share", "sunhollow")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "alarms-backup.json")
        with open(path, "w") as f:
            json.dump(alarms, f)
        for p in (os.path.join(self.user.pw_dir, ".local"),
                  os.path.join(self.user.pw_dir, ".local", "share"), folder, path):
            os.chown(p, self.user.pw_uid, self.user.pw_gid)

    def install_helper(self, until):
        """Presses the panel's helper button: the page calls install_wake_helper and
        then sends the schedule."""
        self.driver.execute("document.getElementById('install-helper-btn').click(); return true;")
        def result():
            for entry in self.drain_page_log():
                if entry["text"].startswith(("Install result:", "Wake helper toggle error:")):
                    return entry
            return None
        entry = wall_wait(result, until, interval=0.2)
        self.say("helper", result=entry["text"] if entry else None,
                 installed=os.path.isfile("/etc/systemd/system/sunhollow-wake.path"))
        return entry is not None and entry["text"].startswith("Install result:")

    def arm(self, k, alarm_at, log_before):
        """Waits for the RTC to be programmed for round k and reports what it holds."""
        mode = self.config["mode"]
        line = None
        if mode == "normal":
            line = self.wait_helper_line(f"(alarm {local_text(alarm_at)})", log_before,
                                         min(time.time() + 120, alarm_at - 90))
        elif mode == "past-schedule":
            # First the page's own schedule, then the host's own command, as the
            # page calls it, with a time gone by.
            self.wait_helper_line(f"(alarm {local_text(alarm_at)})", log_before,
                                  time.time() + 120)
            log_before = len(helper_lines())
            past = local_text((int(time.time()) // 60 - 60) * 60)
            answer = self.driver.invoke("update_wake_schedule",
                                        {"nextWake": past, "alarmTime": past[11:16],
                                         "label": "Past"})
            self.say("past-schedule", nextWake=past, answer=answer)
            if self.wait_helper_line(f"Wake time is in the past: {past}", log_before,
                                     time.time() + 60):
                line = self.wait_helper_line("RTC wake alarm cleared", log_before,
                                             time.time() + 30)
        self.drain_page_log()
        self.say("armed", round=k, alarm=alarm_at, alarm_text=local_text(alarm_at),
                 wakealarm=wakealarm(), helper_line=line, schedule=read(SCHEDULE),
                 rtc_edge=rtc_edge(),
                 mem_sleep=(read("/sys/power/mem_sleep") or "").strip())

    def suspend(self, k, alarm_at):
        if time.time() > alarm_at - 60 - 20:
            self.say("late", round=k, text="too late to suspend before the wake time")
            return False
        subprocess.run(["logger", "-t", "sunhollow-vm", f"suspending for round {k}"])
        stats = (read("/sys/power/suspend_stats/success") or "").strip()
        self.say("suspending", round=k, suspend_success=stats)
        done = subprocess.run(["systemctl", "suspend"], user=self.user.pw_uid,
                              group=self.user.pw_gid, extra_groups=[], capture_output=True,
                              text=True, env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        if done.returncode != 0:
            self.say("suspend-failed", round=k, output=done.stdout + done.stderr)
            return False
        return True

    def wait_ring(self, k, alarm_at):
        def ring():
            for entry in self.drain_page_log():
                if entry["text"].startswith("Triggering alarm:"):
                    return entry
            return None
        entry = wall_wait(ring, alarm_at + 120, interval=0.05)
        if entry:
            # The page's own line on the serial console too, through the journal.
            subprocess.run(["logger", "-t", "sunhollow-vm",
                            f"page at {entry['at']}: {entry['text']}"])
        self.say("ring", round=k, alarm=alarm_at, page_at=entry["at"] if entry else None,
                 line=entry["text"] if entry else None,
                 suspend_success=(read("/sys/power/suspend_stats/success") or "").strip())
        return entry is not None

    def dismiss(self):
        self.driver.execute("document.getElementById('dismiss-btn').click(); return true;")
        wall_wait(lambda: self.driver.execute("return currentRing === null;"),
                  time.time() + 30, interval=0.2)

    def skip_round(self, skip_first, log_before):
        # The stop's own schedule first: a change made while the apply service
        # still runs is not seen by the path unit (see --skip-at-once outside).
        if not self.config.get("skip_at_once"):
            self.wait_helper_line(f"(alarm {local_text(skip_first)})", log_before,
                                  time.time() + 120)
        before = len(helper_lines())
        self.driver.execute("""
            const info = document.querySelector('.alarm-item[data-id="vm-skip"]');
            info.querySelector('.btn-skip-next').click(); return true;""")
        following = skip_first + (24 * 3600 if self.config.get("far_skip") else 30 * 60)
        line = self.wait_helper_line(f"(alarm {local_text(following)})", before,
                                     time.time() + 120)
        self.drain_page_log()
        self.say("skip", skipped=skip_first, skipped_text=local_text(skip_first),
                 next=following, next_text=local_text(following), helper_line=line,
                 helper_tail=helper_lines()[-3:],
                 wakealarm=wakealarm(), schedule=read(SCHEDULE))

    def run(self):
        config = self.config
        self.say("boot", uptime=(read("/proc/uptime") or "").split()[0],
                 mem_sleep=(read("/sys/power/mem_sleep") or "").strip(),
                 kernel=os.uname().release, config=config)
        rounds, skip_first, alarms = plan_alarms(config, time.time())
        self.plant(alarms)
        self.say("plan", rounds=rounds, rounds_text=[local_text(a) for a in rounds],
                 skip=skip_first)
        self.start_desktop()
        restored = wall_wait(lambda: self.driver.execute(
            "return AlarmManager.getAlarms().length;") == len(alarms), time.time() + 60, 0.2)
        self.say("restored", ok=bool(restored))
        log_before = len(helper_lines())
        if config["mode"] != "without-helper":
            if not self.install_helper(time.time() + 120):
                return
        for k, alarm_at in enumerate(rounds, 1):
            self.arm(k, alarm_at, log_before)
            if not self.suspend(k, alarm_at):
                return
            if not self.wait_ring(k, alarm_at):
                return
            log_before = len(helper_lines())
            self.dismiss()
            self.say("helper-log", lines=helper_lines()[-12:])
        if config["skip_round"]:
            self.skip_round(skip_first, log_before)

    def close(self):
        if self.driver:
            self.driver.detach()
        self.procs.close()


def main():
    channel = Channel(CHANNEL)
    with open(os.path.join(HERE, "config.json")) as f:
        config = json.load(f)
    agent = Agent(channel, config)
    try:
        agent.run()
    except Exception:
        channel.say("error", text=traceback.format_exc()[-3000:])
    finally:
        try:
            channel.say("app-log", text=(read("/run/vmtest/app.log") or "")[-3000:])
            agent.close()
        finally:
            channel.say("done")


if __name__ == "__main__":
    main()
