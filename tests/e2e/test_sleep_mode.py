"""Sleep mode in the real program: with a window around the current time,
switching it on in the settings panel dims the clock case to the chosen
brightness, as the pictures taken before and after show; switched off, the
clock is bright again."""

import datetime
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

SWITCH = ".sleep-mode-section:not(.size-section) .toggle-switch .slider"
# Resolves once every CSS transition and finite animation on the page has ended.
SETTLED = """
  const done = arguments[arguments.length - 1];
  Promise.all(document.getAnimations()
      .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity)
      .map((a) => a.finished))
    .then(() => done(true), () => done(false));
"""
CASE_FILTER = "return getComputedStyle(document.querySelector('.alarm-clock')).filter"


def mean_brightness(env, path):
    """The mean grey level of a picture, 0 (black) to 1 (white), from ImageMagick."""
    out = subprocess.run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:mean]",
                          "info:"], env=env, capture_output=True, text=True, check=True,
                         timeout=30).stdout
    return float(out.strip())


class SleepModeTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World(compositor=True)
        self.addCleanup(self.world.close)

    def settle(self, d):
        self.assertTrue(d.execute_async(SETTLED))

    def test_switching_sleep_mode_on_inside_its_window_dims_the_clock(self):
        now = datetime.datetime.now()
        record = {
            "enabled": False,
            "brightness": 20,
            "autoStartTime": ps.hhmm(now - datetime.timedelta(hours=1)),
            "autoEndTime": ps.hhmm(now + datetime.timedelta(hours=1)),
            "isActive": False,
        }
        app = self.world.start()
        d = self.world.drive(app)
        d.execute("localStorage.setItem('sleepModeSettings', arguments[0]);", json.dumps(record))
        self.assertEqual(ps.quit_app(self.world, app), 0)

        app = self.world.start()
        d = self.world.drive(app)
        self.assertEqual(d.execute("return document.getElementById('sleep-auto-start').value"),
                         record["autoStartTime"])
        self.assertEqual(d.execute(CASE_FILTER), "none")
        self.settle(d)
        bright = ps.screenshot_window(d, "sleep-mode-off.png")

        ps.click(d, "#settings-btn")
        ps.click(d, SWITCH)
        wait_for(lambda: d.execute("return document.body.classList.contains('sleep-mode-active')"),
                 timeout=5, what="the dimming")
        self.assertTrue(d.execute(
            "return document.getElementById('sleep-mode-options').classList.contains('visible')"))
        ps.click(d, "#settings-btn")
        self.settle(d)
        self.assertEqual(d.execute(CASE_FILTER), "brightness(0.2)")
        # The ringing notice holds a clock case too, never dimmed: its Snooze and
        # Stop stay plain to see.
        self.assertEqual(d.execute(
            "return getComputedStyle(document.querySelector("
            "'#alarm-notification .alarm-clock')).filter"), "none")
        dim = ps.screenshot_window(d, "sleep-mode-dimmed.png")

        bright_mean = mean_brightness(self.world.env, bright)
        dim_mean = mean_brightness(self.world.env, dim)
        self.assertLess(dim_mean, bright_mean * 0.5,
                        f"dimmed picture {dim_mean:.3f} against bright {bright_mean:.3f}")

        # Off again: full brightness, at once.
        ps.click(d, "#settings-btn")
        ps.click(d, SWITCH)
        wait_for(lambda: not d.execute(
            "return document.body.classList.contains('sleep-mode-active')"),
            timeout=5, what="the dimming to end")
        self.assertEqual(json.loads(d.execute(
            "return localStorage.getItem('sleepModeSettings')"))["enabled"], False)


if __name__ == "__main__":
    unittest.main()
