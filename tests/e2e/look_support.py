"""Pictures of the real page compared with reference images kept in the tests.

A picture is a window screenshot, cropped to a region given in CSS pixels and
halved, so the references stay small. It is compared with ImageMagick: pixels
that differ by more than FUZZ count, and at most TOLERANCE of them may.

To draw the references again after an intended change of the look:

    SUNHOLLOW_UPDATE_REFERENCES=1 ctest --test-dir build -R e2e_test_look

and look at the new pictures in tests/e2e/reference/ before committing them.
"""

import os
import socket
import subprocess
import threading

import page_support as ps

REFERENCES = os.path.join(os.path.dirname(__file__), "reference")
UPDATE = os.environ.get("SUNHOLLOW_UPDATE_REFERENCES") == "1"
FUZZ = "8%"
TOLERANCE = 0.01

# Holds the face at 12:34 on a Wednesday with the colon lit: the tick draws that
# moment and the blink stops, so pictures taken at any time look the same. The
# face's own drawing stays, so the 12-hour format still shows.
FREEZE_FACE = """
    clearTimeout(colonTimer);
    colonTimer = null;
    if (!window.testFrozenMoment) {
      const draw = drawClockFace;
      window.testFrozenMoment = new Date(2026, 0, 7, 12, 34);
      drawClockFace = function () { draw(window.testFrozenMoment); };
    }
    blinkColon = function () {};
    drawClockFace();
    document.querySelector('.colon').classList.remove('colon-dim');"""

# A fixed list for the pictures of the panel and the editor: a weekly alarm whose
# coming occurrence is skipped (a skip far ahead stays pending whatever the date),
# a one-time alarm and a switched-off one. Labels keep the texts free of the date.
FIXED_LIST = [
    ps.alarm_record("07:00", ["mo", "di", "mi", "do", "fr"], id="look-weekly", label="Wake up",
                    skipUntil="2099-01-07T07:00"),
    ps.alarm_record("09:30", ["sa"], id="look-once", label="Dentist", repeatType="once"),
    ps.alarm_record("06:15", ["so", "sa"], id="look-off", label="Gym", enabled=False),
]

# Shows a stored list, with the next-alarm line fixed: which alarm comes next
# depends on the date.
SHOW_FIXED_LIST = """
    renderAlarms();
    // The line follows what rings next; seen now, it stays as fixed below.
    announceNextRing();
    document.getElementById('next-alarm-text').textContent = 'Wake up, 07:00';"""

EMPTY_LIST = """
    AlarmManager.clearAllAlarms();
    renderAlarms();"""

# The Wake Helper box drawn as installed with its next wake, no RTC line, and no
# RTC read pending that could draw one; answers the state to restore.
FIX_WAKE_HELPER = """
    const before = [wakeHelperInstalled, wakeHelperNextWake];
    clearTimeout(rtcWakeTimer);
    rtcWakeTimer = null;
    // Every schedule sent reads the next wake back from the host, which holds
    // none here: kept from redrawing the fixed line until restored.
    if (!window.realRefreshWakeHelperNext) window.realRefreshWakeHelperNext = refreshWakeHelperNext;
    refreshWakeHelperNext = async () => {};
    updateWakeHelperUI(true);
    showWakeHelperNext('2099-01-07 06:59');
    showRtcWake(null);
    return before;"""

RESTORE_WAKE_HELPER = """
    const [installed, next] = arguments[0];
    if (window.realRefreshWakeHelperNext) refreshWakeHelperNext = window.realRefreshWakeHelperNext;
    updateWakeHelperUI(installed);
    if (next === null) hideWakeHelperNext(); else showWakeHelperNext(next);
    showRtcWake(null);"""

# True once no transition or finite animation is running.
SETTLED = """
    return document.getAnimations().every(
      (a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity);"""

# Stops the endless ringing animations at their start, where the case is at rest.
HOLD_ANIMATIONS = """
    for (const a of document.getAnimations()) { a.pause(); a.currentTime = 0; }"""


# WebKitWebDriver answers a screenshot only after the page draws again, and a
# frozen face draws nothing: a one-pixel mark in the window's empty bottom-right
# corner fades for a moment, so frames keep coming while the screenshot waits.
POKE = """
    let mark = document.getElementById('test-repaint-mark');
    if (!mark) {
      mark = document.createElement('div');
      mark.id = 'test-repaint-mark';
      mark.style.cssText = 'position: fixed; right: 0; bottom: 0; width: 1px; height: 1px;' +
        'pointer-events: none; background-color: rgba(0, 0, 0, 0.01);' +
        'transition: background-color 0.6s linear;';
      document.body.append(mark);
      mark.getBoundingClientRect();
    }
    const a = 'rgba(0, 0, 0, 0.01)', b = 'rgba(0, 0, 0, 0.02)';
    mark.style.backgroundColor = mark.style.backgroundColor === b ? a : b;"""


def screenshot(driver, name):
    """A window screenshot that also works while nothing on the page changes."""
    driver.execute(POKE)
    return ps.screenshot_window(driver, name)


def magick(*args):
    return subprocess.run(["convert", *args], capture_output=True, check=True, timeout=60)


def element_rect(driver, css):
    """The element's box in CSS pixels: {x, y, width, height}."""
    return driver.execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return {x: r.x, y: r.y, width: r.width, height: r.height};", css)


def picture(driver, name, region=None, halve=True):
    """Screenshot of the window cropped to `region` (CSS pixels) and halved.

    Answers the path of the picture and the factor from CSS to screenshot
    pixels (the host's zoom)."""
    raw = screenshot(driver, "raw-" + name)
    width = int(magick(raw, "-format", "%w", "info:").stdout)
    zoom = width / driver.execute("return window.innerWidth")
    out = os.path.join(ps.screens_dir(), name)
    crop = []
    if region:
        x, y = round(region["x"] * zoom), round(region["y"] * zoom)
        w, h = round(region["width"] * zoom), round(region["height"] * zoom)
        crop = ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    magick(raw, *crop, *(["-resize", "50%"] if halve else []), "-strip", out)
    return out, zoom


def differing_pixels(a, b, fuzz=FUZZ):
    """How many pixels of the two pictures differ by more than `fuzz`, and of how many."""
    size = lambda p: magick(p, "-format", "%wx%h", "info:").stdout.decode()  # noqa: E731
    if size(a) != size(b):
        return None, f"{size(a)} against {size(b)}"
    result = subprocess.run(["compare", "-metric", "AE", "-fuzz", fuzz, a, b, "null:"],
                            capture_output=True, text=True, timeout=60)
    if result.returncode not in (0, 1):
        raise RuntimeError(result.stderr)
    w, h = (int(v) for v in size(a).split("x"))
    return int(float(result.stderr.split()[0])), w * h


def check_picture(test, path, reference_name):
    """Compares a picture with its reference (or writes the reference when updating)."""
    reference = os.path.join(REFERENCES, reference_name)
    if UPDATE:
        os.makedirs(REFERENCES, exist_ok=True)
        magick(path, "-strip", reference)
        return
    test.assertTrue(os.path.exists(reference), f"no reference {reference_name}")
    differing, total = differing_pixels(path, reference)
    test.assertIsNotNone(differing, f"{reference_name}: size {total}")
    test.assertLessEqual(differing, TOLERANCE * total,
                         f"{reference_name}: {differing} of {total} pixels differ; picture "
                         f"kept at {path}")


def rgb_pixels(path, x, y, w, h):
    """The pixels of a region as a list of (r, g, b)."""
    data = magick(path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-").stdout
    return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]


def mean_rgb(path, x, y, w, h):
    pixels = rgb_pixels(path, x, y, w, h)
    return tuple(round(sum(p[i] for p in pixels) / len(pixels)) for i in range(3))


def brightest(path, x, y, w, h):
    return max(rgb_pixels(path, x, y, w, h), key=sum)


class DeadProxy:
    """A proxy on the loopback that takes each connection, notes the request line
    and closes it unanswered. In the program's environment it stands for a machine
    without network, whatever network this one has: the engine sends everything
    for the web through it, and nothing comes back."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.asked = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def env(self):
        url = f"http://127.0.0.1:{self.server.getsockname()[1]}"
        # The loopback stays direct: WebDriver reaches the program through it.
        direct = "127.0.0.1,localhost"
        return {"http_proxy": url, "https_proxy": url, "HTTP_PROXY": url, "HTTPS_PROXY": url,
                "no_proxy": direct, "NO_PROXY": direct}

    def _serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                try:
                    line = conn.recv(4096).split(b"\r\n", 1)[0].decode(errors="replace")
                except OSError:
                    line = ""
                self.asked.append(line)

    def close(self):
        # Shutting the socket down wakes the waiting accept.
        try:
            self.server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.server.close()
        self.thread.join(timeout=10)
