"""The real program in a real X server, driven over WebDriver: the window, the
command surface seen from the page, local storage across restarts, and how the
program ends."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402


def x_window_geometry(env, title="Sunhollow"):
    """The mapped window's geometry and frame as the X server sees them."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                         text=True, timeout=10).stdout
    for line in out.splitlines():
        if f'"{title}":' in line:
            wid = line.split()[0]
            info = subprocess.run(["xwininfo", "-id", wid, "-stats"], env=env,
                                  capture_output=True, text=True, timeout=10).stdout
            fields = {}
            for row in info.splitlines():
                if ":" in row:
                    k, v = row.strip().split(":", 1)
                    fields[k.strip()] = v.strip()
            return fields
    return None


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    return {k.decode(): v.decode(errors="replace") for k, v in pairs}


def web_process_env(app):
    def find():
        for pid in harness.descendants(app.proc.pid):
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return environment_of(pid)
        return None
    return wait_for(find, what="the web process")


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def test_window_geometry_commands_and_scale(self):
        app = self.world.start()
        d = self.world.drive(app)
        rect = d.rect()
        self.assertEqual((rect["width"], rect["height"]), (700, 650))
        # Centred on the 1280 x 1024 screen.
        self.assertEqual((rect["x"], rect["y"]), ((1280 - 700) // 2, (1024 - 650) // 2))
        geometry = x_window_geometry(self.world.env)
        self.assertIsNotNone(geometry)
        self.assertEqual(geometry["Depth"], "32", "an RGBA visual, so it can be transparent")
        self.assertEqual(geometry["Map State"], "IsViewable")
        self.assertEqual(d.execute("return document.title"), "Sunhollow")
        hints = subprocess.run(["xprop", "-name", "Sunhollow", "_MOTIF_WM_HINTS"],
                               env=self.world.env, capture_output=True, text=True).stdout
        # Flags say "decorations given", and the decorations are none.
        self.assertRegex(hints, r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x[0-9a-f]+, 0x0")
        self.assertEqual(web_process_env(app).get("WEBKIT_DISABLE_DMABUF_RENDERER"), "1")

        rejected = [
            ("show_window ", {}, "Command show_window  not found"),
            ("Show_window", {}, "Command Show_window not found"),
            ("set_ui_scale", {"scale": "1"},
             'invalid args `scale` for command `set_ui_scale`: invalid type: string "1", '
             "expected f64"),
            ("set_ui_scale", {}, "invalid args `scale` for command `set_ui_scale`: command "
             "set_ui_scale missing required key scale"),
            ("set_ui_scale", {"scale": 2}, "Unsupported scale 2"),
        ]
        for command, args, text in rejected:
            self.assertEqual(d.invoke(command, args), ["err", text], command)
        self.assertEqual(d.rect()["width"], 700, "a refused scale changes nothing")

        self.assertEqual(d.invoke("set_ui_scale", {"scale": 1.25}), ["ok", None])
        wait_for(lambda: d.rect()["width"] == 875, what="the window to grow")
        self.assertIn(d.rect()["height"], (812, 813))
        zoom = d.execute("return window.outerWidth / window.innerWidth")
        self.assertAlmostEqual(zoom, 1.25, places=2)
        self.assertEqual(d.invoke("set_ui_scale", {"scale": 0.5}), ["ok", None])
        wait_for(lambda: d.rect()["width"] == 350, what="the window to shrink")
        self.assertEqual(d.rect()["height"], 325)
        self.assertEqual(d.invoke("set_ui_scale", {"scale": 1}), ["ok", None])
        wait_for(lambda: d.rect()["width"] == 700, what="the window to return to its size")

        self.assertEqual(d.invoke("hide_window"), ["ok", None])
        self.assertEqual(d.invoke("is_window_visible"), ["ok", False])
        wait_for(lambda: x_window_geometry(self.world.env)["Map State"] != "IsViewable",
                 what="the window to be unmapped")
        self.assertEqual(d.invoke("show_window"), ["ok", None])
        self.assertEqual(d.invoke("is_window_visible"), ["ok", True])
        self.assertEqual(d.invoke("take_requested_variant"), ["ok", None])

    def test_bridge_answers_are_data_and_navigation_stays_home(self):
        app = self.world.start()
        d = self.world.drive(app)
        # A command name that looks like code comes back inside the error text, as text.
        sneaky = "x'); window.__pwned = 1; ('"
        self.assertEqual(d.invoke(sneaky), ["err", f"Command {sneaky} not found"])
        self.assertIsNone(d.execute("return window.__pwned === undefined ? null : 1"))
        # The view does not leave the app's pages, and opens no windows.
        d.execute("window.location.href = 'http://127.0.0.1:9/';")
        d.execute("window.open('http://127.0.0.1:9/');")
        self.assertEqual(d.url(), "sunhollow://app/index.html")
        self.assertEqual(d.execute("return typeof window.SunhollowHost.invoke"), "function")

    def test_local_storage_survives_restart_and_close_right_after_write(self):
        app = self.world.start()
        d = self.world.drive(app)
        d.execute("localStorage.setItem('e2e-kept', 'first run');")
        self.world.driver.detach()
        # Closing ends the process with status 0.
        app2 = None
        try:
            d2 = self.world.drive(app)
            d2.execute("localStorage.setItem('e2e-last', 'written just before closing');"
                       "window.SunhollowHost.window.close();")
        except harness.WebDriverError:
            pass
        self.assertEqual(app.wait(), 0)
        app2 = self.world.start()
        d = self.world.drive(app2)
        self.assertEqual(d.execute("return localStorage.getItem('e2e-kept')"), "first run")
        self.assertEqual(d.execute("return localStorage.getItem('e2e-last')"),
                         "written just before closing")
        folder = os.path.join(self.world.sandbox.data, "sunhollow")
        self.assertTrue(os.path.isdir(folder), "website data lives in the fixed per-user folder")

    def test_hidden_start_runs_the_page_without_showing(self):
        app = self.world.start(["--hidden"])
        d = self.world.drive(app)
        self.assertEqual(d.invoke("is_window_visible"), ["ok", False])
        self.assertIsNone(x_window_geometry(self.world.env))
        # The page runs: its timers tick while nothing is shown, and a 1000 ms timer
        # is not slowed to the engine's default of one run every 2 s, which sets in
        # about 5 s after the page is hidden.
        self.assertEqual(d.execute("return document.visibilityState"), "hidden")
        gaps = d.execute_async(
            "const done = arguments[0]; const times = [];"
            "const t = setInterval(() => { times.push(performance.now());"
            "  if (times.length === 11) { clearInterval(t);"
            "    done(times.slice(1).map((v, i) => v - times[i])); } }, 1000);")
        self.assertLess(max(gaps[6:]), 1500, gaps)
        self.assertEqual(d.invoke("show_window"), ["ok", None])
        self.assertEqual(d.invoke("is_window_visible"), ["ok", True])


def popup_windows(env):
    """Top-level windows that look like menus: ours (by WM class), larger than a stub."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True,
                         text=True, timeout=10).stdout
    return {line.split()[0] for line in out.splitlines()
            if '("org.sunhollow.Sunhollow" "org.sunhollow.Sunhollow")' in line
            and "10x10" not in line}


class ContextMenuTest(unittest.TestCase):
    def test_menu_only_in_text_fields(self):
        with harness.World() as world:
            app = world.start()
            d = world.drive(app)
            env = world.env
            d.execute("window.__menus = 0;"
                      "document.addEventListener('contextmenu', () => window.__menus++);"
                      "const i = document.createElement('input'); i.id = 'probe-field';"
                      "i.style = 'position:fixed;left:10px;top:10px;width:200px;height:40px;"
                      "z-index:99999'; document.body.appendChild(i);")
            r = d.rect()
            before = popup_windows(env)

            def right_click(x, y):
                subprocess.run(["xdotool", "mousemove", str(r["x"] + x), str(r["y"] + y),
                                "click", "3"], env=env, check=True, timeout=10)

            # On the clock face: the page sees the click, and no menu opens. Had one
            # opened, its grab would swallow the next click and the wait below fail.
            right_click(350, 220)
            wait_for(lambda: d.execute("return window.__menus") == 1, what="the first click")
            # In a text field the editing menu is kept.
            right_click(60, 30)
            wait_for(lambda: d.execute("return window.__menus") == 2, what="the second click")
            menus = wait_for(lambda: popup_windows(env) - before, what="the editing menu")
            self.assertEqual(len(menus), 1, menus)


class EnvironmentTest(unittest.TestCase):
    def test_an_explicit_renderer_choice_stays(self):
        with harness.World() as world:
            for value in ("0", ""):
                app = world.start(extra_env={"WEBKIT_DISABLE_DMABUF_RENDERER": value})
                world.drive(app)
                self.assertEqual(web_process_env(app).get("WEBKIT_DISABLE_DMABUF_RENDERER"),
                                 value)
                world.driver.detach()
                harness.stop(app.proc)


class NoBusTest(unittest.TestCase):
    def test_starts_without_a_session_bus(self):
        with harness.World(bus=False) as world:
            app = world.start()
            d = world.drive(app)
            self.assertEqual(d.invoke("is_window_visible"), ["ok", True])


if __name__ == "__main__":
    unittest.main()
