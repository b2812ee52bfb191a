"""The clock face in the real program: the current time and weekday in 24- and
12-hour form, the window's transparency under a compositor, and the page's
language: German on a German desktop, and a choice made in the language select
kept across a restart."""

import datetime
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

FACE = """
    const text = (id) => document.getElementById(id).textContent;
    const cls = (el, c) => el.classList.contains(c);
    const active = Array.from(document.querySelectorAll('.weekday-item'))
        .filter((el) => cls(el, 'active'))
        .map((el) => [el.getAttribute('data-day'), el.textContent.trim()]);
    return {
      digits: text('hour1') + text('hour2') + text('min1') + text('min2'),
      active: active,
      ampmVisible: cls(document.querySelector('.ampm-indicator'), 'visible'),
      am: cls(document.getElementById('am-indicator'), 'active'),
      pm: cls(document.getElementById('pm-indicator'), 'active'),
      label: text('format-label'),
    };"""


def expected_face(moment, use24):
    """(digits, weekday code, PM lit) as the face should show `moment`; in
    24-hour form neither AM nor PM is lit."""
    hour = moment.hour if use24 else (moment.hour % 12 or 12)
    return (f"{hour:02d}{moment.minute:02d}", ps.day_code(moment),
            False if use24 else moment.hour >= 12)


class ClockFaceTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World(compositor=True)
        self.addCleanup(self.world.close)

    def read_face(self, d):
        """The face and the local times it may show: the face is drawn once a
        second, so it may still show the time of up to a second before it was
        read, and a minute may turn over while reading."""
        before = datetime.datetime.now()
        face = d.execute(FACE)
        after = datetime.datetime.now()
        return face, (before - datetime.timedelta(seconds=1.5), before, after)

    def assert_face_shows_now(self, d, use24):
        face, moments = self.read_face(d)
        self.assertEqual(len(face["active"]), 1, "exactly one weekday is lit")
        shown = (face["digits"], face["active"][0][0], face["pm"])
        self.assertIn(shown, [expected_face(m, use24) for m in moments], face)
        self.assertEqual(face["ampmVisible"], not use24)
        self.assertEqual(face["label"], "24H" if use24 else "12H")
        if use24:
            self.assertFalse(face["am"] or face["pm"])
        else:
            self.assertNotEqual(face["am"], face["pm"], "one of AM and PM is lit")
        return face

    def test_face_shows_the_time_in_both_formats_and_keeps_the_choice(self):
        app = self.world.start()
        d = self.world.drive(app)
        wait_for(lambda: d.execute(FACE)["digits"] != "0000" or
                 datetime.datetime.now().strftime("%H%M") == "0000",
                 what="the first tick to draw the face")
        face = self.assert_face_shows_now(d, use24=True)
        english = {"so": "SUN", "mo": "MON", "di": "TUE", "mi": "WED", "do": "THU",
                   "fr": "FRI", "sa": "SAT"}
        self.assertEqual(face["active"][0][1], english[face["active"][0][0]])
        self.assertEqual(ps.text_of(d, "next-alarm-text"), "No alarm set")

        ps.screenshot_window(d, "face-24h-window.png")
        screen = ps.screenshot_screen(self.world.env, "face-24h-screen.png")
        rect = d.rect()
        # The window's corner lies outside the rounded clock case: through it the
        # compositor shows the screen behind, as it looks beside the window (an
        # opaque window would show black there). The case's middle is opaque.
        background = ps.pixel(self.world.env, screen, 5, 5)
        self.assertNotEqual(background, (0, 0, 0))
        self.assertEqual(ps.pixel(self.world.env, screen, rect["x"] + 1, rect["y"] + 1),
                         background, "a transparent corner")
        self.assertNotEqual(ps.pixel(self.world.env, screen, rect["x"] + rect["width"] // 2,
                                     rect["y"] + 150), background, "an opaque clock face")

        # A real click on the format button switches at once.
        ps.click(d, "#time-format-btn")
        self.assert_face_shows_now(d, use24=False)
        ps.screenshot_window(d, "face-12h-window.png")

        # The choice is stored and the next start draws in 12-hour form.
        self.assertEqual(ps.quit_app(self.world, app), 0)
        app = self.world.start()
        d = self.world.drive(app)
        wait_for(lambda: d.execute(FACE)["label"] == "12H", what="the stored format")
        self.assert_face_shows_now(d, use24=False)
        ps.click(d, "#time-format-btn")
        self.assert_face_shows_now(d, use24=True)
        self.assertEqual(d.execute(f"return localStorage.getItem('{ps.TIME_FORMAT_KEY}')"),
                         "true")


class LanguageTest(unittest.TestCase):
    """The engine's preferred languages follow the LC_CTYPE locale of the
    process (LANG or LC_ALL), and only a compiled locale counts; LANGUAGE and
    LC_MESSAGES are not read."""

    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        self.addCleanup(ps.remove_german_locale)

    def page_texts(self, d):
        return d.execute("""
            const text = (id) => document.getElementById(id).textContent.trim();
            const lit = document.querySelector('.weekday-item.active');
            return {
              languages: navigator.languages, language: I18n.getLanguage(),
              lang: document.documentElement.lang,
              select: document.getElementById('language-select').value,
              next: text('next-alarm-text'), stop: text('dismiss-btn'),
              day: lit ? lit.getAttribute('data-day') : null,
              dayText: lit ? lit.textContent.trim() : null,
              title: document.querySelector('.title').textContent.trim(),
            };""")

    def test_german_desktop_starts_german_and_a_chosen_language_stays(self):
        german = {"so": "SO", "mo": "MO", "di": "DI", "mi": "MI", "do": "DO", "fr": "FR",
                  "sa": "SA"}
        app = self.world.start(extra_env=ps.german_env())
        d = self.world.drive(app)
        texts = self.page_texts(d)
        self.assertTrue(texts["languages"] and texts["languages"][0].lower().startswith("de"),
                        texts["languages"])
        self.assertEqual((texts["language"], texts["lang"], texts["select"]), ("de", "de", "de"))
        self.assertEqual(texts["next"], "Kein Wecker gestellt")
        self.assertEqual(texts["stop"], "Beenden")
        self.assertEqual(texts["dayText"], german[texts["day"]])
        self.assertEqual(texts["title"], "Sunhollow", "the name is not translated")
        self.assertIsNone(d.execute(f"return localStorage.getItem('{ps.LANGUAGE_KEY}')"),
                          "detection alone stores nothing")
        ps.screenshot_window(d, "face-german-window.png")

        # The user picks English in the settings panel's select.
        ps.open_panel(d)
        ps.click(d, "#language-select option[value='en']")
        wait_for(lambda: self.page_texts(d)["language"] == "en", timeout=5,
                 what="the page to switch to English")
        texts = self.page_texts(d)
        self.assertEqual((texts["lang"], texts["next"], texts["stop"]),
                         ("en", "No alarm set", "Stop"))
        ps.screenshot_window(d, "language-settings-window.png")

        # Same home, same German desktop: the choice wins over the system.
        self.assertEqual(ps.quit_app(self.world, app), 0)
        app = self.world.start(extra_env=ps.german_env())
        d = self.world.drive(app)
        texts = self.page_texts(d)
        self.assertTrue(texts["languages"][0].lower().startswith("de"))
        self.assertEqual((texts["language"], texts["select"], texts["next"]),
                         ("en", "en", "No alarm set"))

        # And back to German, which also stays.
        d.execute("const s = document.getElementById('language-select'); s.value = 'de';"
                  "s.dispatchEvent(new Event('change'));")
        self.assertEqual(ps.quit_app(self.world, app), 0)
        app = self.world.start()
        d = self.world.drive(app)
        texts = self.page_texts(d)
        self.assertEqual((texts["language"], texts["next"]), ("de", "Kein Wecker gestellt"),
                         "a stored German choice holds on an English desktop too")


if __name__ == "__main__":
    unittest.main()
