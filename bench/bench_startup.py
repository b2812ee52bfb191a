"""Start-up: time from exec to the page's first frame, the real program beside
the bare WebKitGTK window, as the X server sees it. frame_watch reports when the
700x650 window is mapped and keeps every distinct picture of the window's own
pixels; the first frame is the first complete picture: its count of visible
(non-transparent) pixels within 2 % of the count the page ends with, and at
most 8 % of its pixels different from the final picture. That skips the
uninitialised picture at map time, the cleared, fully transparent one after it,
and a face drawn before its digit font has arrived (about 22 % of the pixels
differ), and it does not move with the colon blink (about 1 %) or a minute's new
digit (about 6 %). Automation stays off, so nothing but the program runs.

    SUNHOLLOW_BINARY=BUILD/sunhollow /usr/bin/python3 bench/bench_startup.py [--runs N]
        [--variants] [--before OTHER_BUILD/sunhollow]
        [--lookups]      # also: each subject's fontconfig calls in one more run
        [--font-lists]   # instead: copies of the page in the bare window, each with
                         # other font-family lists, to see what each lookup costs;
                         # one more run each counts the web process's fontconfig
                         # calls (bench/font_lookups.so preloaded), which the
                         # machine's load does not move
"""

import argparse
import collections
import glob
import os
import re
import shutil
import subprocess
import tempfile
import time

import bench_support as bs

WATCH_SECONDS = 3.0
SAME_COVERAGE = 0.02
NEARLY_FINAL = 0.08
# A peer that paints a blank frame first: its first frame is the first picture
# that is (nearly) its final one.
SAME_AS_FINAL = 0.99


def first_paint(frames):
    """The first picture that covers the window as the finished one does, drawn or not."""
    final = frames[-1][1]
    return next(t for t, lit, _, _ in frames if abs(lit - final) <= SAME_COVERAGE * final)


def first_frame(subject, frames):
    """The time of the subject's first complete frame among (t, lit, same, all)
    pictures, where `same` counts the pixels it shares with the final picture."""
    if subject.frame_rule == "final":
        return next(t for t, _, same, every in frames if same >= SAME_AS_FINAL * every)
    final = frames[-1][1]
    # As many pixels lit as at the end, and nearly the final picture: the colon's
    # blink (about 1 % of the pixels) and a minute's new digit (about 6 %) pass; a
    # face drawn before its digit font has arrived (about 22 %) does not.
    return next(t for t, lit, same, every in frames
                if abs(lit - final) <= SAME_COVERAGE * final
                and every - same <= NEARLY_FINAL * every)


def one_run(subject, seconds=WATCH_SECONDS):
    watch = {}

    def start_watch(world):
        width, height = subject.window
        proc = world.procs.spawn([bs.FRAME_WATCH, str(width), str(height), str(seconds)],
                                 env=world.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        if not proc.stdout.readline().startswith("ready"):
            raise RuntimeError("frame_watch did not start")
        watch["proc"] = proc

    with bs.Run(subject, automation=False, before_exec=start_watch) as run:
        out = watch["proc"].stdout.read()  # frame_watch ends by itself after its seconds
        maps, frames = [], []
        for line in out.splitlines():
            kind, t, *values = line.split()
            if kind == "map":
                maps.append(float(t) - run.exec_time)
            elif kind == "frame":
                frames.append((float(t) - run.exec_time, *(int(v) for v in values)))
        if not maps or not frames:
            raise RuntimeError(f"{subject.name}: no window seen (exit {run.proc.poll()})")
        return {"map_s": maps[0], "first_paint_s": first_paint(frames),
                "first_frame_s": first_frame(subject, frames), "frames": [f[:2] for f in frames]}


def alternating_runs(subjects, runs):
    """(run index, subject, result) of `runs` runs of each subject, taken in turn
    after one warm-up each, so every one starts from a warm file cache."""
    for s in subjects:
        one_run(s)
    for i in range(runs):
        for s in subjects:
            yield i, s, one_run(s)


# The page's two family lists as custom properties of the main sheet; each
# experiment replaces one or both in a copy of the page.
FONT_LISTS = {
    "shipped": {},
    "body generic": {"--font-body": "sans-serif"},
    "body first-family only": {"--font-body": "Ubuntu, sans-serif"},
    "body without Roboto, Segoe UI": {"--font-body": 'Ubuntu, Cantarell, "Noto Sans", sans-serif'},
    "digits generic": {"--font-digits": "monospace"},
    "both generic": {"--font-body": "sans-serif", "--font-digits": "monospace"},
}


def font_list_subjects(root, lists):
    """One copy of the page per entry of `lists`, loaded by the bare window."""
    subjects = []
    for i, (name, values) in enumerate(lists.items()):
        folder = os.path.join(root, f"page{i}")
        shutil.copytree(os.path.join(bs.SOURCE, "page"), folder)
        sheet = os.path.join(folder, "styles.css")
        with open(sheet) as f:
            css = f.read()
        for prop, value in values.items():
            css, n = re.subn(rf"({re.escape(prop)}:)[^;]*;", rf"\g<1> {value};", css, count=1)
            if n != 1:
                raise RuntimeError(f"{prop} not found in styles.css")
        with open(sheet, "w") as f:
            f.write(css)
        subjects.append(bs.Subject(name, [bs.BARE_WINDOW, "file://" + folder + "/index.html"],
                                   "BARE_AUTOMATION", hide=None, show=None, needs_bridge=False))
    return subjects


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    bs.add_variants_option(parser)
    parser.add_argument("--font-lists", action="store_true",
                        help="copies of the page with other font-family lists, in the bare window")
    parser.add_argument("--lookups", action="store_true",
                        help="also count each subject's fontconfig calls in one more run")
    parser.add_argument("--json")
    opts = parser.parse_args()
    bs.check_built()
    if opts.font_lists:
        with tempfile.TemporaryDirectory() as root:
            compare_font_lists(font_list_subjects(root, FONT_LISTS), opts)
        return
    subjects = bs.compared_subjects(opts.variants, opts.before)
    results = {s.name: [] for s in subjects}
    for i, s, r in alternating_runs(subjects, opts.runs):
        results[s.name].append(r)
        print(f"run {i + 1} {s.name:10s} map {r['map_s'] * 1000:6.0f} ms  first paint "
              f"{r['first_paint_s'] * 1000:6.0f} ms  first frame "
              f"{r['first_frame_s'] * 1000:6.0f} ms", flush=True)
    summary = {}
    for name, runs in results.items():
        summary[name] = {k: bs.median([r[k] for r in runs])
                         for k in ("map_s", "first_paint_s", "first_frame_s")}
        summary[name]["complete_at_first_paint"] = sum(
            r["first_paint_s"] == r["first_frame_s"] for r in runs)
    real, bare = summary["sunhollow"], summary["bare"]
    print(f"\nmedian of {opts.runs} runs   " + "".join(f"{s.name:>14s}" for s in subjects)
          + "   ratio to bare")
    for k, label in (("map_s", "window mapped"), ("first_paint_s", "first paint"),
                     ("first_frame_s", "first frame")):
        print(f"{label:17s} " + "".join(f"{summary[s.name][k] * 1000:11.0f} ms" for s in subjects)
              + f"   {bs.ratio(real[k], bare[k]):.2f}x")
    print(f"{'complete at once':17s} " + "".join(
        f"{summary[s.name]['complete_at_first_paint']:6d} of {opts.runs}" for s in subjects))
    r = bs.ratio(real["first_frame_s"], bare["first_frame_s"])
    print(f"goal: first frame within 1.10x of bare: {r:.2f}x {bs.verdict(r <= 1.10)}")
    lookups = {}
    if opts.lookups:
        with tempfile.TemporaryDirectory() as folder:
            lookups = {s.name: count_font_lookups(s, folder) for s in subjects
                       if s.automation_var}
        print(f"fontconfig calls of the whole tree, first {LOOKUPS_AFTER_S:.0f} s of one more run")
        for name, lk in lookups.items():
            print(f"  {name:14s} FcFontMatch {lk['calls'].get('FcFontMatch', 0):3d}, all "
                  f"{sum(lk['calls'].values()):5d} calls taking {sum(lk['ms'].values()):5.1f} ms")
    bs.write_json(opts.json, {"runs": results, "median": summary, "lookups": lookups})


FONT_LOOKUPS = os.path.join(bs.BENCH_BIN, "font_lookups.so")
LOOKUPS_AFTER_S = 4.0


def count_font_lookups(subject, folder):
    """Runs the subject once with the lookup counter preloaded: calls and ms per
    fontconfig function over the tree's first seconds, and the families matched."""
    base = os.path.join(folder, "lookups")

    def preload(world):
        world.env["LD_PRELOAD"] = FONT_LOOKUPS
        world.env["FONT_LOOKUPS_OUT"] = base

    with bs.Run(subject, automation=False, before_exec=preload) as run:
        bs.wait_for_tree(run)
        time.sleep(max(0.0, run.exec_time + LOOKUPS_AFTER_S - time.monotonic()))
    calls, ms, families = collections.Counter(), collections.Counter(), collections.Counter()
    for path in glob.glob(base + ".*"):
        with open(path) as f:
            for line in f:
                name, spent, family = line.rstrip("\n").split(" ", 2)
                calls[name] += 1
                ms[name] += float(spent)
                if name == "FcFontMatch":
                    families[family] += 1
        os.remove(path)
    return {"calls": dict(calls), "ms": dict(ms), "matched_families": dict(families)}


def compare_font_lists(subjects, opts):
    lookups = {}
    with tempfile.TemporaryDirectory() as folder:
        for s in subjects:
            lookups[s.name] = count_font_lookups(s, folder)
    results = {s.name: [] for s in subjects}
    for i, s, r in alternating_runs(subjects, opts.runs):
        results[s.name].append(r["first_frame_s"])
        print(f"run {i + 1} {s.name:24s} first frame {r['first_frame_s'] * 1000:6.0f} ms",
              flush=True)
    shipped = bs.median(results["shipped"])
    print(f"\nmedian of {opts.runs} runs, the page in the bare window; fontconfig calls of "
          f"one more run (first {LOOKUPS_AFTER_S:.0f} s)")
    for name, runs in results.items():
        m = bs.median(runs)
        lk = lookups[name]
        print(f"{name:24s} {m * 1000:6.0f} ms  {bs.ratio(m, shipped):.2f}x shipped  "
              f"(spread {min(runs) * 1000:.0f}-{max(runs) * 1000:.0f} ms)  "
              f"FcFontMatch {lk['calls'].get('FcFontMatch', 0):3d}, all fontconfig calls "
              f"{sum(lk['calls'].values()):5d} taking {sum(lk['ms'].values()):5.1f} ms")
    for name in results:
        print(f"  {name:24s} families looked up: " + ", ".join(
            f"{k} {v}" for k, v in sorted(lookups[name]["matched_families"].items())))
    bs.write_json(opts.json, {"font_lists": FONT_LISTS, "first_frame_s": results,
                              "lookups": lookups})


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
