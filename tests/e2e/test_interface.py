"""The interface in a user's hands, in the real program with real input: the
pointer and the keyboard through the X server (xdotool) and WebDriver's key
actions. A message in the editor holds up no alarm; the ringing notice holds
the focus and answers Escape and Enter; a time set by mouse clicks alone; the
whole editor takes its clicks; closing it leaves no old pixels."""

import datetime
import subprocess
import unittest

import harness
import look_support as look
import page_support as ps
from harness import wait_for

# Notes the moment the ringing notice shows, and every modal box the page would
# open (there must be none: one would stop the page's script).
WATCH = """
    window.testRangAt = null;
    window.testModal = [];
    for (const name of ['alert', 'confirm', 'prompt']) {
      window[name] = (text) => { window.testModal.push([name, String(text)]); };
    }
    const notice = document.getElementById('alarm-notification');
    new MutationObserver(() => {
      if (!notice.classList.contains('hidden') && window.testRangAt === null) {
        window.testRangAt = Date.now();
      }
    }).observe(notice, {attributes: true, attributeFilter: ['class']});"""

RING = """
    triggerAlarm({id: arguments[0], time: '07:30', label: 'Wake up', days: ['mo'],
                  enabled: true, repeatType: 'recurring', sound: 'digital-beep',
                  snooze: {enabled: true, duration: 5}});"""


def notice_hidden(d):
    return d.execute("return document.getElementById('alarm-notification').classList.contains('hidden')")


def in_editor(d):
    return d.execute("return document.getElementById('alarm-form').contains(document.activeElement)")


class InterfaceTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def pointer(self, d, css, dx=None, button=1, clicks=1):
        """A real click of the X server's pointer on the element: at its centre, or
        `dx` CSS pixels from its left edge (negative: from its right edge)."""
        box = look.element_rect(d, css)
        window = d.rect()
        if dx is None:
            x = box["x"] + box["width"] / 2
        else:
            x = box["x"] + (dx if dx >= 0 else box["width"] + dx)
        y = box["y"] + box["height"] / 2
        subprocess.run(["xdotool", "mousemove", str(round(window["x"] + x)),
                        str(round(window["y"] + y)), "click", "--repeat", str(clicks),
                        "--delay", "80", str(button)],
                       env=self.world.env, check=True, timeout=30)

    def open_editor(self, d):
        ps.open_panel(d)
        ps.click(d, "#add-alarm-btn")
        wait_for(lambda: d.execute(
            "return !document.getElementById('alarm-modal').classList.contains('hidden')"),
            timeout=10, what="the editor")

    def test_a_message_left_open_holds_up_no_alarm_and_the_notice_holds_the_focus(self):
        app = self.world.start()
        d = self.world.drive(app)
        d.execute(WATCH)
        target = ps.coming_minute()
        d.execute("AlarmManager.addAlarm(arguments[0]); renderAlarms();",
                  {"time": ps.hhmm(target), "days": [ps.day_code(target)], "label": "On time",
                   "sound": "digital-beep", "snooze": {"enabled": True, "duration": 5}})

        # A save without a day: the editor says so, and stays open.
        self.open_editor(d)
        for code in ("mo", "di", "mi", "do", "fr"):
            ps.click(d, f".weekday-checkbox:has(input[value='{code}']) span")
        ps.click(d, "#save-alarm")
        wait_for(lambda: d.execute("return !document.getElementById('alarm-days-error').hidden"),
                 timeout=5, what="the message")
        self.assertEqual(ps.text_of(d, "alarm-days-error"), "Please select at least one day.")

        # Left open across the alarm's minute, it rings on time.
        wait_for(lambda: not notice_hidden(d), timeout=90, interval=0.2, what="the alarm")
        rang = datetime.datetime.fromtimestamp(d.execute("return window.testRangAt") / 1000)
        late = (rang - target).total_seconds()
        self.assertTrue(0 <= late < 2.5, f"rang {late:.1f} s after its minute began")
        self.assertEqual(ps.text_of(d, "alarm-display-label"), "On time")
        self.assertEqual(d.execute("return window.testModal"), [])
        self.assertFalse(d.execute("return document.getElementById('alarm-days-error').hidden"),
                         "the message is still there behind the notice")

        # The notice holds the focus: on Snooze first, Tab and Shift+Tab stay on it.
        wait_for(lambda: ps.focused(d) == "snooze-btn", timeout=5, what="the focus on Snooze")
        ps.press_keys(d, ps.TAB_KEY)
        self.assertEqual(ps.focused(d), "dismiss-btn")
        ps.press_keys(d, ps.TAB_KEY)
        self.assertEqual(ps.focused(d), "snooze-btn")
        ps.press_keys(d, ps.TAB_KEY, shift=True)
        self.assertEqual(ps.focused(d), "dismiss-btn")

        # Enter on Stop stops it; the focus goes back into the editor.
        ps.press_keys(d, ps.ENTER_KEY)
        wait_for(lambda: notice_hidden(d), timeout=5, what="the stop")
        wait_for(lambda: in_editor(d), timeout=5, what="the focus back in the editor")

        # Escape stops a ring; Enter on Snooze snoozes one.
        d.execute(RING, "ring-escape")
        wait_for(lambda: ps.focused(d) == "snooze-btn", timeout=5, what="the focus on Snooze")
        ps.press_keys(d, ps.ESCAPE_KEY)
        wait_for(lambda: notice_hidden(d), timeout=5, what="Escape to stop the ring")
        self.assertFalse(d.execute(
            "return document.getElementById('alarm-modal').classList.contains('hidden')"),
            "Escape stopped the alarm, the editor stays")
        d.execute(RING, "ring-enter")
        wait_for(lambda: ps.focused(d) == "snooze-btn", timeout=5, what="the focus on Snooze")
        ps.press_keys(d, ps.ENTER_KEY)
        wait_for(lambda: notice_hidden(d), timeout=5, what="Enter to snooze")
        self.assertEqual(d.execute(
            "return pendingSnoozes.filter((s) => s.alarm.id === 'ring-enter').length"), 1)
        wait_for(lambda: in_editor(d), timeout=5, what="the focus back in the editor")

        # Escape then closes the editor, and then the panel.
        ps.press_keys(d, ps.ESCAPE_KEY)
        wait_for(lambda: d.execute(
            "return document.getElementById('alarm-modal').classList.contains('hidden')"),
            timeout=5, what="Escape to close the editor")
        ps.press_keys(d, ps.ESCAPE_KEY)
        wait_for(lambda: not d.execute(
            "return document.querySelector('.settings-panel').classList.contains('visible')"),
            timeout=5, what="Escape to close the panel")
        self.assertEqual(d.execute("return window.testModal"), [])

    def test_a_time_set_with_the_mouse_alone_and_every_part_of_the_editor_takes_its_clicks(self):
        app = self.world.start()
        d = self.world.drive(app)
        d.execute(WATCH + "window.testPreviews = []; AudioPlayer.preview = (s) => testPreviews.push(s);")
        self.open_editor(d)
        self.assertEqual(d.execute("return document.getElementById('alarm-time').value"), "07:00")

        self.pointer(d, ".time-steppers.hours .time-step[data-step='1']", clicks=3)
        self.pointer(d, ".time-steppers.minutes .time-step[data-step='-1']", clicks=2)
        wait_for(lambda: d.execute("return document.getElementById('alarm-time').value") == "10:58",
                 timeout=5, what="10:58 from the steppers")
        # The wheel over the minutes' half, one notch up (button 4).
        self.pointer(d, "#alarm-time", dx=-20, button=4)
        wait_for(lambda: d.execute("return document.getElementById('alarm-time').value") == "10:59",
                 timeout=5, what="10:59 from the wheel")

        # The right edge of the preview button and of the Saturday box take clicks:
        # nothing lies over them.
        self.pointer(d, "#preview-sound", dx=-3)
        wait_for(lambda: d.execute("return testPreviews.length") == 1, timeout=5,
                 what="the preview from the button's right edge")
        self.pointer(d, ".weekday-checkbox:has(input[value='sa']) span", dx=-3)
        wait_for(lambda: d.execute("return document.querySelector(\"input[value='sa']\").checked"),
                 timeout=5, what="Saturday ticked from its right edge")

        self.pointer(d, "#save-alarm")
        wait_for(lambda: ps.stored_alarms(d), timeout=5, what="the saved alarm")
        [stored] = ps.stored_alarms(d)
        self.assertEqual((stored["time"], stored["days"]), ("10:59", ["mo", "di", "mi", "do", "fr", "sa"]))
        self.assertEqual(d.execute("return window.testModal"), [])

    def test_every_control_reached_by_tab_shows_its_focus(self):
        app = self.world.start()
        d = self.world.drive(app)
        d.execute("AlarmManager.addAlarm({time: '09:30', days: ['sa'], label: 'Dentist'});"
                  "renderAlarms();")
        # The ring of the focused control, or of what is drawn for it: a switch's
        # and a day chip's own box is invisible.
        ring = """
            const el = document.activeElement;
            if (!el || el === document.body) return null;
            const drawn = el.matches('.toggle-switch input, .weekday-checkbox input')
              ? el.nextElementSibling : el;
            const s = getComputedStyle(drawn);
            return [el.id || el.className || el.getAttribute('aria-label') || el.value,
                    s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1];"""

        def walk(limit):
            seen = []
            for _ in range(limit):
                ps.press_keys(d, ps.TAB_KEY)
                seen.append(d.execute(ring))
            return seen

        ps.open_panel(d)
        panel = walk(30)
        ps.click(d, "#add-alarm-btn")
        wait_for(lambda: ps.focused(d) == "alarm-time", timeout=5, what="the editor")
        editor = walk(25)
        for where, seen in (("panel", panel), ("editor", editor)):
            reached = [s for s in seen if s]
            self.assertTrue(reached, where)
            without = [name for name, shown in reached if not shown]
            self.assertEqual(without, [], f"{where}: controls without a visible focus")
        names = [name for name, _ in (s for s in editor if s)]
        # The day boxes and the repeat-type buttons are among them.
        self.assertIn("repeat-type-btn active", names)
        self.assertIn("Saturday", names)

    def test_a_partial_time_is_refused_in_the_field_not_changed(self):
        app = self.world.start()
        d = self.world.drive(app)
        d.execute(WATCH)
        self.open_editor(d)
        # Typed by keys into the focused field, as a user does.
        ps.type_text(d, "#alarm-time", "7:", clear=True)
        ps.click(d, "#save-alarm")
        wait_for(lambda: d.execute("return !document.getElementById('alarm-time-error').hidden"),
                 timeout=5, what="the time message")
        self.assertEqual(d.execute("return document.getElementById('alarm-time').value"), "7:")
        self.assertEqual(ps.stored_alarms(d), [])
        self.assertEqual(ps.focused(d), "alarm-time")
        ps.type_text(d, "#alarm-time", "1659", clear=True)
        ps.click(d, "#save-alarm")
        wait_for(lambda: ps.stored_alarms(d), timeout=5, what="the saved alarm")
        self.assertEqual(ps.stored_alarms(d)[0]["time"], "16:59")
        self.assertEqual(d.execute("return window.testModal"), [])


class FreshPixelsTest(unittest.TestCase):
    def test_without_a_compositor_the_transparent_part_is_an_opaque_grey_not_black(self):
        with harness.World(compositor=False) as world:
            app = world.start()
            d = world.drive(app)
            wait_for(lambda: d.execute(look.SETTLED), what="the page")
            clock = look.element_rect(d, ".alarm-clock")
            window = d.rect()
            below = (window["x"] + window["width"] // 2,
                     window["y"] + round(clock["y"] + clock["height"]) + 100)
            self.assertLess(below[1], window["y"] + window["height"], "a point below the clock")

            def grey():
                shot = ps.screenshot_screen(world.env, "no-compositor.png")
                return ps.pixel(world.env, shot, *below) == (0x20, 0x20, 0x20)

            wait_for(grey, timeout=10, interval=0.3, what="the grey base below the clock")


    def test_closing_the_editor_and_the_panel_leaves_the_window_as_drawn_afresh(self):
        with harness.World(compositor=True) as world:
            app = world.start()
            d = world.drive(app)
            wait_for(lambda: d.execute("return document.fonts.status === 'loaded'"),
                     what="the fonts")
            d.execute(look.FREEZE_FACE)
            wait_for(lambda: d.execute(look.SETTLED), what="the transitions to end")
            fresh, _ = look.picture(d, "fresh.png", halve=False)

            ps.open_panel(d)
            ps.click(d, "#add-alarm-btn")
            wait_for(lambda: d.execute(look.SETTLED), what="the editor")
            opened, _ = look.picture(d, "editor-open.png", halve=False)
            differing, total = look.differing_pixels(opened, fresh, fuzz="1%")
            self.assertGreater(differing, 0.1 * total, "the editor covers much of the window")

            ps.press_keys(d, ps.ESCAPE_KEY)
            ps.press_keys(d, ps.ESCAPE_KEY)
            wait_for(lambda: not d.execute(
                "return document.querySelector('.settings-panel').classList.contains('visible')"),
                timeout=5, what="the panel to close")
            # The focus went back to the gear button; its ring is no old pixel.
            d.execute("document.activeElement.blur()")
            # The whole window, the transparent part below the clock too, as a
            # fresh drawing shows it: nearly exact, since a ghost is faint.
            seen = {}

            def like_fresh():
                closed, _ = look.picture(d, "closed.png", halve=False)
                seen["diff"] = look.differing_pixels(closed, fresh, fuzz="1%")
                return seen["diff"][0] <= 0.001 * seen["diff"][1]

            try:
                wait_for(like_fresh, timeout=20, interval=0.3, what="the window as drawn afresh")
            except TimeoutError:
                self.fail(f"differing pixels (of all) after closing: {seen.get('diff')}")


if __name__ == "__main__":
    unittest.main()
