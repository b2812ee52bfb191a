"""Starts the real world around the real program: an X server, a private session
bus, a throwaway home, the program itself and WebKitWebDriver attached to it.

Every process started here is ended here, by PID. Waiting is on conditions
(a line on a pipe, a socket accepting, a predicate turning true), never on
fixed sleeps.
"""

import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

BINARY = os.environ.get("SUNHOLLOW_BINARY", "")


def wait_for(predicate, timeout=20.0, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a truthy value, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def read_line_from_fd(fd, timeout):
    """Reads one line written by a child to the pipe `fd`."""
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while not data.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise TimeoutError("no line from child")
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.02)
            continue
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def stop(proc, sig=signal.SIGTERM, timeout=10):
    """Ends one process we started, by its PID, and reaps it."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, sig)
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
    except ProcessLookupError:
        pass


def descendants(pid):
    """PIDs of every process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


class Processes(contextlib.ExitStack):
    """Remembers what it started and ends it in reverse order."""

    def spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, **kwargs)
        self.callback(stop, proc)
        return proc


def start_display(procs, compositor=False):
    """A real X server on a free display number; answers the DISPLAY value."""
    r, w = os.pipe()
    procs.spawn(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = read_line_from_fd(r, 20)
    os.close(r)
    display = f":{number}"
    if compositor and shutil.which("xcompmgr"):
        env = dict(os.environ, DISPLAY=display)
        procs.spawn(["xcompmgr"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return display


def start_bus(procs, kind="session"):
    """A private bus daemon; answers its address."""
    r, w = os.pipe()
    procs.spawn(
        ["dbus-daemon", f"--{kind}" if kind in ("session", "system") else kind, "--nofork",
         f"--print-address={w}"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    address = read_line_from_fd(r, 20)
    os.close(r)
    return address


class Sandbox:
    """A throwaway home with its XDG folders, so nothing touches the real user."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="sunhollow-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.home, ".local", "share")
        self.config = os.path.join(self.home, ".config")
        self.cache = os.path.join(self.home, ".cache")
        self.runtime = os.path.join(self.root, "run")
        for d in (self.data, self.config, self.cache, self.runtime):
            os.makedirs(d, mode=0o700, exist_ok=True)

    def env(self):
        return {
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.root,
        }

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class WebDriverError(RuntimeError):
    pass


class WebDriver:
    """The few WebDriver calls the tests need, over plain HTTP."""

    def __init__(self, procs, env):
        self.port = free_port()
        self.proc = procs.spawn(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: port_open(self.port), what="WebKitWebDriver")
        self.session = None

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def attach(self, inspector_port):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "targetAddress": f"127.0.0.1:{inspector_port}"}}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def detach(self):
        if self.session:
            with contextlib.suppress(Exception):
                self._call("DELETE", f"/session/{self.session}", timeout=10)
            self.session = None

    def execute(self, script, *args):
        return self._call("POST", f"/session/{self.session}/execute/sync",
                          {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._call("POST", f"/session/{self.session}/execute/async",
                          {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls a host command through the page's bridge: ("ok", value) or ("err", text)."""
        script = """
            const done = arguments[arguments.length - 1];
            const [command, args] = arguments;
            window.SunhollowHost.invoke(command, args === null ? undefined : args)
              .then((v) => done(['ok', v]), (e) => done(['err', e]));"""
        return list(self.execute_async(script, command, args))

    def rect(self):
        return self._call("GET", f"/session/{self.session}/window/rect")

    def screenshot(self, path):
        import base64
        png = self._call("GET", f"/session/{self.session}/screenshot")
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))

    def url(self):
        return self._call("GET", f"/session/{self.session}/url")


class App:
    """The real program, started by us so we own its PID and exit status."""

    def __init__(self, procs, env, args=(), automation=True, wrapper=()):
        self.inspector_port = free_port() if automation else None
        full_env = dict(env)
        if automation:
            full_env["SUNHOLLOW_AUTOMATION"] = "1"
            full_env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        self.log = tempfile.TemporaryFile()
        # `wrapper` is a command that runs the program in turn (a sandbox).
        self.proc = procs.spawn([*wrapper, BINARY, *args], env=full_env, stdout=self.log,
                                stderr=subprocess.STDOUT)
        if automation:
            wait_for(lambda: port_open(self.inspector_port) or self.proc.poll() is not None,
                     what="the program's automation port")

    def wait(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")


class World:
    """An X server, a session bus and a home: what a desktop session gives the program."""

    def __init__(self, compositor=False, bus=True):
        self.procs = Processes()
        self.sandbox = Sandbox()
        self.procs.callback(self.sandbox.cleanup)
        try:
            self.display = start_display(self.procs, compositor)
            self.bus = start_bus(self.procs) if bus else None
        except Exception:
            self.procs.close()
            raise
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DBUS_", "SUNHOLLOW_", "WEBKIT_INSPECTOR"))}
        self.env.update(self.sandbox.env())
        self.env["DISPLAY"] = self.display
        self.env.pop("WAYLAND_DISPLAY", None)
        if self.bus:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        else:
            # No bus at all: a dead address, so nothing autolaunches one.
            self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(
                self.sandbox.root, "no-bus")
        # Never the machine's system bus.
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(
            self.sandbox.root, "no-system-bus")
        self.driver = None

    def start(self, args=(), automation=True, extra_env=None, wrapper=()):
        env = dict(self.env, **(extra_env or {}))
        return App(self.procs, env, args, automation, wrapper)

    def drive(self, app):
        """Attaches WebDriver to a started program and waits for its page's bridge."""
        if self.driver is None:
            self.driver = WebDriver(self.procs, self.env)
        else:
            self.driver.detach()
        self.driver.attach(app.inspector_port)
        wait_for(lambda: self.driver.execute(
            "return document.readyState === 'complete' && !!window.SunhollowHost"),
            what="the page and its bridge")
        return self.driver

    def close(self):
        if self.driver:
            self.driver.detach()
        self.procs.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
