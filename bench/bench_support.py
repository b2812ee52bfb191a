"""What every benchmark here shares: the subjects (the real program, the bare
WebKitGTK window and, when installed, GNOME Clocks as a peer), starting them in a world of their own (Xvfb with a
compositor, a private session bus, a throwaway home, all from the end-to-end
harness), and reading their process trees from /proc.

Set SUNHOLLOW_BINARY to the built program; the bench tools are taken from the
`bench` folder beside it (cmake --build BUILD --target bench builds all three).
Every process started here is ended by PID when its world closes.
"""

import array
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

BINARY = os.environ.get("SUNHOLLOW_BINARY", "")
BENCH_BIN = os.path.join(os.path.dirname(BINARY), "bench") if BINARY else ""
BARE_WINDOW = os.path.join(BENCH_BIN, "bare_window")
FRAME_WATCH = os.path.join(BENCH_BIN, "frame_watch")
BARE_PAGE = os.path.join(HERE, "bare_page.html")

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
CLOCK_TICK = os.sysconf("SC_CLK_TCK")
MIB = 1024 * 1024
# Where a centred 700x650 window lands on the harness's 1280x1024 screen.
WINDOW_RECT = ((1280 - 700) // 2, (1024 - 650) // 2, 700, 650)


def check_built():
    missing = [p for p in (BINARY, BARE_WINDOW, FRAME_WATCH) if not p or not os.access(p, os.X_OK)]
    if missing:
        sys.exit("build first (cmake --build BUILD --target bench) and set SUNHOLLOW_BINARY; "
                 f"missing: {', '.join(missing) or 'SUNHOLLOW_BINARY'}")


class Subject:
    """How to start, drive, hide and show one of the programs compared.

    `automation_var` is the environment variable that lets WebKitWebDriver drive
    it (None: a program without a web view, never driven); `window` the size of
    its top-level window, (0, 0) for one whose size is its own; `frame_rule`
    how its first frame is told ("coverage": as many pixels lit as at the end and
    nearly the final picture, "final": the final picture itself,
    for a program that paints a blank frame first); `env` what its start needs in
    the environment."""

    def __init__(self, name, argv, automation_var, hide, show, needs_bridge,
                 window=(700, 650), frame_rule="coverage", env=None):
        self.name = name
        self.argv = argv
        self.automation_var = automation_var
        self._hide = hide
        self._show = show
        self.needs_bridge = needs_bridge
        self.window = window
        self.frame_rule = frame_rule
        self.env = env or {}

    def hide(self, run):
        self._hide(run)

    def show(self, run):
        self._show(run)


def _invoke_ok(run, command):
    answer = run.driver.invoke(command)
    if answer[0] != "ok":
        raise RuntimeError(f"{command}: {answer}")


def real_subject(binary=None, name="sunhollow"):
    """The program; `binary` another build of it (an older tree, for a before/after)."""
    return Subject(name, [binary or BINARY], "SUNHOLLOW_AUTOMATION",
                   hide=lambda run: _invoke_ok(run, "hide_window"),
                   show=lambda run: _invoke_ok(run, "show_window"),
                   needs_bridge=True)


def bare_subject(query=""):
    page = "file://" + BARE_PAGE + (f"?{query}" if query else "")
    return Subject("bare" + (f"?{query}" if query else ""), [BARE_WINDOW, page],
                   "BARE_AUTOMATION",
                   hide=lambda run: os.kill(run.proc.pid, signal.SIGUSR1),
                   show=lambda run: os.kill(run.proc.pid, signal.SIGUSR2),
                   needs_bridge=False)


CLOCKS = shutil.which("gnome-clocks")


def _x_window_of(run):
    """The visible top-level X window of the run's process, found by its PID."""
    out = wait_for(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(run.proc.pid)], env=run.world.env,
        capture_output=True, text=True).stdout.split(), what=f"{run.subject.name}'s window")
    return out[0]


def _xdotool(run, *args):
    subprocess.run(["xdotool", *args], env=run.world.env, check=True)


def clocks_subject():
    """GNOME Clocks (bench/setup installs it), or None when it is not installed. Its
    settings live in memory for the run; hidden means its window unmapped, as the
    program's hide_window leaves its own."""
    if not CLOCKS:
        return None
    window = {}

    def hide(run):
        window["id"] = _x_window_of(run)
        _xdotool(run, "windowunmap", "--sync", window["id"])

    def show(run):
        _xdotool(run, "windowmap", "--sync", window["id"])

    return Subject("gnome-clocks", [CLOCKS], None, hide=hide, show=show, needs_bridge=False,
                   window=(0, 0), frame_rule="final", env={"GSETTINGS_BACKEND": "memory"})


class Run:
    """One started subject in its own world; owns the PIDs it started."""

    def __init__(self, subject, automation=True, args=(), before_exec=None):
        self.subject = subject
        self.world = harness.World(compositor=True)
        self.driver = None
        try:
            if before_exec:
                before_exec(self.world)
            env = dict(self.world.env, **subject.env)
            self.inspector_port = None
            if automation and subject.automation_var:
                self.inspector_port = harness.free_port()
                env[subject.automation_var] = "1"
                env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector_port}"
            self.log = open(os.path.join(self.world.sandbox.root, "output.log"), "wb")
            self.exec_time = time.monotonic()
            # The tree's output reaches the log through a pipe that the bench empties:
            # a warning written straight to a file would count as the tree's own disk
            # writes (an accessibility bus that never answers makes GTK print one
            # about 25 s after start).
            self.proc = self.world.procs.spawn([*subject.argv, *args], env=env,
                                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self._copier = threading.Thread(target=self._copy_output, daemon=True)
            self._copier.start()
        except Exception:
            self.world.close()
            raise

    def _copy_output(self):
        try:
            for chunk in iter(lambda: self.proc.stdout.read1(65536), b""):
                self.log.write(chunk)
                self.log.flush()
        except (OSError, ValueError):  # the run closed the log first
            pass

    def attach(self):
        """Attaches WebKitWebDriver and waits for the loaded page."""
        wait_for(lambda: harness.port_open(self.inspector_port) or self.proc.poll() is not None,
                 what=f"{self.subject.name}'s automation port")
        self.driver = harness.WebDriver(self.world.procs, self.world.env)
        self.driver.attach(self.inspector_port)
        check = "return document.readyState === 'complete'"
        if self.subject.needs_bridge:
            check += " && !!window.SunhollowHost && typeof updateClock === 'function'"
        wait_for(lambda: self.driver.execute(check), what=f"{self.subject.name}'s page")
        return self.driver

    def tree(self):
        return [self.proc.pid, *harness.descendants(self.proc.pid)]

    def close(self):
        if self.driver:
            self.driver.detach()
        self.world.close()
        # The pipe ends once every process of the tree has; a helper that outlives
        # the world must not hold the bench up.
        self._copier.join(timeout=5)
        self.log.close()
        if not self._copier.is_alive():
            self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def wait_for_tree(run, names=("WebKitWebProces", "WebKitNetworkP"), timeout=30):
    """Waits until the web and network processes run below the program."""
    return wait_for(lambda: all(any(comm(p).startswith(n) for p in run.tree()) for n in names),
                    timeout=timeout, what=f"{run.subject.name}'s web and network processes")


# ---------------------------------------------------------------------------
# Memory
# ---------------------------------------------------------------------------

def _resident_mappings(pid):
    """(start, end) of every mapping of `pid` with resident pages, from smaps."""
    out = []
    start = end = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                lo, hi = first.split("-")
                start, end = int(lo, 16), int(hi, 16)
            elif first == "Rss:" and int(line.split()[1]) > 0:
                out.append((start, end))
    return out


def _present_pfns(pid):
    """The page-frame numbers of every present page of `pid` (root sees them)."""
    pfns = []
    fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    try:
        for start, end in _resident_mappings(pid):
            first = start // PAGE_SIZE
            count = (end - start) // PAGE_SIZE
            step = 1 << 16
            for at in range(first, first + count, step):
                n = min(step, first + count - at)
                entries = array.array("Q")
                entries.frombytes(os.pread(fd, n * 8, at * 8))
                # Bit 63: present; bits 0-54: the PFN.
                pfns.extend(e & ((1 << 55) - 1) for e in entries if e >> 63)
    finally:
        os.close(fd)
    return pfns


def _status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def _pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def _mapping_kind(path):
    if path.startswith("/"):
        base = os.path.basename(path)
        return base.split(".so")[0] if ".so" in base else base
    return path or "anonymous"


def _resident_kinds(pid):
    """(start, end, kind, resident KiB) of every mapping of `pid` with resident pages."""
    out = []
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                parts = line.split(None, 5)
                lo, hi = (int(v, 16) for v in first.split("-"))
                current = [lo, hi, _mapping_kind(parts[5].strip() if len(parts) > 5 else ""), 0]
            elif first == "Rss:" and int(line.split()[1]) > 0:
                current[3] = int(line.split()[1])
                out.append(tuple(current))
    return out


def mapping_split(pids):
    """Per process of `pids`, resident KiB by what the mappings hold: a shared
    library or other file by its base name ("libwebkit2gtk-4.1"), "anonymous" for
    private memory without a name (the JavaScript heap, the engine's caches, most
    malloc arenas), or the kernel's own name ("[heap]", "[stack]"); and the KiB of
    each kind's pages that no other process of `pids` maps ("only"), which is what
    the process adds to the tree's distinct pages."""
    frames, split = {}, {}
    for pid in pids:
        kinds, by_kind = {}, {}
        fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
        try:
            for lo, hi, kind, kib in _resident_kinds(pid):
                kinds[kind] = kinds.get(kind, 0) + kib
                entries = array.array("Q")
                entries.frombytes(os.pread(fd, (hi - lo) // PAGE_SIZE * 8, lo // PAGE_SIZE * 8))
                by_kind.setdefault(kind, set()).update(
                    e & ((1 << 55) - 1) for e in entries if e >> 63)
        finally:
            os.close(fd)
        frames[pid], split[pid] = by_kind, {"resident": kinds}
    for pid in pids:
        others = set().union(*(f for p in pids if p != pid for f in frames[p].values()))
        split[pid]["only"] = {k: len(f - others) * PAGE_SIZE // 1024
                              for k, f in frames[pid].items()}
    return split


def tree_memory(pids):
    """Summed RSS and PSS, the tree's distinct pages, and the pages only it maps."""
    rss = pss = 0
    per_pfn = {}
    per_process = {}
    for pid in pids:
        try:
            kib = _status_kib(pid, "VmRSS")
            rss += kib
            pss += _pss_kib(pid)
            pfns = _present_pfns(pid)
        except (OSError, ValueError):
            continue
        per_process[f"{comm(pid)}[{pid}]"] = round(kib / 1024, 1)
        for pfn in pfns:
            per_pfn[pfn] = per_pfn.get(pfn, 0) + 1
    # A page whose system-wide map count equals the tree's own count is mapped by
    # nobody else: that is the tree's exclusive memory.
    exclusive = 0
    fd = os.open("/proc/kpagecount", os.O_RDONLY)
    try:
        for pfn, own in per_pfn.items():
            total = int.from_bytes(os.pread(fd, 8, pfn * 8), "little")
            if total <= own:
                exclusive += 1
    finally:
        os.close(fd)
    return {
        "rss_mib": rss / 1024,
        "pss_mib": pss / 1024,
        "unique_mib": len(per_pfn) * PAGE_SIZE / MIB,
        "exclusive_mib": exclusive * PAGE_SIZE / MIB,
        "processes": per_process,
    }


# ---------------------------------------------------------------------------
# CPU and wakeups
# ---------------------------------------------------------------------------

def _cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime, stime, cutime, cstime: the process's threads, living and ended, and its
    # reaped children.
    return sum(int(v) for v in fields[11:15])


def _switches(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                n = 0
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        n += int(line.split()[1])
            out[int(tid)] = n
        except OSError:
            continue
    return out


def _written_bytes(pid):
    """Bytes the process (all its threads, living and ended) caused to be written to
    a storage device: write_bytes of /proc/PID/io. Writes to sockets and pipes, and
    page-cache writes later cancelled by a truncation, do not count."""
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    return 0


class IdleMeter:
    """CPU time, context switches and disk writes of a process tree over a
    stretch of time.

    Sampled every second so that threads and processes which end meanwhile still
    count with what they did up to their last sample."""

    def __init__(self, run):
        self.run = run
        self.io_first = {}
        self.io_last = {}
        self.cpu_first = {}
        self.cpu_last = {}
        self.sw_first = {}
        self.sw_last = {}
        self.names = {}
        self.elapsed = 0.0

    def busiest_threads(self, count=6):
        """The threads with the most switches: (process, thread name, switches per second)."""
        out = []
        for tid, last in self.sw_last.items():
            pid, name = self.names.get(tid, ("?", "?"))
            out.append((comm(pid) if pid != "?" else "?", name,
                        (last - self.sw_first.get(tid, 0)) / max(self.elapsed, 1e-9)))
        return sorted(out, key=lambda t: -t[2])[:count]

    def sample(self, first=False):
        for pid in self.run.tree():
            for tid in os.listdir(f"/proc/{pid}/task") if os.path.isdir(f"/proc/{pid}/task") else []:
                if int(tid) not in self.names:
                    try:
                        with open(f"/proc/{pid}/task/{tid}/comm") as f:
                            self.names[int(tid)] = (pid, f.read().strip())
                    except OSError:
                        pass
            try:
                ticks = _cpu_ticks(pid)
                switches = _switches(pid)
                written = _written_bytes(pid)
            except OSError:
                continue
            if first:
                self.cpu_first[pid] = ticks
                self.io_first[pid] = written
                self.sw_first.update(switches)
            else:
                self.cpu_first.setdefault(pid, 0)
                self.io_first.setdefault(pid, 0)
                for tid in switches:
                    self.sw_first.setdefault(tid, 0)
            self.cpu_last[pid] = ticks
            self.io_last[pid] = written
            self.sw_last.update(switches)

    def measure(self, seconds):
        self.sample(first=True)
        start = time.monotonic()
        deadline = start + seconds
        while time.monotonic() < deadline:
            time.sleep(min(1.0, max(0.0, deadline - time.monotonic())))
            self.sample()
        elapsed = self.elapsed = time.monotonic() - start
        cpu = sum(self.cpu_last[p] - self.cpu_first[p] for p in self.cpu_last) / CLOCK_TICK
        switches = sum(self.sw_last[t] - self.sw_first[t] for t in self.sw_last)
        written = {f"{comm(p)}[{p}]": self.io_last[p] - self.io_first[p] for p in self.io_last}
        return {"cpu_percent": 100 * cpu / elapsed, "wakeups_per_s": switches / elapsed,
                "seconds": elapsed, "written_bytes": sum(written.values()),
                "written_by_process": written}


# ---------------------------------------------------------------------------
# Reporting
# ---------------------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b else float("inf")


def verdict(ok):
    return "met" if ok else "MISSED"


def write_json(path, data):
    if path:
        import json
        with open(path, "w") as f:
            json.dump(data, f, indent=2)


def page_in_bare_subject():
    """The program's own page files loaded by the bare window (no host, no bridge):
    tells the page's cost from the host's."""
    page = "file://" + os.path.join(SOURCE, "page", "index.html")
    return Subject("bare+page", [BARE_WINDOW, page], "BARE_AUTOMATION",
                   hide=lambda run: os.kill(run.proc.pid, signal.SIGUSR1),
                   show=lambda run: os.kill(run.proc.pid, signal.SIGUSR2),
                   needs_bridge=False)


def add_variants_option(parser):
    parser.add_argument("--variants", action="store_true",
                        help="also the program's page files in the bare window")
    add_before_option(parser)


def add_before_option(parser):
    parser.add_argument("--before", metavar="BINARY",
                        help="also another build of the program (named 'before'), "
                             "measured in the same run")


def compared_subjects(with_page_in_bare, before=None, with_peer=True):
    """The program and the bare window, GNOME Clocks when installed, and optionally
    the program's page in the bare window and another build of the program."""
    subjects = [real_subject(), bare_subject()]
    peer = clocks_subject() if with_peer else None
    if peer:
        subjects.append(peer)
    if with_page_in_bare:
        subjects.append(page_in_bare_subject())
    if before:
        subjects.append(real_subject(before, "before"))
    return subjects


def in_parallel(jobs):
    """Runs each (name, function) in its own thread; answers {name: result}."""
    import threading
    results, errors = {}, {}

    def runner(name, fn):
        try:
            results[name] = fn()
        except Exception as e:  # reported after every job ended
            errors[name] = e

    threads = [threading.Thread(target=runner, args=job) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("; ".join(f"{k}: {v!r}" for k, v in errors.items()))
    return results
