"""The alarm sound, really played: the program plays into a private sound
server's null sink, the test records the sink's monitor and measures what came
out: "classic-alarm" alternates 660 and 880 Hz every 150 ms, rises with fade-in
on, holds its level with fade-in off, and ends with Stop."""

import os
import statistics
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
import sound_support as ss  # noqa: E402
from harness import wait_for  # noqa: E402

RING_SECONDS = 4.0


# Louder than this counts as sound in a recording of the sink.
SILENCE_LEVEL = 0.005


def gaps_of(notes):
    return [b["t"] - a["t"] for a, b in zip(notes, notes[1:])]


def grid_offsets(notes, interval):
    """How far each note starts from the best grid of `interval` through them all."""
    steps = [round(n["t"] / interval) for n in notes]
    phase = statistics.median(n["t"] - k * interval for n, k in zip(notes, steps))
    return [n["t"] - (phase + k * interval) for n, k in zip(notes, steps)]


class SoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.world = harness.World()
        try:
            cls.pulse = ss.PulseServer(cls.world)
            cls.app = cls.world.start(extra_env=cls.pulse.client_env())
            cls.driver = cls.world.drive(cls.app)
        except Exception:
            cls.world.close()
            raise
        cls.measured = {}

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def ring_and_record(self, fade):
        """Rings a once alarm for the current minute, records RING_SECONDS of it
        from its first note on, stops it and answers the samples from that note
        on, with the moment of the stop."""
        d = self.driver
        recorder = self.pulse.record(self.world)
        self.addCleanup(harness.stop, recorder.proc)
        now = ps.wait_for_roomy_minute(margin_s=10)
        d.execute("AlarmManager.addAlarm(arguments[0])",
                  {"time": ps.hhmm(now), "days": [ps.day_code(now)], "repeatType": "once",
                   "sound": "classic-alarm", "volume": {"end": 0.7}, "fadeEnabled": fade})
        wait_for(lambda: ps.notice_shown(d), timeout=5, what="the alarm to ring")
        self.assertTrue(ps.window_visible(d))
        # The notice animates while the sound plays: the load the rhythm must withstand.
        self.assertTrue(d.execute("return document.getAnimations().some((a) => "
                                  "a.playState === 'running')"))

        start = wait_for(lambda: ss.first_sound(recorder.snapshot(), SILENCE_LEVEL) is not None,
                         timeout=10, interval=0.2, what="the first note in the recording")
        start = ss.first_sound(recorder.snapshot(), SILENCE_LEVEL)
        wait_for(lambda: recorder.seconds() * ss.RATE >= start + RING_SECONDS * ss.RATE,
                 timeout=RING_SECONDS + 10, interval=0.1, what="a few seconds of ringing")
        ps.click(d, "#dismiss-btn")
        stopped = recorder.seconds()
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="the notice to close")
        self.assertFalse(d.execute("return AudioPlayer.isPlaying()"))
        wait_for(lambda: recorder.seconds() >= stopped + 0.8, timeout=10,
                 what="recording past the stop")
        harness.stop(recorder.proc)
        samples = recorder.snapshot()
        return samples[start:], int(stopped * ss.RATE) - start

    def whole_notes(self, notes):
        """The notes without fragments: a dropout in the sound path (an underrun
        on a busy machine) splits a note in two, and the short piece is no note
        of its own. A few are allowed; many would be a fault."""
        fragments = [n for n in notes if n["sounds"] < 0.04]
        self.assertLessEqual(len(fragments), 2, f"fragments: {fragments}")
        return [n for n in notes if n["sounds"] >= 0.04]

    def recorded_ring(self, fade, name):
        """Rings and records once, or twice when the first recording misses the
        rhythm. The page writes its notes ahead on the audio clock; what it cannot
        help is the engine's sound output underrunning on a busy machine, which
        moves a run of notes by ~12 ms. One such recording is taken for the
        machine, a second one for a fault: the bounds are the same both times."""
        for attempt in (1, 2):
            samples, stop_at = self.ring_and_record(fade=fade)
            ringing = samples[:int(RING_SECONDS * ss.RATE)]
            windows = ss.rms_windows(samples, 0, count=int(RING_SECONDS / 0.5))
            try:
                notes = self.whole_notes(ss.notes(ringing, ss.note_onsets(ringing)))
                self.report(name, notes, windows)
                self.check_pattern(notes)
            except AssertionError as missed:
                if attempt == 2:
                    raise
                print(f"{name}: off the rhythm once ({missed}); ringing again",
                      file=sys.stderr)
                continue
            return samples, stop_at, notes, windows

    def check_pattern(self, notes):
        self.assertGreaterEqual(len(notes), 20, "about 25 notes in 4 s")
        for note in notes:
            self.assertTrue(abs(note["hz"] - note["tone"]) < 0.03 * note["tone"],
                            f"note at {note['t']:.3f} s: {note['hz']:.0f} Hz")
        tones = [n["tone"] for n in notes]
        self.assertEqual(tones[0], 660, "the first note is the first table entry")
        changes = sum(1 for a, b in zip(tones, tones[1:]) if a != b)
        self.assertGreaterEqual(changes, len(tones) - 2, f"alternating: {tones}")
        # The notes are written ahead on the audio clock, so the notice's
        # animations, drawn in software under Xvfb, cannot stretch the rhythm:
        # each note sits on one 150 ms grid (timer-started notes drifted off it
        # by 10 to 18 ms a note). On a busy machine the engine's sound output
        # still underruns now and then: it plays about 12 ms of silence (inside a
        # note, too: it then sounds 130 ms instead of 120) and skips as much later
        # to keep up, which moves the notes in between by that much and no further.
        gaps = gaps_of(notes)
        self.assertTrue(0.149 <= statistics.median(gaps) <= 0.151,
                        f"note intervals: {[round(g, 4) for g in gaps]}")
        off = grid_offsets(notes, 0.15)
        print("note offsets from the 150 ms grid (ms):",
              [round(o * 1000, 1) for o in off], file=sys.stderr)
        on_grid = sum(1 for o in off if abs(o) <= 0.005)
        self.assertGreaterEqual(on_grid, 0.5 * len(off), f"offsets: {off}")
        self.assertTrue(all(abs(o) <= 0.02 for o in off), f"offsets: {off}")

    def level_between(self, notes, t0, t1):
        return statistics.mean(n["peak"] for n in notes if t0 <= n["t"] < t1)

    def report(self, name, notes, windows):
        print(f"\n{name}: {len(notes)} notes; first 12 (s, Hz):",
              ", ".join(f"{n['t']:.3f}/{n['hz']:.0f}" for n in notes[:12]),
              f"\n{name}: median interval {statistics.median(gaps_of(notes)) * 1000:.0f} ms,"
              " note lengths", sorted(round(n["sounds"] * 1000) for n in notes), "ms;"
              f"\n{name}: note peaks", ", ".join(f"{n['peak']:.3f}" for n in notes), ";"
              " RMS per 0.5 s:", ", ".join(f"{w:.4f}" for w in windows),
              file=sys.stderr)

    def test_1_classic_alarm_with_fade_in_rises(self):
        samples, stop_at, notes, windows = self.recorded_ring(True, "fade on")
        # From 0.1 the gain rises by 0.002 every 100 ms of audio time: the notes
        # of 3.0 to 3.5 s play at about 0.165, those of the first half second at
        # about 0.105, whatever the page's timers do meanwhile.
        rise = self.level_between(notes, 3.0, 3.5) / self.level_between(notes, 0.0, 0.5)
        self.assertTrue(1.48 < rise < 1.66, f"level rise {rise:.3f}")
        levels = [self.level_between(notes, k / 2, k / 2 + 0.5) for k in range(7)]
        for earlier, later in zip(levels, levels[1:]):
            self.assertGreater(later, earlier, f"rising every half second: {levels}")
        self.assertLess(ss.rms_windows(samples, stop_at + int(0.4 * ss.RATE), 0.3, 1)[0],
                        0.02 * windows[0], "silent after Stop")
        SoundTest.measured["fade start"] = self.level_between(notes, 0.0, 0.5)

    def test_2_classic_alarm_without_fade_is_flat_at_its_volume(self):
        samples, stop_at, notes, windows = self.recorded_ring(False, "fade off")
        flat = self.level_between(notes, 3.0, 3.5) / self.level_between(notes, 0.0, 0.5)
        self.assertTrue(0.95 < flat < 1.05, f"level ratio {flat:.2f}")
        peaks = [n["peak"] for n in notes]
        middle = statistics.median(peaks)
        alike = sum(1 for p in peaks if abs(p - middle) <= 0.05 * middle)
        self.assertGreaterEqual(alike, len(peaks) - 2, f"every note alike: {peaks}")
        self.assertLess(ss.rms_windows(samples, stop_at + int(0.4 * ss.RATE), 0.3, 1)[0],
                        0.02 * windows[0], "silent after Stop")
        # The fade starts at 0.1 and this one plays at 0.7 throughout.
        if "fade start" in SoundTest.measured:
            ratio = self.level_between(notes, 0.0, 0.5) / SoundTest.measured["fade start"]
            print(f"fade off / fade on start level: {ratio:.2f}", file=sys.stderr)
            self.assertTrue(5.5 < ratio < 8.0, f"0.7 against 0.1: {ratio:.2f}")
        self.assertEqual(ps.stored_alarms(self.driver), [], "both once alarms are gone")

    def test_3_the_host_hears_the_sound_server(self):
        self.assertEqual(self.driver.invoke("has_sound_output"), ["ok", True])


def sound_device_present():
    """Whether the machine has a sound card of its own, which plays without a server."""
    try:
        return any(name.startswith("pcm") and name.endswith("p") for name in os.listdir("/dev/snd"))
    except OSError:
        return False


class NoSoundServerTest(unittest.TestCase):
    """No sound server at all: the alarm still rings in sight, and says it is silent."""

    def setUp(self):
        self.world = harness.World(compositor=True)
        self.addCleanup(self.world.close)

    def test_the_notice_shows_and_says_no_sound_could_be_played(self):
        # A server address where nothing listens, so no client starts one either.
        dead = {"PULSE_SERVER": "unix:" + os.path.join(self.world.sandbox.root, "no-pulse")}
        app = self.world.start(["--hidden"], extra_env=dead)
        d = self.world.drive(app)
        self.assertFalse(ps.window_visible(d))
        now = ps.wait_for_roomy_minute(margin_s=10)
        d.execute("AlarmManager.addAlarm(arguments[0])",
                  {"time": ps.hhmm(now), "days": [ps.day_code(now)], "label": "Silent",
                   "repeatType": "once", "sound": "classic-alarm"})
        wait_for(lambda: ps.notice_shown(d), timeout=5, what="the alarm to ring")
        wait_for(lambda: ps.window_visible(d), timeout=10, what="the window to come forward")
        wait_for(lambda: ps.map_state(self.world.env) == "IsViewable", timeout=10,
                 what="the window to be mapped")
        self.assertEqual(ps.text_of(d, "alarm-display-label"), "Silent")
        if sound_device_present():
            self.skipTest("this machine has a sound card, which plays without a server")
        wait_for(lambda: d.execute("return !document.getElementById('alarm-display-no-sound')"
                                   ".classList.contains('hidden')"),
                 timeout=10, what="the notice to say there is no sound")
        self.assertEqual(ps.text_of(d, "alarm-display-no-sound"), "No sound could be played")
        ps.screenshot_window(d, "ringing-without-sound.png")
        ps.activate(d, "#dismiss-btn")
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="the notice to close")
        wait_for(lambda: not ps.window_visible(d), timeout=10, what="the window to hide again")


if __name__ == "__main__":
    unittest.main()
