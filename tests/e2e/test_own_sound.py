"""An alarm's own sound, really played: an Ogg Vorbis file made here is chosen
in the editor (the chooser's answer named by the test, the copy the real one),
copied into the data folder by its content, rings looped on a private sound
server's null sink with its own pitch, and a removed copy rings the fallback
with the notice saying so; "stop ringing after 5 minutes" on a page clock moved
ahead ends the ring as missed and hides the window again."""

import hashlib
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
import sound_support as ss  # noqa: E402
from harness import wait_for  # noqa: E402

# No synthesised sound plays this pitch; the fallback's notes are 262 to 523 Hz.
OWN_HZ = 740
FALLBACK_HZ = (262, 330, 392, 523)
FILE_SECONDS = 1.0


# Louder than this counts as sound in a recording of the sink.
SILENCE_LEVEL = 0.003


class OwnSoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.world = harness.World()
        try:
            cls.pulse = ss.PulseServer(cls.world)
            folder = os.path.join(cls.world.sandbox.root, "music")
            os.makedirs(folder)
            cls.source = os.path.join(folder, "Lerche am Morgen.ogg")
            subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-C", "5", cls.source,
                            "synth", str(FILE_SECONDS), "sine", str(OWN_HZ), "gain", "-3"],
                           check=True, capture_output=True, timeout=60)
            with open(cls.source, "rb") as f:
                cls.copy_name = hashlib.sha256(f.read()).hexdigest() + ".ogg"
            cls.sounds = os.path.join(cls.world.sandbox.data, "sunhollow", "sounds")
            env = dict(cls.pulse.client_env(), SUNHOLLOW_TEST_SOUND_FILE=cls.source)
            cls.app = cls.world.start(extra_env=env)
            cls.driver = cls.world.drive(cls.app)
        except Exception:
            cls.world.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def choose_in_editor(self):
        """Adds an alarm with the own sound through the editor; answers its id."""
        d = self.driver
        if not d.execute("return document.querySelector('.settings-panel').classList.contains('visible')"):
            ps.open_panel(d)
        ps.click(d, "#add-alarm-btn")
        d.execute("const s = document.getElementById('alarm-sound'); s.value = 'own-sound';"
                  "s.dispatchEvent(new Event('change', { bubbles: true }));")
        wait_for(lambda: ps.text_of(d, "own-sound-name") == "Own sound: Lerche am Morgen.ogg",
                 timeout=20, what="the chosen file's name in the editor")
        ps.click(d, "#save-alarm")
        alarms = ps.stored_alarms(d)
        self.assertEqual(len(alarms), 1)
        return alarms[0]

    def ring_now(self, alarm_id, **fields):
        now = ps.wait_for_roomy_minute(margin_s=12)
        fields.update({"time": ps.hhmm(now), "days": [ps.day_code(now)], "repeatType": "once"})
        self.driver.execute("AlarmManager.updateAlarm(arguments[0], arguments[1])", alarm_id, fields)
        wait_for(lambda: ps.notice_shown(self.driver), timeout=8, what="the alarm to ring")

    def record_ring(self):
        """Starts recording the sink, until the test ends."""
        recorder = self.pulse.record(self.world)
        self.addCleanup(harness.stop, recorder.proc)
        return recorder

    def samples_after_start(self, recorder, seconds):
        wait_for(lambda: ss.first_sound(recorder.snapshot(), SILENCE_LEVEL) is not None,
                 timeout=15, interval=0.2, what="sound in the recording")
        start = ss.first_sound(recorder.snapshot(), SILENCE_LEVEL)
        wait_for(lambda: recorder.seconds() * ss.RATE >= start + seconds * ss.RATE,
                 timeout=seconds + 15, interval=0.1, what="seconds of ringing")
        return recorder.snapshot()[start:start + int(seconds * ss.RATE)]

    def dismiss(self):
        ps.click(self.driver, "#dismiss-btn")
        wait_for(lambda: not ps.notice_shown(self.driver), timeout=5, what="the notice to close")

    def test_1_own_file_is_copied_by_content_and_rings_looped_with_its_pitch(self):
        d = self.driver
        alarm = self.choose_in_editor()
        self.assertEqual(alarm["sound"], "own-sound")
        self.assertEqual(alarm["soundFile"], self.copy_name)
        self.assertEqual(alarm["soundName"], "Lerche am Morgen.ogg")
        copy = os.path.join(self.sounds, self.copy_name)
        with open(copy, "rb") as a, open(self.source, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # The page reads it through its own scheme; another name there is no file.
        statuses = d.execute_async(
            "const done = arguments[arguments.length - 1];"
            "Promise.all([fetch('/sounds/' + arguments[0]).then((r) => r.status),"
            " fetch('/sounds/index.html').then((r) => r.status)]).then(done, (e) => done(String(e)));",
            self.copy_name)
        self.assertEqual(statuses, [200, 404])

        recorder = self.record_ring()
        self.ring_now(alarm["id"], volume={"end": 0.7}, fadeEnabled=True)
        samples = self.samples_after_start(recorder, 2.6)
        self.assertTrue(d.execute("return document.getElementById("
                                  "'alarm-display-own-sound-failed').classList.contains('hidden')"))
        self.dismiss()
        body = samples[int(0.1 * ss.RATE):int(0.9 * ss.RATE)]
        hz = ss.zero_crossing_frequency(body)
        print(f"\nown sound: {hz:.1f} Hz by zero crossings", file=sys.stderr)
        self.assertLess(abs(hz - OWN_HZ), 0.02 * OWN_HZ, f"{hz:.1f} Hz")
        own = ss.goertzel_power(body, OWN_HZ)
        for other in FALLBACK_HZ:
            self.assertGreater(own, 50 * ss.goertzel_power(body, other), f"{other} Hz")
        # Looped: the second pass of the one-second file sounds too, and louder,
        # as the volume rises from 0.1 over 30 s.
        windows = ss.rms_windows(samples, 0, window_s=0.4)
        print("own sound RMS per 0.4 s:", ", ".join(f"{w:.4f}" for w in windows), file=sys.stderr)
        self.assertGreater(min(windows), 0.3 * windows[0], f"sounds throughout: {windows}")
        second_pass = samples[int(1.4 * ss.RATE):int(2.2 * ss.RATE)]
        self.assertLess(abs(ss.zero_crossing_frequency(second_pass) - OWN_HZ), 0.02 * OWN_HZ)
        self.assertGreater(windows[-1], windows[0], f"rising: {windows}")

    def test_2_a_removed_copy_rings_the_fallback_and_the_notice_says_so(self):
        d = self.driver
        self.driver.execute("AlarmManager.clearAllAlarms()")
        alarm = self.choose_in_editor()
        os.remove(os.path.join(self.sounds, alarm["soundFile"]))
        recorder = self.record_ring()
        self.ring_now(alarm["id"], volume={"end": 0.7}, fadeEnabled=False)
        wait_for(lambda: d.execute("return !document.getElementById("
                                   "'alarm-display-own-sound-failed').classList.contains('hidden')"),
                 timeout=10, what="the notice to say the own sound failed")
        self.assertEqual(ps.text_of(d, "alarm-display-own-sound-failed"),
                         "Its own sound could not be played – ringing with Gentle Rise")
        samples = self.samples_after_start(recorder, 2.0)
        self.dismiss()
        onsets = ss.note_onsets(samples)
        self.assertGreaterEqual(len(onsets), 3, "gentle-rise's notes, one every 500 ms")
        heard = []
        for onset in onsets[:4]:
            note = samples[onset + ss.RATE // 50:onset + int(0.3 * ss.RATE)]
            heard.append(ss.zero_crossing_frequency(note))
        print("\nfallback notes (Hz):", [round(h) for h in heard], file=sys.stderr)
        for h in heard:
            self.assertTrue(any(abs(h - f) < 0.03 * f for f in FALLBACK_HZ), f"{heard}")
        # The first note is the table's first: the fallback starts from its beginning.
        self.assertLess(abs(heard[0] - FALLBACK_HZ[0]), 0.03 * FALLBACK_HZ[0], heard)

    def test_3_stop_after_five_minutes_ends_the_ring_as_missed(self):
        d = self.driver
        d.execute("AlarmManager.clearAllAlarms()")
        # Hidden first: the ring that finds it so brings it forward and hides it again.
        self.assertEqual(d.invoke("hide_window"), ["ok", None])
        wait_for(lambda: not ps.window_visible(d), timeout=5, what="the window hidden")
        now = ps.wait_for_roomy_minute(margin_s=12)
        d.execute("AlarmManager.addAlarm(arguments[0])",
                  {"time": ps.hhmm(now), "days": [ps.day_code(now)], "repeatType": "once",
                   "label": "Tasche", "sound": "harp", "stopAfter": 5})
        wait_for(lambda: ps.notice_shown(d), timeout=8, what="the alarm to ring")
        wait_for(lambda: ps.window_visible(d), timeout=5, what="the window brought forward")
        self.assertTrue(d.execute("return AudioPlayer.isPlaying()"))
        # The page's clock jumps past the limit, as after a suspend.
        d.execute("const real = Date.now.bind(Date); window.__realNow = real;"
                  "Date.now = () => real() + 5 * 60000 + 2000;")
        self.addCleanup(lambda: d.execute("if (window.__realNow) Date.now = window.__realNow;"))
        wait_for(lambda: not d.execute("return AudioPlayer.isPlaying()"), timeout=5,
                 what="the ring to stop by itself")
        self.assertFalse(d.execute("return !document.getElementById('alarm-notification')"
                                   ".classList.contains('hidden')"))
        wait_for(lambda: not ps.window_visible(d), timeout=5, what="the window hidden again")
        lines = d.execute("return [...document.querySelectorAll('#missed-alarm-list li')]"
                          ".map((li) => li.textContent)")
        self.assertEqual(lines, [f"Missed alarm: {ps.hhmm(now)} Tasche, today"])
        # The one-time alarm stays until the notice is acknowledged.
        self.assertEqual([a["label"] for a in ps.stored_alarms(d)], ["Tasche"])
        d.execute("document.getElementById('missed-alarm-ack').click()")
        self.assertEqual(ps.stored_alarms(d), [])


if __name__ == "__main__":
    unittest.main()
