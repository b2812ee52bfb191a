"""How the desktop knows the running window: its WM class and icon agree with the
desktop entry (StartupWMClass, Icon), and the icon is the picture the build renders
from the application's SVG."""

import configparser
import os
import re
import subprocess
import sys
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

APP_ID = "org.sunhollow.Sunhollow"
SOURCE = os.environ.get("SUNHOLLOW_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
RENDERED_32 = os.path.join(os.path.dirname(harness.BINARY), "icons", "hicolor", "32x32", "apps",
                           f"{APP_ID}.png")


def xprop(env, *args):
    return subprocess.run(["xprop", "-name", "Sunhollow", *args], env=env, capture_output=True,
                          text=True, timeout=10).stdout


def desktop_entry():
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(os.path.join(SOURCE, "packaging", f"{APP_ID}.desktop"))
    return entry["Desktop Entry"]


class DesktopIdentityTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def test_window_class_and_icon_match_the_desktop_entry(self):
        app = self.world.start()
        self.world.drive(app)
        env = self.world.env
        classes = wait_for(lambda: re.findall(r'"([^"]*)"', xprop(env, "WM_CLASS")),
                           what="the window's WM class")
        entry = desktop_entry()
        self.assertEqual(classes, [APP_ID, APP_ID])
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        self.assertEqual(entry["Icon"], APP_ID)

        # _NET_WM_ICON: width, height, then one ARGB word per pixel.
        words = [int(w) for w in
                 xprop(env, "-notype", "32c", "_NET_WM_ICON").split("=", 1)[1].split(",")]
        self.assertEqual(words[:2], [32, 32])
        pixels = words[2:]
        self.assertEqual(len(pixels), 32 * 32)

        picture = GdkPixbuf.Pixbuf.new_from_file(RENDERED_32)
        self.assertEqual((picture.get_width(), picture.get_height(), picture.get_n_channels()),
                         (32, 32, 4))
        data, stride = picture.get_pixels(), picture.get_rowstride()
        differing = 0
        for y in range(32):
            for x in range(32):
                r, g, b, a = data[y * stride + x * 4: y * stride + x * 4 + 4]
                word = pixels[y * 32 + x]
                seen = ((word >> 16) & 255, (word >> 8) & 255, word & 255, (word >> 24) & 255)
                # A fully transparent pixel has no colour to compare.
                if (a != seen[3]) or (a and (r, g, b) != seen[:3]):
                    differing += 1
        self.assertEqual(differing, 0, "the window icon is the 32 px rendering of the SVG")
        self.assertTrue(any(p >> 24 for p in pixels), "the icon is not blank")


if __name__ == "__main__":
    unittest.main()
