#!/usr/bin/python3
"""The whole wake chain on a machine that really sleeps: a Debian guest under QEMU
(machine `pc` with S3 on, its RTC on the host's clock) with the project's .deb
installed, the Wake Helper installed through the program's own panel button, an
alarm about three minutes ahead, `systemctl suspend`; then, from outside: the
helper's unit ran before the sleep, QMP saw SUSPEND and "suspended", the RTC held
the alarm minus 60 s, QMP's WAKEUP came within 2 s of it and the alarm rang, and
how late. A last round skips the daily alarm's next occurrence and reads the RTC
set for the one after.

Prints one summary line. Exit status 0 when every check holds, 1 when one fails,
77 (skipped) when QEMU cannot run here at all.

  tests/vm/vm_wake.py [--rounds N] [--deb PATH] [--json FILE]
  tests/vm/vm_wake.py --without-helper    # must fail: the guest sleeps past the alarm
  tests/vm/vm_wake.py --past-schedule     # must fail: the RTC alarm is cleared
  tests/vm/vm_wake.py --skip-at-once      # skip pressed while the stop's apply still runs
  tests/vm/vm_wake.py --far-skip          # what follows the skip lies over a day ahead
"""

import argparse
import datetime
import io
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("SUNHOLLOW_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import guest_image  # noqa: E402

SKIP = 77
WAKEUP_WITHIN_S = 2.0
PREFIX = "SUNHOLLOW-VM "


def log(text):
    print(f"vm: {text}", flush=True)


def clock(epoch):
    return datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%H:%M:%S")


class Lines(threading.Thread):
    """Reads a unix socket line by line into the shared queue, stamped with the
    host's wall clock on arrival."""

    def __init__(self, name, sock, events):
        super().__init__(daemon=True)
        self.name, self.sock, self.events = name, sock, events
        self.all = []

    def run(self):
        buffer = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            buffer += chunk
            while b"\n" in buffer:
                raw, buffer = buffer.split(b"\n", 1)
                text = raw.decode(errors="replace").rstrip("\r")
                self.all.append(text)
                self.events.put((self.name, time.time(), text))
        self.events.put((self.name + "-closed", time.time(), None))


class Qmp:
    """QMP over its unix socket: commands answered in order, events queued."""

    def __init__(self, sock, events):
        self.sock, self.events = sock, events
        self.replies = queue.Queue()
        self.file = sock.makefile("rb")
        greeting = json.loads(self.file.readline())
        if "QMP" not in greeting:
            raise RuntimeError(f"not a QMP greeting: {greeting}")
        threading.Thread(target=self._read, daemon=True).start()
        self.command("qmp_capabilities")

    def _read(self):
        for raw in self.file:
            message = json.loads(raw)
            if "event" in message:
                stamp = message.get("timestamp", {})
                at = stamp.get("seconds", 0) + stamp.get("microseconds", 0) / 1e6
                self.events.put(("qmp", at, message))
            else:
                self.replies.put(message)
        self.events.put(("qmp-closed", time.time(), None))

    def command(self, name, timeout=30, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        reply = self.replies.get(timeout=timeout)
        if "error" in reply:
            raise RuntimeError(f"QMP {name}: {reply['error']}")
        return reply.get("return")


def connect(path, until):
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > until:
                raise
            time.sleep(0.05)


def qemu_cannot_run():
    """Why QEMU cannot run here at all, or None."""
    binary = shutil.which("qemu-system-x86_64")
    if not binary:
        return "qemu-system-x86_64 is not installed"
    try:
        probe = subprocess.run(
            [binary, "-machine", "pc", "-accel", "tcg", "-nodefaults", "-display", "none",
             "-no-user-config", "-S", "-qmp", "stdio"],
            input=b'{"execute": "qmp_capabilities"}\n{"execute": "quit"}\n',
            capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "qemu-system-x86_64 did not answer within 60 s"
    if probe.returncode != 0:
        return "qemu-system-x86_64 fails: " + probe.stderr.decode(errors="replace").strip()[:200]
    return None


def build_deb(out):
    build = os.environ.get("SUNHOLLOW_BUILD_DIR")
    argv = [os.path.join(SOURCE, "packaging", "build-deb")]
    if build:
        argv += ["--build-dir", build]
    done = subprocess.run(argv + [out], capture_output=True, text=True, timeout=1200)
    if done.returncode != 0:
        raise RuntimeError("packaging/build-deb failed: " + done.stderr[-2000:])
    return done.stdout.strip().splitlines()[-1]


def payload(path, config):
    """The agent's files as a plain tar, attached to the guest as a second disk."""
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as tar:
        tar.add(os.path.join(HERE, "guest_agent.py"), "guest_agent.py")
        tar.add(os.path.join(SOURCE, "tests", "e2e", "harness.py"), "harness.py")
        data = json.dumps(config).encode()
        info = tarfile.TarInfo("config.json")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))


def _end_with_parent():
    """In QEMU's child before exec: a SIGKILL when this test's process dies, so
    that not even a killed test leaves a guest running."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)


class Guest:
    def __init__(self, image, work, config):
        self.work = work
        self.events = queue.Queue()
        sockets = {n: os.path.join(work, n + ".sock") for n in ("qmp", "console", "agent")}
        tar = os.path.join(work, "payload.tar")
        payload(tar, config)
        cpus = max(2, min(4, len(os.sched_getaffinity(0))))
        argv = [
            "qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-cpu", "max",
            "-smp", str(cpus), "-m", "2048",
            # S3 on: without it the guest falls back to s2idle and never wakes.
            "-global", "PIIX4_PM.disable_s3=0",
            "-rtc", "base=utc,clock=host",
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-kernel", os.path.join(image, "vmlinuz"),
            "-initrd", os.path.join(image, "initrd.img"),
            "-append", "root=/dev/vda rw console=ttyS0,115200 panic=-1 systemd.show_status=0",
            # The image as a throwaway snapshot: the cache stays as built.
            "-drive", f"file={os.path.join(image, 'root.qcow2')},format=qcow2,if=virtio,snapshot=on",
            "-drive", f"file={tar},format=raw,if=virtio,readonly=on",
            "-chardev", f"socket,id=console,path={sockets['console']},server=on,wait=off",
            "-serial", "chardev:console",
            "-chardev", f"socket,id=agent,path={sockets['agent']},server=on,wait=off",
            "-serial", "chardev:agent",
            "-qmp", f"unix:{sockets['qmp']},server=on,wait=off",
            "-S",
        ]
        self.qemu_log = open(os.path.join(work, "qemu.log"), "wb")
        self.proc = subprocess.Popen(argv, stdout=self.qemu_log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, preexec_fn=_end_with_parent)
        self.readers = {}
        try:
            until = time.monotonic() + 30
            self.qmp = Qmp(connect(sockets["qmp"], until), self.events)
            for name in ("console", "agent"):
                self.readers[name] = Lines(name, connect(sockets[name], until), self.events)
                self.readers[name].start()
            self.qmp.command("cont")
        except Exception:
            self.end()
            raise

    def status(self):
        return self.qmp.command("query-status").get("status")

    def end(self):
        """Ends QEMU by its PID: politely over QMP, then by signal."""
        if self.proc.poll() is None:
            try:
                self.qmp.command("quit", timeout=5)
            except Exception:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.qemu_log.close()

    def console_lines(self):
        return self.readers["console"].all if "console" in self.readers else []


class Run:
    """Follows the guest from outside and judges what it sees."""

    def __init__(self, guest, args):
        self.guest, self.args = guest, args
        self.failures, self.rounds, self.skip = [], [], None
        self.agent_lines = []
        self.pending = []  # events already read, not yet waited for
        self.boot_seconds = None
        self.offsets = []
        self.since = 0.0  # the guest's clock is set anew at each resume
        self.mem_sleep = None
        self.started = time.monotonic()

    def fail(self, text):
        self.failures.append(text)
        log("FAIL " + text)

    def next_event(self, until_wall):
        """The next event before the host's wall clock reaches `until_wall`, or None."""
        if self.pending:
            return self.pending.pop(0)
        left = until_wall - time.time()
        if left <= 0:
            return None
        try:
            source, at, item = self.guest.events.get(timeout=min(left, 5))
        except queue.Empty:
            return ("tick", time.time(), None)
        if source == "agent":
            if not item.startswith(PREFIX):
                return ("tick", at, None)
            message = json.loads(item[len(PREFIX):])
            self.agent_lines.append(message)
            if message["kind"] == "page":
                if self.args.verbose:
                    log(f"page: {message['text']}")
            elif message["kind"] not in ("helper-log",):
                log(f"guest {message['kind']}: " + ", ".join(
                    f"{k}={str(v).splitlines()[0] if str(v) else v}"
                    for k, v in message.items()
                    if k not in ("kind", "t", "schedule", "text", "config"))[:300])
            # The guest's clock against the host's: the smallest gap between a
            # line's guest time and its arrival (the serial line adds little).
            self.offsets.append((at, at - message["t"]))
            if message["kind"] in ("error", "note", "app-log") and message.get("text"):
                log(message["text"])
            return ("agent", at, message)
        if source == "qmp":
            return ("qmp", at, item)
        if source == "console" and self.args.verbose:
            log("console: " + item)
        return (source, at, item)

    def wait_agent(self, kinds, until_wall, what):
        while True:
            event = self.next_event(until_wall)
            if event is None:
                self.fail(f"no {what} from the guest in time")
                return None
            source, at, item = event
            if source == "agent" and item["kind"] in kinds:
                return at, item
            if source == "agent" and item["kind"] in ("error", "done"):
                last = (item.get("text") or "").strip().splitlines()[-1:]
                self.fail(f"the guest agent stopped before {what}"
                          + (f": {last[0]}" if last else ""))
                return None
            if source in ("qmp-closed", "console-closed", "agent-closed"):
                self.fail(f"QEMU went away before {what}")
                return None

    def wait_qmp(self, name, until_wall):
        while True:
            event = self.next_event(until_wall)
            if event is None:
                return None
            source, at, item = event
            if source == "qmp" and item["event"] == name:
                return at
            if source == "qmp" and item["event"] in ("SHUTDOWN", "RESET"):
                self.fail(f"the guest did {item['event']} while waiting for {name}")
                return None
            if source == "agent" and item["kind"] == "error":
                self.fail("the guest agent failed: " + item.get("text", "").strip()[-300:])
                return None

    def wait_console(self, text, until_wall):
        """Waits for a console line holding `text`; what else comes meanwhile is
        kept for the waits that follow."""
        kept = []
        try:
            while not any(text in line for line in self.guest.console_lines()):
                event = self.next_event(until_wall)
                if event is None:
                    return False
                if event[0] in ("agent", "qmp") or event[0].endswith("-closed"):
                    kept.append(event)
            return True
        finally:
            self.pending[:0] = kept

    def sleep_order(self, k):
        """Whether the helper's unit ran after the suspend began and before systemd
        entered the sleep state, read from the journal on the serial console."""
        lines = self.guest.console_lines()
        marker = next((i for i, line in enumerate(lines)
                       if f"suspending for round {k}" in line), None)
        if marker is None:
            return None, "no suspend marker on the console"
        sleep = next((i for i in range(marker, len(lines))
                      if "Entering sleep state" in lines[i]), None)
        if sleep is None:
            return None, "no \"Entering sleep state\" on the console"
        unit = [i for i in range(marker, sleep)
                if "sunhollow-wake.service" in lines[i]
                and ("Finished" in lines[i] or "Deactivated successfully" in lines[i])]
        return bool(unit), None

    def ring_round(self, k):
        armed = self.wait_agent(("armed",), time.time() + 400, f"round {k}'s armed report")
        if not armed:
            return False
        _, info = armed
        alarm, wake = info["alarm"], info["wakealarm"]
        # Where the RTC stands against the host's clock: the guest's clock at the
        # RTC's second edge, and the guest's clock against the host's.
        rtc_minus_host = None
        edge = info.get("rtc_edge")
        behind = min((gap for at, gap in self.offsets if at >= self.since), default=None)
        if edge and behind is not None:
            rtc_minus_host = edge["rtc"] - edge["guest"] - behind
        self.mem_sleep = info.get("mem_sleep")
        result = {"round": k, "alarm": alarm, "alarm_text": info["alarm_text"],
                  "wakealarm": wake}
        self.rounds.append(result)
        if "[deep]" not in (self.mem_sleep or ""):
            self.fail(f"/sys/power/mem_sleep is \"{self.mem_sleep}\", not [deep]")
        if wake is None:
            self.fail(f"the RTC holds no wake alarm for round {k} "
                      f"(helper: {info.get('helper_line')})")
        elif abs(wake - (alarm - 60)) > 1:
            # rtcwake maps the system's time onto the RTC's; both count whole
            # seconds at their own phase, so the two may differ by one.
            self.fail(f"the RTC wakes at {clock(wake)}, not the alarm {clock(alarm)} minus 60 s")
        else:
            result["wakealarm_off"] = wake - (alarm - 60)
        suspending = self.wait_agent(("suspending", "late", "suspend-failed"),
                                     time.time() + 120, f"round {k}'s suspend")
        if not suspending:
            return False
        asked_at, info = suspending
        if info["kind"] != "suspending":
            self.fail(f"round {k}: {info['kind']}: {info.get('text') or info.get('output')}")
            return False
        suspended_at = self.wait_qmp("SUSPEND", time.time() + 60)
        if suspended_at is None:
            self.fail(f"round {k}: no QMP SUSPEND within 60 s of systemctl suspend")
            return False
        result["suspend_after"] = suspended_at - asked_at
        status = self.guest.status()
        result["status"] = status
        if status != "suspended":
            self.fail(f"round {k}: query-status says \"{status}\", not \"suspended\"")
        # Bounded: a guest that stays asleep a minute past its alarm is ended.
        bound = alarm + 60
        woke_at = self.wait_qmp("WAKEUP", bound)
        if woke_at is None:
            still = self.guest.status()
            self.fail(f"round {k}: no WAKEUP; the guest was still \"{still}\" "
                      f"{time.time() - alarm:.0f} s past the alarm at {clock(alarm)}; ended it")
            return False
        self.since = woke_at
        # Measured against the alarm minus 60 s by the guest's clock, the one the
        # schedule and rtcwake go by: it lags the host's by a second or two
        # (Linux sets it from the RTC's whole seconds), and rtcwake maps it onto
        # the RTC's seconds anew at each run, the one before the sleep included,
        # which moves the alarm by one second now and then.
        result["rtc_minus_host"] = rtc_minus_host
        result["guest_behind_before"] = behind
        result["wakeup_after_host"] = woke_at - (alarm - 60)
        result["wakeup_after"] = result["wakeup_after_host"] - (behind or 0)
        if abs(result["wakeup_after"]) > WAKEUP_WITHIN_S:
            self.fail(f"round {k}: WAKEUP at {clock(woke_at)}, {result['wakeup_after']:+.2f} s "
                      f"from the alarm minus 60 s by the guest's clock")
        rang = self.wait_agent(("ring",), alarm + 150, f"round {k}'s ring")
        if not rang:
            return False
        seen_at, info = rang
        if not info.get("line"):
            self.fail(f"round {k}: the alarm did not ring by {clock(alarm + 120)}")
            return False
        result["ring_line"] = info["line"]
        echoed = f"page at {info['page_at']}: {info['line']}"
        on_console = self.wait_console(echoed, time.time() + 30)
        if not on_console:
            self.fail(f"round {k}: the ring line is not on the serial console")
        result["late_page"] = info["page_at"] / 1000 - alarm
        # The guest's clock after the resume is the RTC's, to the second; what
        # the ring was late by the host's clock needs the guest's offset.
        behind = min((gap for at, gap in self.offsets if at >= woke_at), default=None)
        if behind is not None:
            result["guest_behind"] = behind
            result["late_host"] = info["page_at"] / 1000 + behind - alarm
        result["line_seen_after"] = seen_at - alarm
        if not 0 <= result["late_page"] < 60:
            self.fail(f"round {k}: rang outside its minute ({result['late_page']:+.2f} s)")
        order, problem = self.sleep_order(k)
        result["unit_before_sleep"] = order
        if order is None:
            self.fail(f"round {k}: {problem}")
        elif not order:
            self.fail(f"round {k}: the helper's unit did not finish before \"Entering sleep state\"")
        return True

    def skip_round(self):
        skipped = self.wait_agent(("skip",), time.time() + 200, "the skip round's report")
        if not skipped:
            return
        _, info = skipped
        self.skip = {"skipped": info["skipped_text"], "next": info["next_text"],
                     "wakealarm": info["wakealarm"]}
        if info["wakealarm"] is None or abs(info["wakealarm"] - (info["next"] - 60)) > 1:
            self.fail(f"after skipping {info['skipped_text']} the RTC holds "
                      f"{info['wakealarm']}, not {info['next_text']} minus 60 s "
                      f"(helper log: {' / '.join(info.get('helper_tail') or [])})")

    def follow(self):
        boot = self.wait_agent(("boot",), time.time() + 300, "the agent's start")
        if not boot:
            return
        self.boot_seconds = time.monotonic() - self.started
        for k in range(1, self.args.rounds + 1):
            if not self.ring_round(k):
                return
        if self.args.skip_round:
            self.skip_round()
        self.wait_agent(("done",), time.time() + 60, "the agent's end")

    def summary(self, image_note):
        parts = []
        for r in self.rounds:
            bits = [f"round {r['round']} (alarm {r['alarm_text'][11:16]})"]
            if "unit_before_sleep" in r:
                bits.append("helper unit before \"Entering sleep state\": "
                            + ("yes" if r["unit_before_sleep"] else "no"))
            if "suspend_after" in r:
                bits.append(f"SUSPEND {r['suspend_after']:.2f} s after systemctl suspend, "
                            f"status {r.get('status')}")
            bits.append(f"mem_sleep {self.mem_sleep}")
            if r.get("wakealarm") is not None:
                bits.append(f"wakealarm {clock(r['wakealarm'])} = alarm - 60 s "
                            f"{r['wakealarm'] - (r['alarm'] - 60):+d} s")
            else:
                bits.append("wakealarm empty")
            if "wakeup_after" in r:
                bits.append(f"WAKEUP {r['wakeup_after']:+.2f} s from alarm - 60 s by the "
                            f"guest's clock ({r['wakeup_after_host']:+.2f} s by the host's)")
            if "late_page" in r:
                bits.append(f"rang {r['late_page']:.2f} s after its minute by the guest's "
                            f"clock" + (f", {r['late_host']:.2f} s by the host's (guest "
                                        f"{r['guest_behind']:+.2f} s behind)"
                                        if "late_host" in r else ""))
            parts.append(", ".join(bits))
        if self.skip:
            parts.append(f"skip: {self.skip['skipped']} skipped, RTC set for "
                         f"{self.skip['next']} - 60 s")
        verdict = "PASS" if not self.failures else f"FAIL ({len(self.failures)}): " + "; ".join(
            self.failures)
        took = time.monotonic() - self.started
        return (f"vm-wake summary: {' | '.join(parts) or 'no round'} | {image_note}, "
                f"boot to agent {self.boot_seconds or 0:.0f} s, {took:.0f} s in the guest | "
                f"{verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--deb", help="the package to install (default: packaging/build-deb)")
    parser.add_argument("--json", help="write the measured figures to this file")
    parser.add_argument("--verbose", action="store_true", help="echo the console and page lines")
    parser.add_argument("--keep", help="keep QEMU's sockets, logs and the console here")
    parser.add_argument("--skip-at-once", action="store_true",
                        help="press skip right after the stop, while the stop's apply run "
                             "may still be going on")
    parser.add_argument("--far-skip", action="store_true",
                        help="let the daily alarm's next day be what follows the skip "
                             "(more than a day ahead)")
    negative = parser.add_mutually_exclusive_group()
    negative.add_argument("--without-helper", action="store_true",
                          help="leave the Wake Helper out (the guest must sleep past the alarm)")
    negative.add_argument("--past-schedule", action="store_true",
                          help="send a wake time gone by (the RTC alarm must be cleared)")
    args = parser.parse_args()
    args.skip_round = not (args.without_helper or args.past_schedule)
    mode = ("without-helper" if args.without_helper else
            "past-schedule" if args.past_schedule else "normal")
    if mode != "normal":
        args.rounds = 1

    # A timeout's SIGTERM ends the run through the same clean-up as a failure.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("vm: ended by SIGTERM"))
    started = time.monotonic()
    reason = qemu_cannot_run()
    if reason:
        log(f"skipped: QEMU cannot run here ({reason})")
        return SKIP
    work = args.keep or tempfile.mkdtemp(prefix="sunhollow-vm-")
    os.makedirs(work, exist_ok=True)
    guest = None
    try:
        deb = args.deb or build_deb(os.path.join(work, "deb"))
        try:
            image, built, seconds = guest_image.ensure_image(deb, log)
        except RuntimeError as e:
            if guest_image.can_build():
                log(f"skipped: the guest image cannot be built here ({e})")
                return SKIP
            raise
        image_note = (f"{built} built in {seconds:.0f} s" if built != "nothing"
                      else "image from the cache")
        log(f"{image_note}: {image}")
        config = {"mode": mode, "rounds": args.rounds, "lead": 180, "spacing": 180,
                  "skip_round": args.skip_round, "skip_at_once": args.skip_at_once, "far_skip": args.far_skip}
        guest = Guest(image, work, config)
        run = Run(guest, args)
        try:
            run.follow()
        finally:
            guest.end()
            guest_console = guest.console_lines()
        line = run.summary(image_note)
        total = time.monotonic() - started
        print(line + f" | {total:.0f} s in all", flush=True)
        if run.failures:
            log("the console's last lines:")
            for text in guest_console[-40:]:
                print("  " + text)
        if args.keep:
            with open(os.path.join(work, "console.log"), "w") as f:
                f.write("\n".join(guest_console) + "\n")
            with open(os.path.join(work, "agent.log"), "w") as f:
                f.write("\n".join(json.dumps(m) for m in run.agent_lines) + "\n")
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"mode": mode, "rounds": run.rounds, "skip": run.skip,
                           "failures": run.failures, "image_built": built,
                           "image_seconds": seconds, "seconds": total}, f, indent=2)
        return 1 if run.failures else 0
    finally:
        if guest is not None and guest.proc.poll() is None:
            guest.end()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
