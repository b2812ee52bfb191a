"""The guest machine of the suspend-and-wake test: a Debian bookworm tree made by
mmdebstrap from the host's own Debian sources, with the project's .deb installed in
it, packed into an ext4 image, plus its kernel and initrd. Kept under the user's
cache folder, keyed by a hash of the package list, the image recipe and the
package's content, so later runs boot at once."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CUSTOMIZE = os.path.join(HERE, "customize-image")
INSTALL = os.path.join(HERE, "install-package")

# What the guest needs beyond minbase, and the package's dependencies as they are
# today (the engine comes with its driver), so that installing a new build of the
# package into the cached tree mostly finds them there.
PACKAGES = [
    "systemd-sysv", "udev", "dbus", "dbus-user-session", "linux-image-cloud-amd64",
    "polkitd", "pkexec", "xvfb", "webkit2gtk-driver", "python3",
    "fonts-noto-color-emoji", "x11-xserver-utils",
]
IMAGE_SIZE = "4G"


def cache_root():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "sunhollow", "vm")


def package_fingerprint(deb):
    """The package's control data and file checksums: the same for two builds of
    the same tree, whatever the time stamps in the archive."""
    out = []
    for part in ("control", "md5sums"):
        out.append(subprocess.run(["dpkg-deb", "-I", deb, part], check=True,
                                  capture_output=True).stdout)
    return b"\0".join(out)


def _digest(*parts):
    h = hashlib.sha256()
    for part in parts:
        h.update(part if isinstance(part, bytes) else part.encode())
        h.update(b"\0")
    return h.hexdigest()[:16]


def _file(path):
    with open(path, "rb") as f:
        return f.read()


def base_key():
    """The guest tree without the project's package: its packages and recipe."""
    return _digest("\n".join(PACKAGES), _file(CUSTOMIZE), _file(__file__))


def image_key(deb):
    return _digest(base_key(), _file(INSTALL), package_fingerprint(deb))


def _deb822_entries(text):
    stanzas, current = [], {}
    for line in text.splitlines() + [""]:
        if not line.strip():
            if current:
                stanzas.append(current)
            current = {}
            continue
        if line.lstrip().startswith("#"):
            continue
        if ":" in line and not line[0].isspace():
            key, value = line.split(":", 1)
            current[key.strip().lower()] = value.strip()
    return stanzas


def _one_line_entries(text):
    stanzas = []
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words or words[0] != "deb":
            continue
        options = {}
        if words[1].startswith("["):
            end = next(i for i, w in enumerate(words) if w.endswith("]"))
            for opt in " ".join(words[1:end + 1]).strip("[]").split():
                if "=" in opt:
                    k, v = opt.split("=", 1)
                    options[k.lower()] = v
            words = [words[0]] + words[end + 1:]
        stanza = {"types": "deb", "uris": words[1], "suites": words[2],
                  "components": " ".join(words[3:])}
        if "signed-by" in options:
            stanza["signed-by"] = options["signed-by"]
        stanzas.append(stanza)
    return stanzas


def host_sources(suite="bookworm"):
    """The host's enabled Debian sources for `suite` (and its -updates and
    -security), as one deb822 text; None when the host has none."""
    files = []
    if os.path.isfile("/etc/apt/sources.list"):
        files.append("/etc/apt/sources.list")
    folder = "/etc/apt/sources.list.d"
    if os.path.isdir(folder):
        files += [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                  if n.endswith((".list", ".sources"))]
    stanzas = []
    for path in files:
        with open(path, errors="replace") as f:
            text = f.read()
        found = _deb822_entries(text) if path.endswith(".sources") else _one_line_entries(text)
        for s in found:
            if s.get("enabled", "yes").lower() == "no":
                continue
            suites = [x for x in s.get("suites", "").split()
                      if x == suite or x.startswith(suite + "-")]
            if "deb" not in s.get("types", "").split() or not suites or not s.get("uris"):
                continue
            lines = ["Types: deb", "URIs: " + s["uris"], "Suites: " + " ".join(suites),
                     "Components: " + (s.get("components") or "main")]
            if s.get("signed-by"):
                lines.append("Signed-By: " + s["signed-by"])
            stanzas.append("\n".join(lines))
    return "\n\n".join(stanzas) + "\n" if stanzas else None


def _as_root(argv):
    if os.geteuid() == 0:
        return argv
    return ["sudo", "-n", *argv]


def can_build():
    """Why the image cannot be built here, or None when it can."""
    for tool in ("mmdebstrap", "mke2fs", "qemu-img", "dpkg-deb"):
        if not shutil.which(tool):
            return f"{tool} is not installed"
    if os.geteuid() != 0 and subprocess.run(["sudo", "-n", "true"],
                                            capture_output=True).returncode != 0:
        return "building the guest image needs root (or sudo without a password)"
    return None


def _build_base(root, key, work, log):
    """The bootstrapped and customised tree as a tarball (owners and modes kept),
    with its package lists, so that the package can be added later."""
    target = os.path.join(root, f"base-{key}.tar")
    if os.path.exists(target):
        return target, False
    argv = ["mmdebstrap", "--variant=minbase", "--mode=root",
            "--include=" + ",".join(PACKAGES),
            "--aptopt=Acquire::Check-Valid-Until \"false\"",
            "--aptopt=APT::Install-Recommends \"false\"",
            "--skip=cleanup/apt/lists"]
    merged = "/usr/share/mmdebstrap/hooks/merged-usr"
    if os.path.isdir(merged):
        # usrmerge itself would pull in perl.
        argv.append("--hook-dir=" + merged)
    partial = os.path.join(work, "base.tar")
    argv += ["--customize-hook=" + f'"{CUSTOMIZE}" "$1"', "bookworm", partial]
    sources = host_sources()
    if sources:
        listing = os.path.join(work, "host.sources")
        with open(listing, "w") as f:
            f.write(sources)
        argv.append(listing)
    log(f"building the guest's base tree (mmdebstrap, key {key})")
    with open(os.path.join(work, "mmdebstrap.log"), "wb") as out:
        built = subprocess.run(_as_root(argv), stdout=out, stderr=subprocess.STDOUT,
                               timeout=1500)
    if built.returncode != 0:
        with open(os.path.join(work, "mmdebstrap.log"), errors="replace") as f:
            tail = f.read()[-3000:]
        raise RuntimeError(f"mmdebstrap failed ({built.returncode}):\n{tail}")
    subprocess.run(_as_root(["mv", partial, target]), check=True)
    return target, True


def ensure_image(deb, log):
    """The cached image for `deb`, built first when missing (from the cached base
    tree when there is one). Answers (folder, what was built, seconds spent)."""
    started = time.monotonic()
    root = cache_root()
    base = base_key()
    key = image_key(deb)
    folder = os.path.join(root, key)
    if os.path.exists(os.path.join(folder, "complete")):
        return folder, "nothing", time.monotonic() - started
    reason = can_build()
    if reason:
        raise RuntimeError(reason)
    os.makedirs(root, exist_ok=True)
    # Older images and base trees are of no further use; each is about a gigabyte.
    for name in os.listdir(root):
        if name not in (key, f"base-{base}.tar"):
            subprocess.run(_as_root(["rm", "-rf", "--one-file-system",
                                     os.path.join(root, name)]), capture_output=True)
    work = tempfile.mkdtemp(prefix="sunhollow-vm-image-", dir=root)
    try:
        tarball, base_built = _build_base(root, base, work, log)
        log(f"installing the package into the guest tree (key {key})")
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        subprocess.run(_as_root(["tar", "-xpf", tarball, "--numeric-owner", "--xattrs",
                                 "--xattrs-include=*", "-C", tree]), check=True, timeout=600)
        installed = subprocess.run(_as_root([INSTALL, tree, os.path.abspath(deb)]),
                                   capture_output=True, text=True, timeout=900)
        if installed.returncode != 0:
            raise RuntimeError("installing the package into the guest failed:\n"
                               + (installed.stdout + installed.stderr)[-3000:])
        staging = os.path.join(work, "out")
        os.makedirs(staging)
        boot = os.path.join(tree, "boot")
        kernels = sorted(n for n in os.listdir(boot) if n.startswith("vmlinuz-"))
        initrds = sorted(n for n in os.listdir(boot) if n.startswith("initrd.img-"))
        if not kernels or not initrds:
            raise RuntimeError("the guest tree has no kernel or initrd in /boot")
        subprocess.run(_as_root(["cp", os.path.join(boot, kernels[-1]),
                                 os.path.join(staging, "vmlinuz")]), check=True)
        subprocess.run(_as_root(["cp", os.path.join(boot, initrds[-1]),
                                 os.path.join(staging, "initrd.img")]), check=True)
        raw = os.path.join(work, "root.raw")
        subprocess.run(_as_root(["mke2fs", "-q", "-t", "ext4", "-L", "sunhollow-vm",
                                 "-d", tree, "-F", raw, IMAGE_SIZE]),
                       check=True, capture_output=True, timeout=600)
        subprocess.run(["qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw,
                        os.path.join(staging, "root.qcow2")],
                       check=True, capture_output=True, timeout=600)
        if os.geteuid() != 0:
            subprocess.run(_as_root(["chown", "-R", f"{os.getuid()}:{os.getgid()}", staging]),
                           check=True)
        with open(os.path.join(staging, "packages"), "w") as f:
            f.write("\n".join(PACKAGES) + "\n")
        open(os.path.join(staging, "complete"), "w").close()
        os.rename(staging, folder)
    finally:
        # --one-file-system: never into anything mounted below the work folder.
        subprocess.run(_as_root(["rm", "-rf", "--one-file-system", work]), capture_output=True)
    built = "base tree and image" if base_built else "image"
    return folder, built, time.monotonic() - started
