"""The look in the real program under a compositor, with no network (a dead
proxy in its environment takes every request for the web): the design
tokens of the main sheet, the theme and each colour variant as the engine
computes them; pictures of the face in all six variants, the settings panel,
the editor, the ringing notice, sleep dimming and the window at 50 % and 125 %,
compared with reference images; the digits drawn in the embedded Orbitron; no
old pixels left after a language switch.

References: see look_support.py (one command draws them again)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import look_support as look  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402

VARIANTS = ["nebel", "graphit", "holz", "silber", "petrol", "winter"]

def gradient(a, b):
    return f"linear-gradient(180deg, {a}, {b})"


MAIN_TOKENS = {
    "--clock-bg": "#0a1628",
    "--clock-bg-gradient": gradient("#0d1f3c", "#071222"),
    "--wood-light": "#c9a66b", "--wood-dark": "#8b6914", "--wood-grain": "#a67c3d",
    "--digit-color": "#4fc3f7", "--digit-glow": "#00bcd4", "--digit-dim": "#1a3a4a",
    "--text-light": "#e0e0e0", "--text-dim": "#607d8b",
    "--accent-blue": "#2196f3", "--accent-green": "#4caf50",
}

THEME_TOKENS = {
    "--clock-bg": "#1f2a1b",
    "--clock-bg-gradient": gradient("rgba(60, 60, 60, 0.97)", "rgba(35, 35, 35, 0.95)"),
    "--wood-light": "var(--nebel-fog-light)", "--wood-dark": "var(--nebel-mid)",
    "--wood-grain": "var(--nebel-fog)",
    "--digit-color": "#a6e48a", "--digit-glow": "var(--mint-glow)", "--digit-dim": "#2c3a28",
    "--text-light": "#dadada", "--text-dim": "#8f8f8f",
    "--accent-blue": "var(--mint-strong)", "--accent-green": "var(--mint)",
    "--nebel-dark": "#2f2f2f", "--nebel-base": "#404040", "--nebel-mid": "#5b5a5b",
    "--nebel-fog": "#818a82", "--nebel-fog-light": "#a8a8a5",
    "--nebel-border": "rgba(150, 150, 150, 0.55)",
    "--nebel-border-soft": "rgba(150, 150, 150, 0.25)",
    "--mint": "#6db442", "--mint-strong": "#5f9e3c", "--mint-hover": "#538a34",
    "--mint-glow": "#6fcf4c", "--nebel-red": "#f04a50", "--nebel-orange": "#f27835",
    "--title-bar-bg": gradient("rgba(74, 74, 74, 0.95)", "rgba(56, 56, 56, 0.95)"),
    "--title-color": "#ededed", "--panel-bg": "rgba(56, 56, 56, 0.97)",
    "--modal-bg": gradient("var(--nebel-base)", "var(--nebel-dark)"), "--pill-bg": "#4a4a4a",
    "--item-bg": "rgba(41, 41, 41, 0.7)", "--item-hover-bg": "rgba(64, 64, 64, 0.9)",
    "--select-bg": "rgba(41, 41, 41, 0.8)", "--control-color": "#b5b5b5",
}

# Per variant: the tokens it changes; every other token keeps the theme's value.
VARIANT_TOKENS = {
    "graphit": {
        "--clock-bg-gradient": gradient("rgba(30, 30, 32, 0.98)", "rgba(14, 14, 16, 0.97)"),
        "--wood-light": "#5a5c60", "--wood-dark": "#222326", "--wood-grain": "#3a3c40",
        "--nebel-border": "rgba(110, 110, 115, 0.5)",
        "--nebel-border-soft": "rgba(110, 110, 115, 0.22)",
        "--title-bar-bg": gradient("rgba(42, 42, 45, 0.97)", "rgba(26, 26, 28, 0.97)"),
        "--panel-bg": "rgba(28, 28, 30, 0.97)", "--modal-bg": gradient("#2a2a2d", "#18181a"),
        "--pill-bg": "#2c2c2f", "--item-bg": "rgba(14, 14, 16, 0.7)",
        "--item-hover-bg": "rgba(40, 40, 44, 0.9)", "--select-bg": "rgba(14, 14, 16, 0.8)",
    },
    "holz": {
        "--clock-bg-gradient": gradient("rgba(48, 40, 34, 0.98)", "rgba(28, 23, 19, 0.97)"),
        "--wood-light": "#b08356", "--wood-dark": "#5c3a1e", "--wood-grain": "#8a5d34",
        "--nebel-border": "rgba(160, 125, 90, 0.5)",
        "--nebel-border-soft": "rgba(160, 125, 90, 0.22)",
        "--title-bar-bg": gradient("rgba(70, 56, 45, 0.97)", "rgba(50, 40, 32, 0.97)"),
        "--title-color": "#f0e6da", "--panel-bg": "rgba(48, 40, 34, 0.97)",
        "--modal-bg": gradient("#45382e", "#2c241e"), "--pill-bg": "#4a3d32",
        "--item-bg": "rgba(30, 24, 20, 0.7)", "--item-hover-bg": "rgba(62, 50, 41, 0.9)",
        "--select-bg": "rgba(30, 24, 20, 0.8)", "--text-dim": "#a08f80",
        "--control-color": "#c9b8a6",
    },
    "silber": {
        "--clock-bg-gradient": gradient("rgba(72, 76, 80, 0.97)", "rgba(44, 47, 50, 0.96)"),
        "--wood-light": "#f0f1f2", "--wood-dark": "#a9adb1", "--wood-grain": "#d2d5d8",
        "--nebel-border": "rgba(200, 204, 208, 0.6)",
        "--nebel-border-soft": "rgba(200, 204, 208, 0.28)",
        "--title-bar-bg": gradient("rgba(150, 155, 160, 0.97)", "rgba(112, 117, 122, 0.97)"),
        "--title-color": "#ffffff", "--panel-bg": "rgba(64, 68, 72, 0.97)",
        "--modal-bg": gradient("#555a5f", "#3c4044"), "--pill-bg": "#565b60",
        "--item-bg": "rgba(40, 43, 46, 0.7)", "--item-hover-bg": "rgba(80, 85, 90, 0.9)",
        "--select-bg": "rgba(40, 43, 46, 0.8)", "--text-dim": "#a2a8ad",
        "--control-color": "#d0d4d8",
    },
    "petrol": {
        "--clock-bg-gradient": gradient("rgba(22, 52, 58, 0.98)", "rgba(10, 30, 35, 0.97)"),
        "--wood-light": "#8fa3a8", "--wood-dark": "#3b5257", "--wood-grain": "#63797e",
        "--nebel-border": "rgba(110, 160, 165, 0.5)",
        "--nebel-border-soft": "rgba(110, 160, 165, 0.22)",
        "--title-bar-bg": gradient("rgba(34, 70, 77, 0.97)", "rgba(22, 50, 56, 0.97)"),
        "--title-color": "#e2f2f3", "--panel-bg": "rgba(20, 46, 52, 0.97)",
        "--modal-bg": gradient("#1f474f", "#12303a"), "--pill-bg": "#234a52",
        "--item-bg": "rgba(8, 26, 30, 0.7)", "--item-hover-bg": "rgba(30, 64, 71, 0.9)",
        "--select-bg": "rgba(8, 26, 30, 0.8)", "--text-dim": "#85a5aa",
        "--control-color": "#b9d3d6",
    },
    "winter": {
        "--clock-bg-gradient": gradient("rgba(32, 61, 87, 0.97)", "rgba(16, 32, 49, 0.95)"),
        # The frame tones stay derived from the palette, which winter replaces.
        "--wood-light": "#d5edfc", "--wood-dark": "#5d8cab", "--wood-grain": "#8cb7d2",
        "--nebel-border": "rgba(157, 216, 255, 0.65)",
        "--nebel-border-soft": "rgba(130, 202, 255, 0.30)",
        "--title-bar-bg": gradient("#426f91", "#294d6b"), "--title-color": "#edf8ff",
        "--panel-bg": "rgba(24, 49, 73, 0.98)", "--modal-bg": gradient("#294d6b", "#183149"),
        "--pill-bg": "#294d6b", "--item-bg": "rgba(16, 32, 49, 0.75)",
        "--item-hover-bg": "rgba(41, 77, 107, 0.90)", "--select-bg": "rgba(16, 32, 49, 0.85)",
        "--text-dim": "#95b4c9", "--control-color": "#c1e6ff",
        "--nebel-mid": "#5d8cab", "--nebel-fog": "#8cb7d2", "--nebel-fog-light": "#d5edfc",
        "--mint": "#72bff3", "--mint-strong": "#397eb5", "--mint-hover": "#4b9bd5",
        "--mint-glow": "#45afff", "--digit-color": "#a8ddff", "--digit-dim": "#284a63",
        "--text-light": "#e3f3ff", "--digit-glow": "#45afff", "--accent-blue": "#397eb5",
        "--accent-green": "#72bff3",
    },
}

# Each token as the engine computes it, next to the expected value drawn by the
# same engine, so both compare in one form whatever the notation.
READ_TOKENS = """
    const [expected] = arguments;
    const probe = document.createElement('div');
    document.body.append(probe);
    const drawn = (value) => {
      probe.style.background = '';
      probe.style.background = value;
      const style = getComputedStyle(probe);
      return style.backgroundColor + ' ' + style.backgroundImage;
    };
    const root = getComputedStyle(document.documentElement);
    const out = {};
    for (const [token, value] of Object.entries(expected)) {
      out[token] = [drawn(root.getPropertyValue(token).trim()), drawn(value)];
    }
    probe.remove();
    return out;"""


def set_variant(d, variant):
    """Picks the variant in the settings select, as the user does."""
    d.execute("const s = document.getElementById('variant-select'); s.value = arguments[0];"
              "s.dispatchEvent(new Event('change'));", variant)
    wait_for(lambda: d.execute(look.SETTLED), what="the transitions to end")


def close(a, b, slack):
    return all(abs(x - y) <= slack for x, y in zip(a, b))


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


class LookTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.world = harness.World(compositor=True)
        cls.proxy = look.DeadProxy()
        cls.world.procs.callback(cls.proxy.close)
        try:
            cls.app = cls.world.start(extra_env=cls.proxy.env())
            cls.d = cls.world.drive(cls.app)
            wait_for(lambda: cls.d.execute("return document.fonts.status === 'loaded'"),
                     what="the fonts")
            cls.d.execute(look.FREEZE_FACE)
        except Exception:
            cls.world.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def setUp(self):
        d = self.d
        # Every test starts from the plain face: theme only, no layer open, full size.
        d.execute("""
            document.querySelector('.settings-panel').classList.remove('visible');
            document.getElementById('alarm-modal').classList.add('hidden');
            document.getElementById('alarm-notification').classList.add('hidden');
            document.body.classList.remove('sleep-mode-active');
            document.documentElement.style.removeProperty('--sleep-brightness');""")
        set_variant(d, "nebel")
        if d.rect()["width"] != 700:
            self.choose_scale("1")

    def choose_scale(self, value):
        self.d.execute("const s = document.getElementById('scale-select'); s.value = arguments[0];"
                       "s.dispatchEvent(new Event('change'));", value)
        width = round(700 * float(value))
        wait_for(lambda: self.d.rect()["width"] == width, what=f"the window at {value}")
        wait_for(lambda: self.d.execute(look.SETTLED), what="the transitions to end")

    def clock(self):
        return look.element_rect(self.d, ".app-container > .alarm-clock")

    def test_tokens_of_the_main_sheet_the_theme_and_every_variant(self):
        d = self.d
        d.execute("document.documentElement.classList.remove('nebel')")
        try:
            for token, (actual, expected) in d.execute(READ_TOKENS, MAIN_TOKENS).items():
                self.assertEqual(actual, expected, f"main sheet {token}")
        finally:
            d.execute("document.documentElement.classList.add('nebel')")
        for variant in VARIANTS:
            expected = dict(THEME_TOKENS, **VARIANT_TOKENS.get(variant, {}))
            set_variant(d, variant)
            for token, (actual, want) in d.execute(READ_TOKENS, expected).items():
                self.assertEqual(actual, want, f"{variant} {token}")
        # Winter's own glow and tints.
        set_variant(d, "winter")
        styles = d.execute("""
            const s = (css, p) => getComputedStyle(document.querySelector(css))[p];
            document.querySelector('.ampm-indicator').classList.add('visible');
            document.getElementById('am-indicator').classList.add('active');
            // The probe holds the digits' layers, which the page paints as their glow.
            const out = [s('#digit-glow-probe', 'textShadow'), s('#am-indicator', 'backgroundColor'),
                         s('#next-alarm-text', 'backgroundColor')];
            document.querySelector('.ampm-indicator').classList.remove('visible');
            document.getElementById('am-indicator').classList.remove('active');
            return out;""")
        self.assertIn("rgba(69, 175, 255, 0.3)", styles[0])
        self.assertEqual(styles[1:], ["rgba(114, 191, 243, 0.15)"] * 2)

    def test_the_face_in_each_variant(self):
        d = self.d
        # The glow in these pictures is the page's canvas, not the digits' own shadow.
        self.assertEqual(d.execute(
            "return [document.documentElement.classList.contains('digit-glow-drawn'),"
            " getComputedStyle(document.getElementById('hour1')).textShadow];"), [True, "none"])
        for variant in VARIANTS:
            with self.subTest(variant=variant):
                set_variant(d, variant)
                path, _ = look.picture(d, f"face-{variant}.png", self.clock())
                look.check_picture(self, path, f"face-{variant}.png")
                # Sampled at full size: the digit colour at the brightest point of
                # the digits, the frames' middle tone (the grain) between the screws.
                full = look.screenshot(d, f"face-{variant}-full.png")
                digit = look.brightest(full, 130, 140, 440, 110)
                frame = look.mean_rgb(full, 15, 150, 5, 40)
                tokens = d.execute("""
                    const s = getComputedStyle(document.documentElement);
                    return [s.getPropertyValue('--digit-color'), s.getPropertyValue('--wood-grain'),
                            s.getPropertyValue('--nebel-fog')];""")
                want_digit = hex_rgb(tokens[0].strip())
                grain = tokens[1].strip()
                want_frame = hex_rgb(grain if grain.startswith("#") else tokens[2].strip())
                self.assertTrue(close(digit, want_digit, 30), f"digit {digit} ~ {want_digit}")
                self.assertTrue(close(frame, want_frame, 30), f"frame {frame} ~ {want_frame}")

    def test_the_digits_are_the_embedded_orbitron(self):
        d = self.d
        faces = d.execute("""
            return [...document.fonts].map((f) => [f.family.replace(/"/g, ''), f.weight, f.status]);""")
        self.assertIn(["Sunhollow Orbitron", "700", "loaded"], faces)
        self.assertTrue(d.execute("return document.fonts.check('700 130px \"Sunhollow Orbitron\"')"))
        self.assertEqual(d.execute(
            "return getComputedStyle(document.getElementById('hour1')).fontFamily.split(',')[0]"
            ".replace(/[\"']/g, '').trim()"), "Sunhollow Orbitron")
        digits = look.element_rect(d, ".time-display")
        orbitron, _ = look.picture(d, "digits-orbitron.png", digits)
        # The same digits in the fallback faces look plainly different.
        d.execute("document.documentElement.style.setProperty('--font-digits', 'monospace')")
        try:
            fallback, _ = look.picture(d, "digits-fallback.png", digits)
        finally:
            d.execute("document.documentElement.style.removeProperty('--font-digits')")
        differing, total = look.differing_pixels(orbitron, fallback)
        self.assertGreater(differing, 0.05 * total, "the fallback would look the same")
        look.check_picture(self, orbitron, "digits-orbitron.png")
        # Drawn from what the program carries: the page asked no server for anything.
        self.assertEqual(self.proxy.asked, [])

    def test_the_settings_panel_and_the_editor(self):
        d = self.d
        d.execute("document.querySelector('.settings-panel').classList.add('visible')")
        panel = look.element_rect(d, ".settings-panel")
        # The parts this look owns: the panel's frame, background and header row;
        # the list and the sections below it belong to their own features.
        head = dict(panel, height=70)
        path, _ = look.picture(d, "panel-header.png", head)
        look.check_picture(self, path, "panel-header.png")
        full = look.screenshot(d, "panel-full.png")
        # The panel background in its left padding, over the clock body.
        inside = look.mean_rgb(full, round(panel["x"]) + 6, round(panel["y"]) + 140, 8, 20)
        self.assertTrue(close(inside, (55, 55, 55), 12), f"panel background {inside}")
        # The emoji of a section label is drawn in colour, not as an empty box.
        label = look.element_rect(d, ".size-section h4")
        mark = look.rgb_pixels(full, round(label["x"]), round(label["y"]), 20, round(label["height"]))
        self.assertGreater(max(max(p) - min(p) for p in mark), 100, "a coloured emoji")
        style = d.execute("""
            const s = getComputedStyle(document.querySelector('.settings-panel'));
            return [s.backgroundColor, s.borderTopColor, s.borderTopLeftRadius, s.paddingTop,
                    s.zIndex, s.overflowY];""")
        self.assertEqual(style, ["rgba(56, 56, 56, 0.97)", "rgba(150, 150, 150, 0.55)", "12px",
                                 "25px", "100", "auto"])
        d.execute("document.querySelector('.settings-panel').classList.remove('visible');"
                  "document.getElementById('alarm-modal').classList.remove('hidden');")
        wait_for(lambda: d.execute(look.SETTLED), what="the transitions to end")
        box = look.element_rect(d, ".modal-content")
        path, _ = look.picture(d, "editor-top.png", dict(box, height=190))
        look.check_picture(self, path, "editor-top.png")
        style = d.execute("""
            const s = getComputedStyle(document.querySelector('.modal-content'));
            const form = getComputedStyle(document.getElementById('alarm-form'));
            const fields = getComputedStyle(document.querySelector('.modal-fields'));
            return [s.backgroundImage, s.borderTopColor, s.maxHeight, form.paddingTop,
                    form.paddingLeft, form.rowGap, form.overflowY, fields.rowGap,
                    fields.overflowY];""")
        # At most the window's 650 px less 24 px. The fields are the one scrolling
        # area: a second one around them laid its scroll bar over their right edge.
        self.assertEqual(style[1:], ["rgba(150, 150, 150, 0.55)", "626px", "16px",
                                     "20px", "12px", "visible", "12px", "auto"])
        self.assertIn("rgb(64, 64, 64)", style[0])
        self.assertIn("rgb(47, 47, 47)", style[0])

    def show_fixed_list(self):
        ps.store_alarms(self.d, look.FIXED_LIST)
        self.d.execute(look.SHOW_FIXED_LIST)
        self.addCleanup(self.d.execute, look.EMPTY_LIST)

    def scrolled_pictures(self, css, scroller, prefix):
        """Pictures of a layer scrolled a page at a time, the last one to its end,
        checked against their references: together they show all of it."""
        d = self.d
        box = look.element_rect(d, css)
        height, shown = d.execute(
            "const s = document.querySelector(arguments[0]); return [s.scrollHeight, s.clientHeight];",
            scroller)
        pages = max(1, -(-height // shown))
        for number in range(1, pages + 1):
            d.execute("document.querySelector(arguments[0]).scrollTop = arguments[1];",
                      scroller, (number - 1) * shown if number < pages else height)
            name = f"{prefix}-{number}.png"
            path, _ = look.picture(d, name, box)
            look.check_picture(self, path, name)
        d.execute("document.querySelector(arguments[0]).scrollTop = 0;", scroller)

    def test_the_whole_panel_and_editor_with_a_fixed_list(self):
        d = self.d
        self.show_fixed_list()
        before = d.execute(look.FIX_WAKE_HELPER)
        self.addCleanup(d.execute, look.RESTORE_WAKE_HELPER, before)
        # The sleep options shown as with sleep mode on, without sleep mode running.
        d.execute("""
            document.getElementById('sleep-mode-toggle').checked = true;
            document.getElementById('sleep-mode-options').classList.add('visible');""")
        self.addCleanup(d.execute, """
            document.getElementById('sleep-mode-toggle').checked = false;
            document.getElementById('sleep-mode-options').classList.remove('visible');""")
        d.execute("document.querySelector('.settings-panel').classList.add('visible')")
        wait_for(lambda: d.execute(look.SETTLED), what="the transitions to end")
        self.scrolled_pictures(".settings-panel", ".settings-panel", "panel")

        # With both lines under the Wake Helper box shown, they share one separator.
        borders = d.execute("""
            const border = (id) => getComputedStyle(document.getElementById(id)).borderTopStyle;
            showRtcWake({ wake: '2099-01-07T06:59:00', warning: null });
            const both = [border('wake-helper-info'), border('rtc-wake-info')];
            hideWakeHelperNext();
            const alone = border('rtc-wake-info');
            showRtcWake(null);
            return [both, alone];""")
        self.assertEqual(borders, [["solid", "none"], "solid"])
        d.execute(look.FIX_WAKE_HELPER)

        # The editor on the weekly alarm, opened from the list as the user does.
        ps.click(d, "#alarms-list .alarm-item[data-id='look-weekly'] .alarm-info")
        wait_for(lambda: d.execute(
            "return !document.getElementById('alarm-modal').classList.contains('hidden')"),
            what="the editor")
        # No caret blinking in a picture.
        d.execute("document.activeElement.blur();"
                  "document.querySelector('.settings-panel').classList.remove('visible');")
        wait_for(lambda: d.execute(look.SETTLED), what="the transitions to end")
        self.scrolled_pictures(".modal-content", ".modal-fields", "editor")

    def test_the_face_at_12_hours_with_an_alarm_set(self):
        d = self.d
        self.show_fixed_list()
        # The format button as the user presses it; pressed again at the end.
        ps.click(d, "#time-format-btn")
        self.addCleanup(ps.click, d, "#time-format-btn")
        self.assertEqual(d.execute(
            "return [document.getElementById('pm-indicator').classList.contains('active'),"
            " document.getElementById('next-alarm-text').classList.contains('alarm-set')]"),
            [True, True])
        for variant in ("nebel", "winter"):
            with self.subTest(variant=variant):
                set_variant(d, variant)
                path, _ = look.picture(d, f"face-12h-{variant}.png", self.clock())
                look.check_picture(self, path, f"face-12h-{variant}.png")

    def test_the_ringing_notice_shakes_pulses_and_is_never_dimmed(self):
        d = self.d
        d.execute("""
            document.getElementById('alarm-display-time').textContent = '07:30';
            document.getElementById('alarm-display-label').textContent = 'Wake up';
            document.getElementById('alarm-notification').classList.remove('hidden');""")
        animations = d.execute("""
            return document.getAnimations().map((a) => [a.animationName,
              a.effect.target.className, a.effect.getTiming().duration,
              a.effect.getTiming().iterations === Infinity, a.playState]);""")
        self.assertIn(["ringing-shake", "alarm-clock ringing", 500, True, "running"], animations)
        self.assertIn(["ringing-pulse", "alarm-display-time", 1000, True, "running"], animations)
        d.execute(look.HOLD_ANIMATIONS)
        notice = look.element_rect(d, ".alarm-clock.ringing")
        path, _ = look.picture(d, "ringing.png", notice)
        look.check_picture(self, path, "ringing.png")
        bright = look.screenshot(d, "ringing-full.png")

        # Sleep mode dims the clock behind, never the notice: Snooze and Stop stay
        # plain to see for someone woken in the dark.
        d.execute("document.body.classList.add('sleep-mode-active')")
        wait_for(lambda: d.execute(look.SETTLED), what="the dimming to end")
        d.execute(look.HOLD_ANIMATIONS)
        self.assertEqual(d.execute(
            "return [...document.querySelectorAll('.alarm-clock')].map("
            "(c) => [c.classList.contains('ringing'), getComputedStyle(c).filter])"),
            [[False, "brightness(0.2)"], [True, "none"]])
        dim = look.screenshot(d, "ringing-dim.png")
        spot = (round(notice["x"]) + 15, round(notice["y"]) + 150, 6, 40)  # its side frame
        lit, dimmed = look.mean_rgb(bright, *spot), look.mean_rgb(dim, *spot)
        self.assertTrue(close(dimmed, lit, 6), f"{lit} -> {dimmed}")
        buttons = look.element_rect(d, ".alarm-actions")
        area = (round(buttons["x"]), round(buttons["y"]), round(buttons["width"]),
                round(buttons["height"]))
        self.assertTrue(close(look.mean_rgb(dim, *area), look.mean_rgb(bright, *area), 6),
                        "Snooze and Stop as bright as without sleep mode")

        # Nothing animates while the window is hidden.
        d.execute("document.documentElement.classList.add('page-hidden')")
        try:
            states = d.execute("""
                return ['.alarm-clock.ringing', '.alarm-display-time'].map(
                  (css) => getComputedStyle(document.querySelector(css)).animationPlayState);""")
            self.assertEqual(states, ["paused", "paused"])
        finally:
            d.execute("document.documentElement.classList.remove('page-hidden')")

    def test_sleep_dimming_dims_the_clock_and_never_the_panel_or_the_dialog(self):
        d = self.d
        d.execute("document.querySelector('.settings-panel').classList.add('visible')")
        panel = look.element_rect(d, ".settings-panel")
        lit = look.screenshot(d, "sleep-lit.png")
        d.execute("document.documentElement.style.setProperty('--sleep-brightness', '0.3');"
                  "document.body.classList.add('sleep-mode-active')")
        wait_for(lambda: d.execute(look.SETTLED), what="the dimming to end")
        dim = look.screenshot(d, "sleep-dim.png")
        frame = (15, 150, 6, 40)
        self.assertTrue(close(look.mean_rgb(dim, *frame),
                              [round(v * 0.3) for v in look.mean_rgb(lit, *frame)], 6))
        head = (round(panel["x"]) + 20, round(panel["y"]) + 20, 200, 30)
        # Only the 3 % of the dimmed clock that shines through the panel changes.
        self.assertTrue(close(look.mean_rgb(dim, *head), look.mean_rgb(lit, *head), 3),
                        "the panel is not dimmed")
        filters = d.execute("""
            return ['.settings-panel', '.modal', '.modal-content'].map(
              (css) => getComputedStyle(document.querySelector(css)).filter);""")
        self.assertEqual(filters, ["none"] * 3)
        d.execute("document.querySelector('.settings-panel').classList.remove('visible')")
        path, _ = look.picture(d, "sleep-dimmed.png", self.clock())
        look.check_picture(self, path, "sleep-dimmed.png")

    def test_the_window_at_half_and_five_quarters(self):
        d = self.d
        for value, name in (("0.5", "scale-50.png"), ("1.25", "scale-125.png")):
            with self.subTest(scale=value):
                self.choose_scale(value)
                # The page keeps its 700 px viewport: the narrow rules stay off.
                self.assertEqual(d.execute(
                    "return [window.innerWidth, matchMedia('(max-width: 500px)').matches,"
                    " getComputedStyle(document.getElementById('hour1')).fontSize]"),
                    [700, False, "130px"])
                path, zoom = look.picture(d, name, self.clock())
                self.assertAlmostEqual(zoom, float(value), places=2)
                look.check_picture(self, path, name)

    def test_the_narrow_rules_apply_only_in_a_narrow_viewport(self):
        d = self.d
        # The page in a 480 px frame, a viewport the host's window never has. The
        # frame runs no scripts: a second start-up of the page would work on the
        # same stored alarms and settings.
        sizes = d.execute_async("""
            const done = arguments[arguments.length - 1];
            const frame = document.createElement('iframe');
            frame.style.cssText = 'position: fixed; left: 0; top: 0; width: 480px; height: 400px;' +
              'border: 0; visibility: hidden';
            frame.setAttribute('sandbox', 'allow-same-origin');
            frame.src = 'index.html';
            frame.addEventListener('load', () => {
              const doc = frame.contentDocument;
              const px = (css, p) => getComputedStyle(doc.querySelector(css))[p];
              const out = [px('.digit', 'fontSize'), px('.digit', 'minWidth'),
                           px('.colon .dot', 'width'), px('.colon', 'rowGap'),
                           px('.weekdays-display', 'columnGap'), px('.weekday-item', 'fontSize'),
                           px('.alarm-display-time', 'fontSize'), px('.clock-body', 'minWidth'),
                           typeof frame.contentWindow.renderAlarms];
              frame.remove();
              done(out);
            });
            document.body.append(frame);""")
        self.assertEqual(sizes.pop(), "undefined", "no page script ran in the frame")
        self.assertEqual(sizes, ["60px", "45px", "8px", "15px", "10px", "9px", "48px", "320px"])

    def test_a_language_switch_leaves_no_old_pixels(self):
        d = self.d
        # Switch to German in the open panel, close it: the strip and the rows the
        # panel covered must look as in a page that was German from the start.
        d.execute("document.querySelector('.settings-panel').classList.add('visible')")
        wait_for(lambda: d.execute(look.SETTLED), what="the panel")
        d.execute("const s = document.getElementById('language-select'); s.value = 'de';"
                  "s.dispatchEvent(new Event('change'));")
        look.screenshot(d, "language-panel-open.png")
        d.execute("document.querySelector('.settings-panel').classList.remove('visible')")
        wait_for(lambda: d.execute(look.SETTLED), what="the transitions to end")
        strip = dict(self.clock(), y=45, height=95)
        switched, _ = look.picture(d, "language-switched.png", strip, halve=False)
        # The same page drawn afresh: hiding and showing repaints the whole window.
        self.assertEqual(d.invoke("hide_window"), ["ok", None])
        self.assertEqual(d.invoke("show_window"), ["ok", None])
        wait_for(lambda: d.execute("return !document.hidden"), what="the page shown")
        d.execute(look.FREEZE_FACE)
        wait_for(lambda: d.execute(look.SETTLED), what="the transitions to end")
        fresh, _ = look.picture(d, "language-fresh.png", strip, halve=False)
        d.execute("const s = document.getElementById('language-select'); s.value = 'en';"
                  "s.dispatchEvent(new Event('change'));")
        # The old texts shine through faintly (a few levels), so the comparison is
        # at full size and nearly exact.
        differing, total = look.differing_pixels(switched, fresh, fuzz="1%")
        self.assertLessEqual(differing, 0.001 * total,
                             f"{differing} pixels still show the old texts: {switched}")


if __name__ == "__main__":
    unittest.main()
