"""The page's web process in WebKit's bubblewrap sandbox: it sees the system's
read-only folders and what was granted, never the user's files, while the page
still works; where bubblewrap cannot make a sandbox the program says so once and
runs without it."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

BWRAP = "/usr/bin/bwrap"
OFF_LINE = "web content sandbox off: "


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def web_processes(app):
    """PIDs of the program's WebKitWebProcess processes (not their bwrap parents)."""
    return [p for p in harness.descendants(app.proc.pid)
            if cmdline(p) and os.path.basename(cmdline(p)[0]) == b"WebKitWebProcess"]


def sees(pid, path):
    """Whether `path` exists as process `pid` sees the file system."""
    return os.path.exists(f"/proc/{pid}/root{path}")


# A page script's attempts to read the user's file: fetch, an image, a frame.
READ_ATTEMPTS = """
const done = arguments[arguments.length - 1];
const url = arguments[0];
const out = {};
const fetched = fetch(url).then((r) => r.text()).then((t) => 'read: ' + t, (e) => 'failed');
const image = new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve('loaded');
  img.onerror = () => resolve('failed');
  img.src = url;
});
const frame = new Promise((resolve) => {
  const f = document.createElement('iframe');
  f.onload = () => {
    let text = null;
    try { text = f.contentDocument && f.contentDocument.body.textContent; } catch (e) {}
    resolve(text ? 'read: ' + text : 'failed');
  };
  f.src = url;
  document.body.appendChild(f);
  setTimeout(() => resolve('failed'), 3000);
});
Promise.all([fetched, image, frame]).then(([a, b, c]) => {
  out.fetch = a; out.image = b; out.frame = c; done(out);
});
"""


@unittest.skipUnless(os.access(BWRAP, os.X_OK), "bubblewrap is not installed")
class WebSandboxTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def test_the_web_process_cannot_see_the_users_files_and_the_page_works(self):
        secret = os.path.join(self.world.sandbox.home, "Documents", "secret.txt")
        os.makedirs(os.path.dirname(secret))
        with open(secret, "w") as f:
            f.write("the user's own words")
        # A small picture as a user's file an <img> could show.
        picture = os.path.join(self.world.sandbox.home, "Pictures", "me.svg")
        os.makedirs(os.path.dirname(picture))
        with open(picture, "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>')

        app = self.world.start()
        d = self.world.drive(app)
        refusal = [line for line in app.output().splitlines() if OFF_LINE in line]
        if refusal:
            # The program found bubblewrap unable to work here and said why.
            self.skipTest(refusal[0])
        pids = wait_for(lambda: web_processes(app), what="the web process")
        for pid in pids:
            # Run by bubblewrap, in a mount namespace of its own.
            parent = int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
            self.assertEqual(os.path.basename(cmdline(parent)[0]), b"bwrap")
            self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"),
                                os.readlink(f"/proc/{app.proc.pid}/ns/mnt"))
            # The program sees the user's files; the page's process does not.
            for path in (secret, picture):
                self.assertTrue(sees(app.proc.pid, path))
                self.assertFalse(sees(pid, path), path)
            self.assertFalse(sees(pid, self.world.sandbox.home + "/Documents"))
            # The system's own folders are there, read-only.
            self.assertTrue(sees(pid, "/usr/share"))

        for path in (secret, picture, "/etc/hostname"):
            attempts = d.execute_async(READ_ATTEMPTS, "file://" + path)
            self.assertEqual(attempts, {"fetch": "failed", "image": "failed", "frame": "failed"},
                             path)

        # The page still works: the bridge, local storage across a restart.
        self.assertEqual(d.invoke("is_window_visible"), ["ok", True])
        d.execute("localStorage.setItem('sandbox-probe', 'kept');")
        self.assertEqual(d.invoke("hide_window"), ["ok", None])
        d.execute("setTimeout(() => window.close(), 0);")
        self.assertEqual(app.wait(timeout=30), 0, app.output())
        app = self.world.start()
        d = self.world.drive(app)
        self.assertEqual(d.execute("return localStorage.getItem('sandbox-probe');"), "kept")

    @unittest.skipUnless(os.geteuid() == 0, "a bwrap that cannot work is put in place as root")
    def test_without_a_working_bubblewrap_the_program_runs_unsandboxed_and_says_so(self):
        # /bin/false where WebKit and the program look for bubblewrap: as on a
        # machine that forbids the namespaces it needs.
        wrapper = ("bwrap", "--bind", "/", "/", "--dev-bind", "/dev", "/dev",
                   "--ro-bind", shutil.which("false"), BWRAP, "--die-with-parent", "--")
        app = self.world.start(wrapper=wrapper)
        d = self.world.drive(app)
        self.assertEqual(d.invoke("is_window_visible"), ["ok", True])
        lines = [line for line in app.output().splitlines() if OFF_LINE in line]
        self.assertEqual(len(lines), 1, app.output())
        self.assertIn("Sunhollow-WARNING", lines[0])
        self.assertTrue(lines[0].endswith(
            OFF_LINE + "bubblewrap cannot make a sandbox on this machine"), lines[0])
        # The program runs under the wrapper; its web process beside it, unwrapped.
        program = next(p for p in harness.descendants(app.proc.pid)
                       if cmdline(p) and cmdline(p)[0] == harness.BINARY.encode())
        pids = wait_for(lambda: web_processes(app), what="the web process")
        for pid in pids:
            self.assertEqual(os.readlink(f"/proc/{pid}/ns/mnt"),
                             os.readlink(f"/proc/{program}/ns/mnt"))
            self.assertTrue(sees(pid, self.world.sandbox.home + "/.config"))


if __name__ == "__main__":
    unittest.main()
