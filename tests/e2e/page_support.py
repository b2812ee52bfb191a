"""What the page tests share: alarm records stored the way the alarm manager
stores them, a few more WebDriver calls (find, click, key presses), the page's
state read over WebDriver, the X server's view of the window, screenshots, and a
private German locale."""

import atexit
import datetime
import functools
import json
import os
import shutil
import subprocess
import tempfile
import time

import harness
from harness import wait_for

# The alarm manager passes "morrowset-alarms" to Storage, which puts its own
# "morrowset-" in front once more.
ALARMS_KEY = "morrowset-morrowset-alarms"
LANGUAGE_KEY = "sunhollow-language"
TIME_FORMAT_KEY = "use24HourFormat"

# Python's weekday() counts from Monday; the page's codes start with Sunday.
DAY_CODES = ["so", "mo", "di", "mi", "do", "fr", "sa"]

# Pictures are kept where SUNHOLLOW_SCREENS points; otherwise they live in a
# temporary folder removed when the tests end.
SCREENS = os.environ.get("SUNHOLLOW_SCREENS")

W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
ESCAPE_KEY = "\ue00c"
TAB_KEY = "\ue004"
ENTER_KEY = "\ue007"


def day_code(moment):
    return DAY_CODES[(moment.weekday() + 1) % 7]


def hhmm(moment):
    return moment.strftime("%H:%M")


def alarm_record(time_text, days, **fields):
    """A full alarm record as the alarm manager writes it."""
    stamp = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
    record = {
        "id": f"alarm-e2e-{time.time_ns()}",
        "time": time_text,
        "label": "",
        "enabled": True,
        "repeatType": "recurring",
        "days": list(days),
        "sound": "classic-alarm",
        "volume": {"start": 0.1, "end": 0.7, "duration": 30},
        "snooze": {"enabled": True, "duration": 5},
        "fadeEnabled": True,
        "createdAt": stamp.replace("+00:00", "Z"),
    }
    record.update(fields)
    return record


def coming_minute(now=None):
    """The start of the next minute, or of the one after when the next one begins
    within ten seconds, so that a program started now is surely running when it
    comes."""
    now = now or datetime.datetime.now()
    target = now.replace(second=0, microsecond=0) + datetime.timedelta(minutes=1)
    if now.second > 50:
        target += datetime.timedelta(minutes=1)
    return target


def wait_for_roomy_minute(margin_s=6):
    """Waits, when the current minute is about to end, for the next one to begin:
    an alarm for the current minute then surely rings inside it."""
    now = datetime.datetime.now()
    if now.second < 60 - margin_s:
        return now
    end = now.replace(second=0, microsecond=0) + datetime.timedelta(minutes=1)
    wait_for(lambda: datetime.datetime.now() >= end, timeout=margin_s + 2, interval=0.1,
             what="the next minute")
    return datetime.datetime.now()


# --- WebDriver calls the harness leaves out ---------------------------------


def find(driver, css):
    value = driver._call("POST", f"/session/{driver.session}/element",
                         {"using": "css selector", "value": css})
    return value[W3C_ELEMENT]


def click(driver, css):
    """A real pointer click on the element, as a user would make it."""
    element = find(driver, css)
    driver._call("POST", f"/session/{driver.session}/element/{element}/click", {})


def activate(driver, css):
    """Clicks a button from inside the page, for a click that hides the window.

    WebKitWebDriver answers a pointer click or key press only after the page has
    drawn again, and a hidden window never draws: the command would hang until
    its timeout although the click took effect at once."""
    driver.execute("document.querySelector(arguments[0]).click();", css)


def type_text(driver, css, text, clear=False):
    """Real key presses into a field, emptied first when `clear`."""
    element = find(driver, css)
    if clear:
        driver._call("POST", f"/session/{driver.session}/element/{element}/clear", {})
    driver._call("POST", f"/session/{driver.session}/element/{element}/value", {"text": text})


def focused(driver):
    """The id of the focused element, else its class names."""
    return driver.execute("const el = document.activeElement;"
                          "return el ? (el.id || el.className) : null;")


def press_key(driver, key):
    """A real key press delivered to the focused document."""
    actions = {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]}
    driver._call("POST", f"/session/{driver.session}/actions", actions)
    driver._call("DELETE", f"/session/{driver.session}/actions")


def press_keys(driver, *keys, shift=False):
    """Real key presses one after another, with Shift held throughout when `shift`."""
    SHIFT = "\ue008"
    steps = [{"type": "keyDown", "value": SHIFT}] if shift else []
    for key in keys:
        steps += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
    if shift:
        steps.append({"type": "keyUp", "value": SHIFT})
    actions = {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]}
    driver._call("POST", f"/session/{driver.session}/actions", actions)
    driver._call("DELETE", f"/session/{driver.session}/actions")


# --- the page's state --------------------------------------------------------


def stored_alarms(driver):
    text = driver.execute(f"return localStorage.getItem('{ALARMS_KEY}')")
    return json.loads(text) if text else []


def store_alarms(driver, records):
    """Writes the alarm list straight into local storage, as another page of the
    origin would, and sends the page the storage event such a write brings: the
    page's storage module reads a key again only after a change it hears of."""
    driver.execute(
        "localStorage.setItem(arguments[0], arguments[1]);"
        "window.dispatchEvent(new StorageEvent('storage', {key: arguments[0],"
        " newValue: arguments[1], storageArea: localStorage}));",
        ALARMS_KEY, json.dumps(records))


def notice_shown(driver):
    return driver.execute(
        "const n = document.getElementById('alarm-notification');"
        "return !n.classList.contains('hidden') && getComputedStyle(n).display !== 'none';")


def text_of(driver, element_id):
    return driver.execute("return document.getElementById(arguments[0]).textContent.trim()",
                          element_id)


def window_visible(driver):
    answer = driver.invoke("is_window_visible")
    assert answer[0] == "ok", answer
    return answer[1]


def map_state(env, title="Sunhollow"):
    """The X server's map state of the program's window ("IsViewable",
    "IsUnMapped", ...), or None while it has no such window."""
    out = subprocess.run(["xwininfo", "-name", title], env=env, capture_output=True,
                         text=True, timeout=10).stdout
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


def open_panel(driver):
    """Opens the settings panel with its button and waits until it shows."""
    click(driver, "#settings-btn")
    wait_for(lambda: driver.execute(
        "return document.querySelector('.settings-panel').classList.contains('visible')"),
        timeout=10, what="the settings panel to open")


def user_status_path(world):
    """Where the host writes the user status file (the next alarm) in `world`."""
    return os.path.join(world.sandbox.config, "sunhollow", "next-alarm.json")


def read_user_status(world):
    """The user status file as JSON, or None while it is missing or unreadable."""
    try:
        with open(user_status_path(world), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def quit_app(world, app):
    """Ends the program the way its quit button does, and answers the exit status."""
    try:
        world.driver.execute("window.SunhollowHost.window.close();")
    except harness.WebDriverError:
        pass  # The session may end with the window.
    world.driver.detach()
    return app.wait()


# --- screenshots -------------------------------------------------------------


def screens_dir():
    global SCREENS
    if SCREENS is None:
        SCREENS = tempfile.mkdtemp(prefix="sunhollow-screens-")
        atexit.register(shutil.rmtree, SCREENS, True)
    os.makedirs(SCREENS, exist_ok=True)
    return SCREENS


def screenshot_window(driver, name):
    path = os.path.join(screens_dir(), name)
    driver.screenshot(path)
    return path


def screenshot_screen(env, name):
    """The whole X screen, as the compositor draws it."""
    path = os.path.join(screens_dir(), name)
    subprocess.run(["import", "-window", "root", path], env=env, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def pixel(env, path, x, y):
    """One pixel of a picture as (r, g, b), read with ImageMagick."""
    out = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         env=env, capture_output=True, text=True, check=True, timeout=30).stdout
    # "0,0: (51,102,204)  #3366CC  srgb(51,102,204)"
    values = out.splitlines()[-1].split("(", 1)[1].split(")", 1)[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


# --- a German locale without touching the machine's ----------------------------


@functools.lru_cache(maxsize=None)
def german_locale_dir():
    """A folder holding a compiled de_DE.UTF-8 locale, for LOCPATH.

    The engine takes its preferred languages from the process's LC_CTYPE locale,
    and glibc only accepts a locale that is compiled; the machine may have none
    but C. Compiling one into a private folder leaves the system alone."""
    folder = tempfile.mkdtemp(prefix="sunhollow-locale-")
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                    os.path.join(folder, "de_DE.UTF-8")], check=True, timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return folder


def remove_german_locale():
    if german_locale_dir.cache_info().currsize:
        shutil.rmtree(german_locale_dir(), ignore_errors=True)
        german_locale_dir.cache_clear()


def german_env():
    """What a German desktop session sets; LC_ALL and LANGUAGE from the caller
    would otherwise win or confuse the choice."""
    return {"LOCPATH": german_locale_dir(), "LANG": "de_DE.UTF-8", "LC_ALL": "",
            "LC_CTYPE": "", "LC_MESSAGES": "", "LANGUAGE": ""}
