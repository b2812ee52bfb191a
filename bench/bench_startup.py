"""Start-up: time from exec to the page's first frame, the real program beside
the bare WebKitGTK window, as the X server sees it. frame_watch reports when the
700x650 window is mapped and keeps every distinct picture of the window's own
pixels; the first frame is the first picture whose count of visible
(non-transparent) pixels is within 2 % of the count the page ends with. That
skips the uninitialised picture at map time and the cleared, fully transparent
one after it, and it does not move with the colon blink, which changes colours
but not coverage. Automation stays off, so nothing but the program runs.

    SUNHOLLOW_BINARY=BUILD/sunhollow /usr/bin/python3 bench/bench_startup.py [--runs N]
        [--variants] [--before OTHER_BUILD/sunhollow]
"""

import argparse
import os
import subprocess

import bench_support as bs

WATCH_SECONDS = 3.0
SAME_COVERAGE = 0.02


def one_run(subject):
    watch = {}

    def start_watch(world):
        proc = world.procs.spawn([bs.FRAME_WATCH, "700", "650", str(WATCH_SECONDS)],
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
                frames.append((float(t) - run.exec_time, int(values[0])))
        if not maps or not frames:
            raise RuntimeError(f"{subject.name}: no window seen (exit {run.proc.poll()})")
        final = frames[-1][1]
        first = next(t for t, lit in frames if abs(lit - final) <= SAME_COVERAGE * final)
        return {"map_s": maps[0], "first_frame_s": first, "frames": frames}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    bs.add_variants_option(parser)
    parser.add_argument("--json")
    opts = parser.parse_args()
    bs.check_built()
    subjects = bs.compared_subjects(opts.variants, opts.before)
    results = {s.name: [] for s in subjects}
    # One warm-up each, so both start from a warm file cache; then alternate.
    for s in subjects:
        one_run(s)
    for i in range(opts.runs):
        for s in subjects:
            r = one_run(s)
            results[s.name].append(r)
            print(f"run {i + 1} {s.name:10s} map {r['map_s'] * 1000:6.0f} ms  first frame "
                  f"{r['first_frame_s'] * 1000:6.0f} ms", flush=True)
    summary = {}
    for name, runs in results.items():
        summary[name] = {k: bs.median([r[k] for r in runs])
                         for k in ("map_s", "first_frame_s")}
    real, bare = summary["sunhollow"], summary["bare"]
    print(f"\nmedian of {opts.runs} runs   " + "".join(f"{s.name:>11s}" for s in subjects)
          + "   ratio to bare")
    for k, label in (("map_s", "window mapped"), ("first_frame_s", "first frame")):
        print(f"{label:17s} " + "".join(f"{summary[s.name][k] * 1000:8.0f} ms" for s in subjects)
              + f"   {bs.ratio(real[k], bare[k]):.2f}x")
    r = bs.ratio(real["first_frame_s"], bare["first_frame_s"])
    print(f"goal: first frame within 1.15x of bare: {r:.2f}x {bs.verdict(r <= 1.15)}")
    bs.write_json(opts.json, {"runs": results, "median": summary})


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
