"""What a screen reader finds: the program's own accessibility tree, walked over
AT-SPI (pyatspi) on a private accessibility bus, for the face, the settings
panel, the editor and the ringing notice, in English and German. Every control
a user can reach has a role and a name that says what it is; the ringing notice
is an alert."""

import json
import os
import re
import subprocess
import unittest

import harness
import page_support as ps
from harness import wait_for

# Runs in a process of its own: pyatspi finds its bus from the environment it
# starts with, and the tests' own environment must not point at the program's.
WALK = r"""
import json, sys
import pyatspi

def states(node):
    s = node.getState()
    return [name for name, state in (("focusable", pyatspi.STATE_FOCUSABLE),
                                     ("showing", pyatspi.STATE_SHOWING),
                                     ("visible", pyatspi.STATE_VISIBLE),
                                     ("pressed", pyatspi.STATE_PRESSED),
                                     ("checked", pyatspi.STATE_CHECKED)) if s.contains(state)]

def walk(node, out, depth=0):
    try:
        out.append({"role": node.getRoleName(), "name": node.name or "",
                    "states": states(node), "depth": depth})
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return
    for child in children:
        if child is not None and depth < 60:
            walk(child, out, depth + 1)

out = []
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == "org.sunhollow.Sunhollow":
        walk(app, out)
print(json.dumps(out))
"""

# AT-SPI roles of things a user acts on.
INTERACTIVE = {"push button", "toggle button", "check box", "radio button", "combo box",
               "spin button", "entry", "password text", "slider", "link", "menu item",
               "list box", "switch"}


class AccessibilityTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.world = harness.World()
        try:
            env = cls.world.env
            cls.world.procs.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            bus = ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus"]

            def address():
                answer = subprocess.run(bus + ["org.a11y.Bus.GetAddress"], env=env,
                                        capture_output=True, text=True, timeout=10)
                found = re.search(r'string "([^"]+)"', answer.stdout)
                return found.group(1) if answer.returncode == 0 and found else None

            # The walker is told the bus outright, not left to look for one.
            cls.walker_env = dict(env, AT_SPI_BUS_ADDRESS=wait_for(
                address, what="the accessibility bus"))
            # What a screen reader switches on when it starts.
            subprocess.run(bus + ["org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                                  "string:IsEnabled", "variant:boolean:true"],
                           env=env, check=True, capture_output=True, timeout=10)
            cls.app = cls.world.start()
            cls.d = cls.world.drive(cls.app)
        except Exception:
            cls.world.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.world.close()

    def tree(self):
        """The program's tree, or None while the bus does not answer yet."""
        result = subprocess.run(["/usr/bin/python3", "-c", WALK], env=self.walker_env,
                                capture_output=True, text=True, timeout=120)
        self.last_walk_error = result.stderr
        return json.loads(result.stdout) if result.returncode == 0 else None

    def tree_showing(self, wanted):
        """The tree once it holds a node with the role and name `wanted`, the page's
        change having reached the accessibility bus."""
        found = {}

        def ready():
            nodes = self.tree()
            found["nodes"] = nodes
            return nodes is not None and any((n["role"], n["name"]) == wanted for n in nodes)

        try:
            wait_for(ready, timeout=45, interval=0.5, what=f"{wanted} in the tree")
        except TimeoutError:
            self.fail(f"{wanted} not in the tree; the walk said: {self.last_walk_error}")
        return found["nodes"]

    def check_controls(self, nodes, where):
        # "visible", not "showing": a switch's own box is drawn as its slider.
        controls = [n for n in nodes if n["role"] in INTERACTIVE and "visible" in n["states"]]
        self.assertTrue(controls, f"{where}: controls found")
        for n in controls:
            with self.subTest(where=where, control=n):
                self.assertNotEqual(n["name"].strip(), "", f"{where}: a {n['role']} without a name")
                # One letter or a sign says nothing ("S", "▶", "×").
                self.assertRegex(n["name"], r"\w\w", f"{where}: {n['role']} named {n['name']!r}")
        return controls

    def names(self, nodes, role):
        return [n["name"] for n in nodes if n["role"] == role and "visible" in n["states"]]

    def set_language(self, language):
        self.d.execute("I18n.setLanguage(arguments[0])", language)

    def test_face_panel_editor_and_notice_in_both_languages(self):
        d = self.d
        for language, texts in (("en", {"settings": "Settings", "sleep": "Sleep mode",
                                         "power": "Keep the computer awake",
                                         "editor": "New Alarm", "preview": "Preview sound",
                                         "monday": "Monday", "saturday": "Saturday",
                                         "snooze": "Snooze minutes",
                                         "hour": "One hour later", "item": "Days: Saturday"}),
                                ("de", {"settings": "Einstellungen", "sleep": "Nachtmodus",
                                        "power": "Rechner wach halten",
                                        "editor": "Neuer Wecker", "preview": "Weckton anhören",
                                        "monday": "Montag", "saturday": "Samstag",
                                        "snooze": "Schlummerminuten",
                                        "hour": "Eine Stunde später", "item": "Tage: Samstag"})):
            with self.subTest(language=language):
                self.set_language(language)
                d.execute("AlarmManager.clearAllAlarms();"
                          "AlarmManager.addAlarm({time: '09:30', days: ['sa'], label: 'Dentist'});"
                          "renderAlarms();")

                face = self.tree_showing(("push button", texts["settings"]))
                self.check_controls(face, f"{language} face")

                ps.click(d, "#settings-btn")
                panel = self.tree_showing(("check box", texts["sleep"]))
                self.check_controls(panel, f"{language} panel")
                boxes = self.names(panel, "check box")
                for name in (texts["sleep"], texts["power"]):
                    self.assertIn(name, boxes)
                items = [n["name"] for n in panel if texts["item"] in n["name"]]
                self.assertTrue(items, f"the list item says its days: {self.names(panel, 'push button')}")
                self.assertNotIn("S M T W T F S", " ".join(n["name"] for n in panel))

                ps.click(d, "#add-alarm-btn")
                editor = self.tree_showing(("push button", texts["preview"]))
                self.check_controls(editor, f"{language} editor")
                days = [n for n in editor if n["role"] == "check box" and n["name"] in
                        (texts["monday"], texts["saturday"])]
                self.assertEqual(len(days), 2, "the day boxes have their full names")
                self.assertIn(texts["snooze"], self.names(editor, "entry") + self.names(editor, "spin button"))
                self.assertIn(texts["hour"], self.names(editor, "push button"))
                repeat = [n for n in editor if n["role"] == "toggle button"]
                self.assertEqual(len(repeat), 2, "the repeat types are toggle buttons")
                self.assertEqual(sum("pressed" in n["states"] for n in repeat), 1,
                                 "one of them pressed")

                d.execute("triggerAlarm({id: 'a11y-ring', time: '07:30', label: 'Wake up',"
                          " days: ['mo'], enabled: true, snooze: {enabled: true, duration: 5}})")
                notice = self.tree_showing(("alert", "07:30 Wake up"))
                controls = [n for n in notice if n["role"] == "push button"
                            and "visible" in n["states"]]
                names = [n["name"] for n in controls]
                self.assertIn("Snooze" if language == "en" else "Schlummern", names)
                d.execute("dismissAlarm(); closeModal();"
                          "document.querySelector('.settings-panel').classList.remove('visible');")
        self.set_language("en")


if __name__ == "__main__":
    unittest.main()
