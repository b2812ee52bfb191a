"""The program as it is installed: the files an install into a temporary prefix
places (every icon size, rendered at its size), and the Debian package: lintian has
no errors to report, its dependencies come from the libraries, and it installs with
dpkg into a throwaway copy of the system, runs from there and is removed completely."""

import os
import shutil
import subprocess
import tempfile
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

SOURCE = os.environ["SUNHOLLOW_SOURCE_DIR"]
BUILD = os.environ["SUNHOLLOW_BUILD_DIR"]
APP_ID = "org.sunhollow.Sunhollow"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]

EXPECTED_FILES = sorted(
    ["bin/sunhollow",
     "lib/sunhollow/web-extensions/libsunhollow-web-extension.so",
     f"share/applications/{APP_ID}.desktop",
     f"share/metainfo/{APP_ID}.metainfo.xml",
     "share/man/man1/sunhollow.1",
     "share/doc/sunhollow/OFL-1.1-Orbitron.txt",
     f"share/dbus-1/interfaces/{APP_ID}.Alarms.xml",
     f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"]
    + [f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES])


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)


def files_below(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="sunhollow-install-")
        self.addCleanup(self.tmp.cleanup)

    def test_install_into_a_prefix_places_every_file(self):
        prefix = os.path.join(self.tmp.name, "prefix")
        result = run(["cmake", "--install", BUILD, "--prefix", prefix])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(files_below(prefix), EXPECTED_FILES)
        for size in ICON_SIZES:
            picture = GdkPixbuf.Pixbuf.new_from_file(
                os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"))
            self.assertEqual((picture.get_width(), picture.get_height()), (size, size))
            self.assertTrue(picture.get_has_alpha())
        # The installed tree as software centres read it: metainfo, launcher and icons.
        tree = run(["appstreamcli", "validate-tree", "--no-net", prefix])
        self.assertEqual(tree.returncode, 0, tree.stdout + tree.stderr)
        entry = run(["desktop-file-validate",
                     os.path.join(prefix, f"share/applications/{APP_ID}.desktop")])
        self.assertEqual((entry.returncode, entry.stdout), (0, ""))

    def test_debian_package_installs_runs_and_is_removed_completely(self):
        out = os.path.join(self.tmp.name, "out")
        built = run([os.path.join(SOURCE, "packaging", "build-deb"), "--build-dir", BUILD, out])
        self.assertEqual(built.returncode, 0, built.stderr)
        deb = built.stdout.strip().splitlines()[-1]
        self.assertTrue(os.path.isfile(deb), deb)

        lint = run(["lintian", "--fail-on", "error", deb])
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        self.assertNotIn("E: ", lint.stdout)

        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        # Computed from the executable's libraries, plus what the scripts run.
        for needed in ("libc6 (>=", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsoup-3.0-0",
                       "libbrotli1", "pkexec", "util-linux", "fonts-noto-color-emoji"):
            self.assertIn(needed, depends)
        listing = run(["dpkg-deb", "-c", deb]).stdout
        self.assertIn("./usr/share/doc/sunhollow/copyright", listing)

        self.install_in_sandbox(deb)

    def install_in_sandbox(self, deb):
        if os.geteuid() != 0:
            self.skipTest("dpkg -i in a sandbox needs root")
        if not shutil.which("bwrap"):
            self.skipTest("bwrap is not installed")
        self.assertIsNone(shutil.which("sunhollow", path="/usr/bin"),
                          "the machine itself must not have the package")
        report = os.path.join(self.tmp.name, "report")
        os.makedirs(report)
        # Everything dpkg writes lands in throwaway layers over the real folders.
        script = r"""
set -u
paths=$(dpkg-deb --fsys-tarfile "$DEB" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$')
for p in $paths; do [ -e "$p" ] && echo "$p"; done >"$REPORT/before"
dpkg -i "$DEB" >"$REPORT/install.log" 2>&1; echo $? >"$REPORT/install.status"
dpkg-query -W -f='${Status}' sunhollow >"$REPORT/status" 2>&1
command -v sunhollow >"$REPORT/which"
sunhollow --version >"$REPORT/version" 2>&1; echo $? >"$REPORT/version.status"
dpkg -L sunhollow >"$REPORT/listed"
dpkg -r sunhollow >"$REPORT/remove.log" 2>&1; echo $? >"$REPORT/remove.status"
for p in $paths; do [ -e "$p" ] || [ -L "$p" ] && echo "$p"; done >"$REPORT/after"
dpkg-query -W -f='${Status}' sunhollow >"$REPORT/status.after" 2>&1
true
"""
        sandbox = ["bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                   "--overlay-src", "/usr", "--tmp-overlay", "/usr",
                   "--overlay-src", "/etc", "--tmp-overlay", "/etc",
                   "--overlay-src", "/var", "--tmp-overlay", "/var",
                   "--bind", os.path.dirname(deb), os.path.dirname(deb),
                   "--bind", report, report,
                   "--unshare-pid", "--die-with-parent",
                   "--setenv", "DEB", deb, "--setenv", "REPORT", report,
                   "--setenv", "DEBIAN_FRONTEND", "noninteractive",
                   "/bin/bash", "-c", script]
        result = run(sandbox)
        self.assertEqual(result.returncode, 0, result.stderr)

        def read(name):
            with open(os.path.join(report, name)) as f:
                return f.read().strip()

        self.assertEqual(read("install.status"), "0", read("install.log"))
        self.assertEqual(read("status"), "install ok installed")
        self.assertEqual(read("which"), "/usr/bin/sunhollow")
        self.assertEqual(read("version.status"), "0")
        self.assertTrue(read("version").startswith("sunhollow (Sunhollow) "), read("version"))
        listed = read("listed").splitlines()
        for name in EXPECTED_FILES:
            self.assertIn(os.path.join("/usr", name) + ("" if "man1" not in name else ".gz"),
                          listed)
        self.assertEqual(read("remove.status"), "0", read("remove.log"))
        before = set(read("before").splitlines())
        after = set(read("after").splitlines())
        # What is left is only what was there before (shared folders such as /usr/bin).
        self.assertEqual(sorted(after - before), [], "left behind by dpkg -r")
        self.assertTrue(all(not p.startswith("/usr/share/doc/sunhollow") for p in before))
        self.assertNotIn("install ok installed", read("status.after"))
        # Nothing of it reached the real system.
        self.assertFalse(os.path.exists("/usr/bin/sunhollow"))
        self.assertNotIn("ok installed",
                         run(["dpkg-query", "-W", "-f=${Status}", "sunhollow"]).stdout)


if __name__ == "__main__":
    unittest.main()
