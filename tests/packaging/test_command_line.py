"""The command line over SSH: --help and --version answer without a display and
without touching the session bus (so a running instance never hears of them), and
an unknown option is refused with one line and status 2."""

import os
import re
import socket
import subprocess
import tempfile
import threading
import unittest

BINARY = os.environ["SUNHOLLOW_BINARY"]
SOURCE = os.environ["SUNHOLLOW_SOURCE_DIR"]


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(sunhollow VERSION ([0-9.]+)", f.read()).group(1)


class FakeBus:
    """A socket where the session bus would be: it records every connection and
    closes it at once, so a program that tries the bus fails fast instead of
    waiting for an answer."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "bus")
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(8)
        self.connections = 0
        self.closing = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            if self.closing:
                conn.close()
                return
            self.connections += 1
            conn.close()

    def close(self):
        self.closing = True
        # Wakes the accept call so the thread ends.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.path)
        self.thread.join(timeout=10)
        self.server.close()


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="sunhollow-cli-")
        self.addCleanup(self.folder.cleanup)
        self.bus = FakeBus(self.folder.name)
        self.addCleanup(self.bus.close)
        home = os.path.join(self.folder.name, "home")
        os.makedirs(home)
        # What an SSH login without X forwarding has: no display, no running bus.
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_RUNTIME_DIR": self.folder.name,
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.bus.path}",
            "LANG": "C.UTF-8",
        }

    def run_program(self, *args):
        return subprocess.run([BINARY, *args], env=self.env, capture_output=True, text=True,
                              timeout=60)

    def test_answers_and_refusals_touch_neither_display_nor_bus(self):
        version = project_version()
        cases = [
            # args, status, what stdout starts with, stderr
            (["--help"], 0, "Usage: sunhollow [OPTION]...\n", ""),
            (["--hidden", "--help"], 0, "Usage: sunhollow [OPTION]...\n", ""),
            (["--version"], 0, f"sunhollow (Sunhollow) {version}\n", ""),
            (["--variant", "holz", "--version"], 0, f"sunhollow (Sunhollow) {version}\n", ""),
            (["--bogus"], 2, "",
             "sunhollow: unrecognized option '--bogus'; try 'sunhollow --help' for more "
             "information\n"),
            (["--hidden=1", "--help"], 2, "",
             "sunhollow: unrecognized option '--hidden=1'; try 'sunhollow --help' for more "
             "information\n"),
            # The commands for the running program refuse their usage errors alone.
            (["alarm", "add", "07:00", "--help"], 0, "Usage: sunhollow [OPTION]...\n", ""),
            (["alarm", "add", "07:00", "--days", "mo-xx"], 2, "",
             "sunhollow: invalid --days: no day range 'mo-xx'; use day codes or names separated "
             "by commas, such as mo,fr or mon-fri; try 'sunhollow --help' for more information\n"),
            (["snooze", "now"], 2, "",
             "sunhollow: unexpected argument 'now' for 'snooze'; try 'sunhollow --help' for more "
             "information\n"),
        ]
        for args, status, stdout_start, stderr in cases:
            with self.subTest(args=args):
                result = self.run_program(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr, stderr)
                if stdout_start:
                    self.assertTrue(result.stdout.startswith(stdout_start), result.stdout)
                else:
                    self.assertEqual(result.stdout, "")
        self.assertEqual(self.bus.connections, 0, "no option above may reach the session bus")

        help_text = self.run_program("--help").stdout
        for option in ("--hidden", "--variant NAME", "--help", "--version"):
            self.assertIn(option, help_text)

    def test_a_command_without_a_bus_says_so_and_ends_with_1(self):
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.folder.name, "none")
        result = self.run_program("next")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertTrue(result.stderr.startswith("sunhollow: cannot reach the session bus: "),
                        result.stderr)

    def test_a_plain_start_does_reach_for_bus_and_display(self):
        # The counterpart of the test above: without those options the program runs
        # its guard (the bus) and then needs the display it does not have.
        result = self.run_program("--hidden")
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot open the display", result.stderr)
        self.assertGreaterEqual(self.bus.connections, 1)


if __name__ == "__main__":
    unittest.main()
