"""The alarm list and its editor in the real program, used with the mouse and
the keyboard: an alarm added, edited, switched off and deleted through the
dialog; the dialog's focus and Escape; the list in German at once and after
a restart, records the page cannot read included."""

import datetime
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import page_support as ps  # noqa: E402
from harness import wait_for  # noqa: E402


def dialog_shown(driver):
    return driver.execute(
        "const m = document.getElementById('alarm-modal');"
        "return !m.classList.contains('hidden') && getComputedStyle(m).display !== 'none';")


def list_items(driver):
    """What each list item shows: time, details, whether it is on, dimmed or unreadable."""
    return driver.execute("""
        return [...document.querySelectorAll('#alarms-list > .alarm-item')].map((item) => {
          const time = item.querySelector('.alarm-time-display');
          const toggle = item.querySelector('.alarm-toggle');
          return [time ? time.firstChild.textContent : null,
                  item.querySelector('.alarm-details').textContent,
                  toggle ? toggle.checked : null,
                  item.classList.contains('disabled'),
                  item.classList.contains('unreadable')];
        });""")


def empty_text(driver):
    return driver.execute("const p = document.querySelector('#alarms-list > .empty-state > p');"
                          "return p ? p.textContent : null;")


def later_time(hours=3):
    """A time of day some hours from now, so nothing rings during the test."""
    moment = datetime.datetime.now() + datetime.timedelta(hours=hours)
    return moment, ps.hhmm(moment)


def next_weekday_wake(time_text):
    """The next Monday-to-Friday occurrence of `time_text` as the wake schedule names it."""
    now = datetime.datetime.now()
    hour, minute = (int(part) for part in time_text.split(":"))
    for offset in range(8):
        day = now + datetime.timedelta(days=offset)
        if day.weekday() < 5 and (offset > 0 or time_text > ps.hhmm(now)):
            return day.replace(hour=hour, minute=minute).strftime("%Y-%m-%dT%H:%M:00")
    raise AssertionError("no weekday in a week")


class AlarmListTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def read_status(self):
        return ps.read_user_status(self.world)


    def test_add_edit_switch_off_and_delete_through_the_editor(self):
        app = self.world.start()
        d = self.world.drive(app)
        self.assertEqual(empty_text(d), "No alarms set")
        ps.open_panel(d)

        # Add: the dialog opens with the focus in its time field.
        ps.click(d, "#add-alarm-btn")
        wait_for(lambda: dialog_shown(d), timeout=5, what="the editor to open")
        self.assertEqual(ps.text_of(d, "modal-title"), "New Alarm")
        self.assertEqual(ps.focused(d), "alarm-time")
        _, time_text = later_time()
        # Typed into the focused field; the separator moves from hours to minutes.
        ps.press_keys(d, *time_text)
        self.assertEqual(d.execute("return document.getElementById('alarm-time').value"),
                         time_text)
        ps.type_text(d, "#alarm-label", "Frühsport")
        ps.click(d, "#save-alarm")
        wait_for(lambda: not dialog_shown(d), timeout=5, what="the editor to close")

        [stored] = ps.stored_alarms(d)
        self.assertEqual((stored["time"], stored["label"], stored["days"], stored["enabled"]),
                         (time_text, "Frühsport", ["mo", "di", "mi", "do", "fr"], True))
        self.assertEqual(list_items(d), [[time_text, "Frühsport", True, False, False]])
        self.assertEqual(ps.text_of(d, "next-alarm-text"), f"Frühsport, {time_text}")
        self.assertEqual(ps.focused(d), "add-alarm-btn", "focus is back where the dialog opened")
        ps.screenshot_window(d, "alarm-list-window.png")
        # The wake schedule follows: the user status file names the next occurrence.
        wait_for(lambda: (self.read_status() or {}).get("label") == "Frühsport", timeout=10,
                 what="the user status file to name the new alarm")
        status = self.read_status()
        self.assertEqual((status["nextWake"], status["alarmTime"], status["enabled"]),
                         (next_weekday_wake(time_text), time_text, True))

        # Edit: a click on the item; Tab and Shift+Tab stay in the dialog.
        ps.click(d, "#alarms-list .alarm-info")
        wait_for(lambda: dialog_shown(d), timeout=5, what="the editor to open on the alarm")
        self.assertEqual(ps.text_of(d, "modal-title"), "Edit Alarm")
        self.assertEqual(d.execute("return document.getElementById('alarm-label').value"),
                         "Frühsport")
        ps.press_keys(d, ps.TAB_KEY, ps.TAB_KEY, shift=True)  # time -> close -> last control
        self.assertEqual(ps.focused(d), "save-alarm")
        ps.press_keys(d, ps.TAB_KEY)
        self.assertEqual(ps.focused(d), "close-modal")
        ps.screenshot_window(d, "alarm-editor-window.png")
        ps.type_text(d, "#alarm-label", "Yoga", clear=True)
        ps.click(d, "#save-alarm")
        wait_for(lambda: not dialog_shown(d), timeout=5, what="the editor to close")
        [stored] = ps.stored_alarms(d)
        self.assertEqual((stored["time"], stored["label"]), (time_text, "Yoga"))
        self.assertEqual(ps.text_of(d, "next-alarm-text"), f"Yoga, {time_text}")

        # Escape closes the dialog unsaved, the focus back on the item.
        ps.click(d, "#alarms-list .alarm-info")
        wait_for(lambda: dialog_shown(d), timeout=5, what="the editor to open again")
        ps.type_text(d, "#alarm-label", "Never saved", clear=True)
        ps.press_key(d, ps.ESCAPE_KEY)
        wait_for(lambda: not dialog_shown(d), timeout=5, what="Escape to close the editor")
        self.assertEqual(ps.stored_alarms(d)[0]["label"], "Yoga")
        self.assertEqual(ps.focused(d), "alarm-info")

        # Off: the switch, without opening the editor.
        ps.click(d, "#alarms-list .toggle-switch")
        wait_for(lambda: ps.stored_alarms(d)[0]["enabled"] is False, timeout=5,
                 what="the alarm to be switched off")
        self.assertFalse(dialog_shown(d))
        self.assertEqual(list_items(d), [[time_text, "Yoga", False, True, False]])
        self.assertEqual(ps.text_of(d, "next-alarm-text"), "No alarm set")

        # Delete, from the keyboard: Enter opens the focused item.
        d.execute("document.querySelector('#alarms-list .alarm-info').focus();")
        ps.press_key(d, ps.ENTER_KEY)
        wait_for(lambda: dialog_shown(d), timeout=5, what="Enter to open the editor")
        ps.click(d, "#delete-alarm")
        wait_for(lambda: not dialog_shown(d), timeout=5, what="the editor to close")
        self.assertEqual(ps.stored_alarms(d), [])
        self.assertEqual(empty_text(d), "No alarms set")
        self.assertEqual(ps.text_of(d, "next-alarm-text"), "No alarm set")
        wait_for(lambda: (self.read_status() or {}).get("nextWake", "") is None, timeout=10,
                 what="the wake schedule to be cleared")
        self.assertTrue(d.execute(
            "return document.querySelector('.settings-panel').classList.contains('visible')"),
            "the panel stays open behind the dialog")

        # What the editor stored survives a restart.
        ps.click(d, "#add-alarm-btn")
        wait_for(lambda: dialog_shown(d), timeout=5, what="the editor to open")
        ps.click(d, "#save-alarm")
        wait_for(lambda: not dialog_shown(d), timeout=5, what="the editor to close")
        self.assertEqual(ps.quit_app(self.world, app), 0)
        app = self.world.start()
        d = self.world.drive(app)
        self.assertEqual(list_items(d), [["07:00", "Alarm", True, False, False]])

    def test_the_list_in_german_at_once_and_after_a_restart(self):
        moment, time_text = later_time()
        day_text = "Heute" if moment.date() == datetime.date.today() else "Morgen"
        alarm = ps.alarm_record(time_text, ps.DAY_CODES)
        unreadable = {"id": "broken", "time": "7 Uhr", "days": ["mo"], "enabled": True}
        app = self.world.start()
        d = self.world.drive(app)
        ps.store_alarms(d, [alarm, unreadable])
        self.assertEqual(ps.quit_app(self.world, app), 0)

        app = self.world.start()
        d = self.world.drive(app)
        self.assertEqual(list_items(d), [[time_text, "Alarm", True, False, False],
                                         ["7 Uhr", "Unreadable alarm", None, False, True]])
        self.assertEqual(ps.text_of(d, "next-alarm-text"),
                         f"{'Today' if day_text == 'Heute' else 'Tomorrow'}, {time_text}")
        ps.open_panel(d)
        ps.click(d, "#language-select option[value='de']")
        german = [[time_text, "Wecker", True, False, False],
                  ["7 Uhr", "Nicht lesbarer Wecker", None, False, True]]
        wait_for(lambda: list_items(d) == german, timeout=5, what="the list in German")
        self.assertEqual(ps.text_of(d, "next-alarm-text"), f"{day_text}, {time_text}")
        self.assertEqual(ps.text_of(d, "add-alarm-btn"), "+ Wecker hinzufügen")
        ps.screenshot_window(d, "alarm-list-german-window.png")

        self.assertEqual(ps.quit_app(self.world, app), 0)
        app = self.world.start()
        d = self.world.drive(app)
        self.assertEqual(list_items(d), german)
        self.assertEqual(ps.text_of(d, "next-alarm-text"), f"{day_text}, {time_text}")
        # The unreadable record is still stored as it was.
        self.assertEqual(ps.stored_alarms(d)[1], unreadable)

        # Deleting it removes that record only.
        ps.open_panel(d)
        ps.click(d, "#alarms-list .btn-delete-unreadable")
        wait_for(lambda: len(ps.stored_alarms(d)) == 1, timeout=5, what="the record to go")
        self.assertEqual(ps.stored_alarms(d)[0]["id"], alarm["id"])
        self.assertEqual(list_items(d), german[:1])


if __name__ == "__main__":
    unittest.main()
