"""The body text's font list as the real program serves it: the families this
machine lacks are left out (each would cost a font lookup per text style before
the first frame), those it has, or that its font configuration supplies, stay in
their order."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

SHEET = os.path.join(os.path.dirname(__file__), "..", "..", "page", "styles.css")
SERVED = "return getComputedStyle(document.documentElement).getPropertyValue('--font-body')"


def shipped_body_families():
    with open(SHEET) as f:
        value = re.search(r"--font-body:([^;]*);", f.read()).group(1)
    return [part.strip() for part in value.split(",")]


def installed(family, env):
    out = subprocess.run(["fc-list", family.strip('"'), "family"], env=env,
                         capture_output=True, text=True, timeout=30).stdout
    return bool(out.strip())


def words(value):
    return [part.strip() for part in value.split(",")]


class FontListTest(unittest.TestCase):
    def served_list(self, extra_env=None):
        world = harness.World()
        self.addCleanup(world.close)
        app = world.start(extra_env=extra_env)
        return words(world.drive(app).execute(SERVED)), dict(world.env, **(extra_env or {}))

    def test_families_this_machine_lacks_are_left_out(self):
        served, env = self.served_list()
        shipped = shipped_body_families()
        self.assertEqual(shipped[-1], "sans-serif")
        expected = [f for f in shipped[:-1] if installed(f, env)] + ["sans-serif"]
        self.assertEqual(served, expected)

    def test_a_family_the_font_configuration_supplies_stays(self):
        # The user's configuration binds Cantarell strongly to a font that is here:
        # the engine draws Cantarell text in it, so the family must stay.
        folder = self.enterContext(tempfile.TemporaryDirectory())
        conf = os.path.join(folder, "fonts.conf")
        with open(conf, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                    "<fontconfig><include>/etc/fonts/fonts.conf</include>"
                    '<match target="pattern"><test qual="first" name="family">'
                    "<string>Cantarell</string>"
                    '</test><edit name="family" mode="append" binding="strong">'
                    "<string>DejaVu Sans</string></edit></match></fontconfig>\n")
        served, env = self.served_list({"FONTCONFIG_FILE": conf})
        shipped = shipped_body_families()
        expected = [f for f in shipped[:-1] if f == "Cantarell" or installed(f, env)]
        self.assertEqual(served, expected + ["sans-serif"])
        self.assertIn("Cantarell", served)


if __name__ == "__main__":
    unittest.main()
