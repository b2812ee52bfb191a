"""The loudness guarantee in the real program against a real sound server: with
the output muted and turned down to 10 %, the face warns before the alarm; the
ring unmutes the sink and raises it to the alarm level, so the recording of the
sink's monitor holds the alarm's tones; Stop (and quitting) puts the sink back
exactly. With the setting off the warning says the alarm will be silent and the
ring leaves the output alone."""

import datetime
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
import sound_support as ss  # noqa: E402
from harness import wait_for  # noqa: E402

QUIET = "10%"


def sink_state(pulse):
    """(muted, [raw volume per channel]) of the null sink, as the server says."""
    muted = "yes" in pulse.pactl("get-sink-mute", "rec")
    first = pulse.pactl("get-sink-volume", "rec").splitlines()[0]
    return muted, [int(v) for v in re.findall(r":\s*(\d+)\s*/", first)]


def percent(raw):
    return round(raw * 100 / 65536)


# Louder than this counts as sound in a recording of the sink.
SILENCE_LEVEL = 0.003


class AlarmLevelTest(unittest.TestCase):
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

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def setUp(self):
        if self.app.proc.poll() is not None:
            self.restart()
        # A ring a failed test left behind would hold up the next one.
        if ps.notice_shown(self.driver):
            ps.click(self.driver, "#dismiss-btn")
        self.pulse.pactl("set-sink-mute", "rec", "1")
        self.pulse.pactl("set-sink-volume", "rec", QUIET)
        self.before = sink_state(self.pulse)
        self.assertTrue(self.before[0])
        self.assertEqual([percent(v) for v in self.before[1]], [10, 10])

    @classmethod
    def restart(cls):
        cls.app = cls.world.start(extra_env=cls.pulse.client_env())
        cls.driver = cls.world.drive(cls.app)

    def warning(self):
        return self.driver.execute(
            "const w = document.getElementById('sound-warning');"
            "return w.classList.contains('hidden') ? '' : w.textContent;")

    def set_ring_when_muted(self, on):
        d = self.driver
        if d.execute("return document.getElementById('ring-when-muted-toggle').checked") != on:
            ps.open_panel(d)
            ps.click(d, "#alarm-level-section .toggle-switch")
            wait_for(lambda: d.execute(
                "return document.getElementById('ring-when-muted-toggle').checked") == on,
                timeout=5, what="the switch to turn")
            ps.click(d, "#settings-btn")

    def add_alarm_for_coming_minute(self):
        """A once alarm at the start of the coming minute; answers its HH:MM."""
        due = self.due = ps.coming_minute()
        self.driver.execute(
            "AlarmManager.addAlarm(arguments[0])",
            {"time": ps.hhmm(due), "days": [ps.day_code(due)], "repeatType": "once",
             "sound": "classic-alarm", "volume": {"end": 0.7}, "fadeEnabled": False})
        return ps.hhmm(due)

    def test_1_a_muted_output_is_named_then_raised_for_the_ring_and_put_back_after_stop(self):
        d = self.driver
        self.set_ring_when_muted(True)
        time = self.add_alarm_for_coming_minute()
        wanted = f"Sound is muted — the {time} alarm will unmute it"
        wait_for(lambda: self.warning() == wanted, timeout=5, what="the warning")
        self.assertFalse(ps.notice_shown(d), "the warning comes before the ring")
        self.assertEqual(d.execute("return document.getElementById('sound-warning')"
                                   ".getAttribute('aria-live')"), "polite")

        recorder = self.pulse.record(self.world)
        self.addCleanup(harness.stop, recorder.proc)
        wait_for(lambda: ps.notice_shown(d), timeout=75, interval=0.2, what="the alarm to ring")
        rang_at = recorder.seconds()
        wait_for(lambda: not sink_state(self.pulse)[0], timeout=10, what="the sink unmuted")
        muted, volume = sink_state(self.pulse)
        self.assertGreaterEqual(min(percent(v) for v in volume), 50, volume)
        # The warning went with the muted output.
        wait_for(lambda: self.warning() == "", timeout=5, what="the warning to go")

        # The stream says what it is, and whose.
        inputs = self.pulse.pactl("list", "sink-inputs")
        print("\nthe alarm's stream:\n" + inputs, file=sys.stderr)
        self.assertIn('application.icon_name = "org.sunhollow.Sunhollow"', inputs)
        self.assertIn('application.name = "Sunhollow"', inputs)
        self.assertIn('media.role = "alarm"', inputs)

        # What the sink played, not only what the page sent: the alarm's tones.
        rang = int(rang_at * ss.RATE)
        wait_for(lambda: ss.first_sound(recorder.snapshot()[rang:], SILENCE_LEVEL) is not None,
                 timeout=10, interval=0.2, what="sound in the recording")
        start = rang + ss.first_sound(recorder.snapshot()[rang:], SILENCE_LEVEL)
        wait_for(lambda: recorder.seconds() * ss.RATE >= start + 1.5 * ss.RATE, timeout=15,
                 interval=0.1, what="a second and a half of ringing")
        ringing = recorder.snapshot()[start:start + int(1.5 * ss.RATE)]
        # The first note may be cut by where the ring's sound began to be heard.
        notes = [n for n in ss.notes(ringing, ss.note_onsets(ringing))[1:] if n["sounds"] >= 0.04]
        self.assertGreaterEqual(len(notes), 6, f"classic-alarm's notes: {notes}")
        for note in notes:
            self.assertLess(abs(note["hz"] - note["tone"]), 0.03 * note["tone"], note)
        self.assertEqual({n["tone"] for n in notes}, {660, 880})

        ps.click(d, "#dismiss-btn")
        wait_for(lambda: sink_state(self.pulse) == self.before, timeout=10,
                 what="the sink muted at 10 % again")
        wait_for(lambda: self.warning() == "", timeout=5, what="no alarm left to warn about")

    def test_2_with_the_setting_off_the_warning_says_silent_and_the_ring_leaves_the_output_alone(self):
        d = self.driver
        self.set_ring_when_muted(False)
        time = self.add_alarm_for_coming_minute()
        wanted = f"Sound is muted — the {time} alarm will be silent"
        wait_for(lambda: self.warning() == wanted, timeout=5, what="the warning")
        self.assertEqual(ps.text_of(d, "sound-warning-panel"), wanted)

        recorder = self.pulse.record(self.world)
        self.addCleanup(harness.stop, recorder.proc)
        wait_for(lambda: ps.notice_shown(d), timeout=75, interval=0.2, what="the alarm to ring")
        rang_at = recorder.seconds()
        # Two seconds into the ring the sink is as it was, and it played silence.
        wait_for(lambda: recorder.seconds() >= rang_at + 2, timeout=10, what="two seconds of ring")
        self.assertEqual(sink_state(self.pulse), self.before)
        samples = recorder.snapshot()[int(rang_at * ss.RATE):]
        self.assertLess(max(abs(x) for x in samples), 0.001, "a muted sink records silence")
        ps.click(d, "#dismiss-btn")
        wait_for(lambda: not ps.notice_shown(d), timeout=5, what="the notice to close")
        self.assertEqual(sink_state(self.pulse), self.before)

    def test_3_quitting_during_the_ring_puts_the_output_back(self):
        d = self.driver
        self.set_ring_when_muted(True)
        self.add_alarm_for_coming_minute()
        wait_for(lambda: ps.notice_shown(d), timeout=75, interval=0.2, what="the alarm to ring")
        wait_for(lambda: not sink_state(self.pulse)[0], timeout=10, what="the sink unmuted")
        self.assertEqual(ps.quit_app(self.world, self.app), 0)
        self.assertEqual(sink_state(self.pulse), self.before)
        state_file = os.path.join(self.world.sandbox.data, "sunhollow", "sound-output.json")
        self.assertFalse(os.path.exists(state_file), "nothing left to put back at the next start")

    def test_4_a_program_killed_during_the_ring_puts_the_output_back_at_its_next_start(self):
        d = self.driver
        self.set_ring_when_muted(True)
        self.add_alarm_for_coming_minute()
        wait_for(lambda: ps.notice_shown(d), timeout=75, interval=0.2, what="the alarm to ring")
        wait_for(lambda: not sink_state(self.pulse)[0], timeout=10, what="the sink unmuted")
        state_file = os.path.join(self.world.sandbox.data, "sunhollow", "sound-output.json")
        self.assertTrue(os.path.exists(state_file))
        self.world.driver.detach()
        harness.stop(self.app.proc, sig=signal.SIGKILL)
        self.assertFalse(sink_state(self.pulse)[0], "nobody put it back")

        # Started again after the alarm's minute, so nothing rings at the start and
        # only the file can put the sink back.
        after = self.due + datetime.timedelta(minutes=1, seconds=1)
        wait_for(lambda: datetime.datetime.now() >= after, timeout=65, interval=0.2,
                 what="the alarm's minute to end")
        self.restart()
        wait_for(lambda: sink_state(self.pulse) == self.before, timeout=15,
                 what="the sink muted at 10 % again")
        self.assertFalse(ps.notice_shown(self.driver))
        wait_for(lambda: not os.path.exists(state_file), timeout=5, what="the file to go")


if __name__ == "__main__":
    unittest.main()
