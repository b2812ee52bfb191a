"""A private PulseAudio server with a null sink whose monitor the test records,
and the few measurements the sound tests make on the recording: note onsets,
the frequency of each note and the level over time."""

import array
import math
import os
import subprocess
import threading

from harness import wait_for

RATE = 48000


class PulseServer:
    """A sound server of our own: one null sink "rec", the default for every
    client that PULSE_SERVER points here. It runs as root too (CI does), loads
    no configuration and never exits on idle."""

    def __init__(self, world):
        root = os.path.join(world.sandbox.root, "pulse")
        os.makedirs(os.path.join(root, "home"), mode=0o700)
        os.makedirs(os.path.join(root, "runtime"), mode=0o700)
        self.socket = os.path.join(root, "native")
        self.address = "unix:" + self.socket
        self.env = dict(world.env, HOME=os.path.join(root, "home"),
                        XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
                        PULSE_RUNTIME_PATH=os.path.join(root, "runtime"),
                        PULSE_SERVER=self.address)
        self.proc = world.procs.spawn(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--disable-shm=yes", "-n", "--log-target=stderr",
             f"--load=module-native-protocol-unix socket={self.socket} auth-anonymous=1",
             "--load=module-null-sink sink_name=rec rate=48000"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(self._answers, timeout=20, interval=0.1, what="the sound server")
        self.pactl("set-default-sink", "rec")

    def _answers(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"pulseaudio exited with status {self.proc.returncode}")
        return subprocess.run(["pactl", "info"], env=self.env, capture_output=True,
                              timeout=10).returncode == 0

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, check=True, capture_output=True,
                              text=True, timeout=10).stdout

    def client_env(self):
        """What the program needs to play here."""
        return {"PULSE_SERVER": self.address, "PULSE_SINK": "rec"}

    def record(self, world):
        return Recorder(world, self)


class Recorder:
    """Records the null sink's monitor, mono 16 bit, while the test runs."""

    def __init__(self, world, server):
        self.samples = array.array("h")
        self.lock = threading.Lock()
        self.proc = world.procs.spawn(
            ["parec", "-d", "rec.monitor", "--format=s16le", f"--rate={RATE}", "--channels=1",
             "--latency-msec=20", "--raw"],
            env=server.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # The monitor delivers silence from the start: data means recording.
        wait_for(lambda: self.seconds() > 0.05, timeout=10, what="the recorder to start")

    def _read(self):
        pending = b""
        while True:
            chunk = self.proc.stdout.read1(8192)
            if not chunk:
                return
            pending += chunk
            whole = len(pending) // 2 * 2
            block = array.array("h")
            block.frombytes(pending[:whole])
            pending = pending[whole:]
            with self.lock:
                self.samples.extend(block)

    def seconds(self):
        with self.lock:
            return len(self.samples) / RATE

    def snapshot(self):
        with self.lock:
            return [s / 32768.0 for s in self.samples]


# --- measurements ------------------------------------------------------------


def first_sound(samples, level):
    """The index of the first sample louder than `level`, or None."""
    for i, x in enumerate(samples):
        if abs(x) > level:
            return i
    return None


def frame_rms(samples, frame):
    return [math.sqrt(sum(x * x for x in samples[i:i + frame]) / frame)
            for i in range(0, len(samples) - frame + 1, frame)]


def note_onsets(samples, threshold_ratio=0.05):
    """Sample indices where a note begins: the 2 ms level rises above a small
    share of the loudest level after at least 10 ms below it (the notes are
    separated by a silent gap)."""
    frame = RATE // 500
    levels = frame_rms(samples, frame)
    if not levels:
        return []
    threshold = max(levels) * threshold_ratio
    onsets, quiet = [], 5
    for i, level in enumerate(levels):
        if level > threshold:
            if quiet >= 5:
                onsets.append(i * frame)
            quiet = 0
        else:
            quiet += 1
    return onsets


def zero_crossing_frequency(samples):
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / RATE)


def goertzel_power(samples, frequency):
    k = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def notes(samples, onsets, length_s=0.08):
    """One record per note: its start (seconds from the first note) and how long
    it sounds, both taken where its level crosses 1 % of its peak; the frequency
    by zero crossings; which of 660 and 880 Hz holds more energy; and the note's
    level: its peak, where the envelope reaches 0.8 times the master gain however
    late the note was started (a late start shortens the note but not its peak),
    and the RMS of its first 60 ms."""
    length = int(length_s * RATE)
    level_part = int(0.06 * RATE)
    out = []
    for onset, following in zip(onsets, onsets[1:] + [len(samples)]):
        # Skip the 20 ms attack: the frequency is clearest at full strength.
        body = samples[onset + RATE // 50:onset + length]
        if len(body) < length - RATE // 50 or following == len(samples):
            break  # cut off by the end of what was analysed
        # The detected onset lies a little into the attack: look back for the start.
        segment_start = max(0, onset - RATE // 100)
        # A note lasts 120 ms at most; later samples belong to the next attack.
        segment = samples[segment_start:min(following, onset + int(0.14 * RATE))]
        peak = max(abs(x) for x in segment)
        loud = [i for i, x in enumerate(segment) if abs(x) > 0.01 * peak]
        start = segment_start + loud[0]
        head = samples[start:start + level_part]
        out.append({
            "start": start,
            "sounds": (loud[-1] - loud[0]) / RATE,
            "hz": zero_crossing_frequency(body),
            "tone": 660 if goertzel_power(body, 660) > goertzel_power(body, 880) else 880,
            "peak": peak,
            "rms": math.sqrt(sum(x * x for x in head) / len(head)),
        })
    for note in out:
        note["t"] = (note["start"] - out[0]["start"]) / RATE
    return out


def rms_windows(samples, start, window_s=0.5, count=None):
    """RMS of consecutive windows from `start` on."""
    size = int(window_s * RATE)
    out = []
    i = start
    while i + size <= len(samples) and (count is None or len(out) < count):
        part = samples[i:i + size]
        out.append(math.sqrt(sum(x * x for x in part) / size))
        i += size
    return out
