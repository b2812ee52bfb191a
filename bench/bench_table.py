"""Every figure of the performance table in one run: the program beside the bare
WebKitGTK window and, when installed (bench/setup), GNOME Clocks, round after
round, each round measuring every row with all programs at the same time. Prints
each round, then per row the median of the rounds with their spread (lowest to
highest), the ratio to the bare window where the goal is one, and the goal.

    SUNHOLLOW_BINARY=BUILD/sunhollow /usr/bin/python3 bench/bench_table.py
        [--rounds 3] [--startup-runs 3] [--seconds 60] [--ring-runs 4] [--json FILE]

A round: start-up (one warm-up each in the first round, then --startup-runs
alternating runs, their median), memory 10 s after exec, idle CPU, wakeups and
disk writes over --seconds shown and as long hidden, ring lateness (--ring-runs
shown and as many hidden worlds ringing in one minute). The methods are those of
bench_startup.py, bench_memory.py, bench_idle.py and bench_ring.py; the machine's
load average is noted at the start of each round, since CPU and start-up figures
move with it.
"""

import argparse
import os

import bench_idle
import bench_memory
import bench_ring
import bench_startup
import bench_support as bs

# (key, label, unit, how the goal reads, test of the program's figure and the bare one's)
ROWS = (
    ("first_frame_ms", "exec to first frame", "ms", "<= 1.10x bare",
     lambda p, b: p <= 1.10 * b),
    ("distinct_mib", "whole tree, distinct pages", "MiB", "<= 1.04x bare",
     lambda p, b: p <= 1.04 * b),
    ("cpu_shown", "idle CPU shown", "%", "<= 0.90 %", lambda p, b: p <= 0.90),
    ("cpu_hidden", "idle CPU hidden", "%", "<= 1.15x bare", lambda p, b: p <= 1.15 * b),
    ("wakeups_hidden", "wakeups hidden", "/s", "<= 1.2x bare", lambda p, b: p <= 1.2 * b),
    ("written_shown", "disk writes, 60 s shown", "KiB", "none", lambda p, b: p == 0),
    ("written_hidden", "disk writes, 60 s hidden", "KiB", "none", lambda p, b: p == 0),
    ("ring_shown", "ring lateness shown, worst", "ms", "<= 250 ms", lambda p, b: p <= 250),
    ("ring_hidden", "ring lateness hidden, worst", "ms", "<= 250 ms", lambda p, b: p <= 250),
)


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def one_round(subjects, opts, warm_up):
    figures = {s.name: {} for s in subjects}

    if warm_up:
        for s in subjects:
            bench_startup.one_run(s)
    frames = {s.name: [] for s in subjects}
    for _ in range(opts.startup_runs):
        for s in subjects:
            frames[s.name].append(bench_startup.one_run(s)["first_frame_s"] * 1000)
    for name, runs in frames.items():
        figures[name]["first_frame_ms"] = bs.median(runs)

    memory = bs.in_parallel([(s.name, lambda s=s: bench_memory.measure(s)) for s in subjects])
    for name, m in memory.items():
        figures[name]["distinct_mib"] = m["unique_mib"]

    idle = bs.in_parallel([(s.name, lambda s=s: bench_idle.lifecycle(s, opts.seconds))
                           for s in subjects])
    for name, r in idle.items():
        figures[name].update({
            "cpu_shown": r["shown"]["cpu_percent"],
            "cpu_hidden": r["hidden"]["cpu_percent"],
            "wakeups_hidden": r["hidden"]["wakeups_per_s"],
            # Scaled to 60 s, the period the goal is stated for.
            "written_shown": r["shown"]["written_bytes"] / 1024 * 60 / r["shown"]["seconds"],
            "written_hidden": r["hidden"]["written_bytes"] / 1024 * 60 / r["hidden"]["seconds"],
        })
        figures[name]["writers"] = {phase: {p: n for p, n in
                                            r[phase]["written_by_process"].items() if n}
                                    for phase in ("shown", "hidden")}

    rings = bench_ring.ring_round(opts.ring_runs)
    for state in ("shown", "hidden"):
        late = [r["late_ms"] for n, r in rings.items() if n.startswith(state)]
        figures["sunhollow"][f"ring_{state}"] = max(late)
        figures["sunhollow"][f"ring_{state}_runs"] = sorted(late)
    return figures


def cell(values, unit):
    if not values:
        return "–"
    digits = 0 if unit in ("ms",) else 2 if unit == "%" else 1
    m = bs.median(values)
    return f"{m:.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f}) {unit}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--startup-runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--ring-runs", type=int, default=4)
    parser.add_argument("--json")
    opts = parser.parse_args()
    bs.check_built()
    subjects = bs.compared_subjects(False)
    names = [s.name for s in subjects]
    rounds, loads = [], []
    for i in range(opts.rounds):
        loads.append(load_average())
        got = one_round(subjects, opts, warm_up=i == 0)
        rounds.append(got)
        print(f"round {i + 1} (load average {loads[-1]} at its start)", flush=True)
        for key, label, unit, _, _ in ROWS:
            print(f"  {label:30s} " + "  ".join(
                f"{n} {got[n][key]:.2f}" for n in names if key in got[n]), flush=True)
        print("  ring lateness runs: shown "
              + ", ".join(f"{v:.0f}" for v in got["sunhollow"]["ring_shown_runs"])
              + " ms; hidden "
              + ", ".join(f"{v:.0f}" for v in got["sunhollow"]["ring_hidden_runs"]) + " ms")
        for n in names:
            for phase, writers in got[n]["writers"].items():
                if writers:
                    print(f"  {n} wrote while {phase}: "
                          + ", ".join(f"{p} {b} bytes" for p, b in writers.items()))

    print(f"\nmedian of {opts.rounds} rounds (lowest–highest); load average at the rounds' "
          f"starts: {', '.join(loads)}; {os.cpu_count()} CPUs")
    header = ["figure", *names, "ratio to bare", "goal", ""]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    summary = {}
    for key, label, unit, goal, met in ROWS:
        values = {n: [r[n][key] for r in rounds if key in r[n]] for n in names}
        program, bare = bs.median(values["sunhollow"]), bs.median(values["bare"])
        per_round = [met(r["sunhollow"][key], r["bare"].get(key, 0.0)) for r in rounds]
        ratio = f"{bs.ratio(program, bare):.2f}x" if values["bare"] and bare else "–"
        verdict = ("met" if all(per_round) else "MISSED" if not any(per_round)
                   else f"met in {sum(per_round)} of {len(per_round)} rounds")
        print("| " + " | ".join([label, *(cell(values[n], unit) for n in names), ratio, goal,
                                 verdict]) + " |")
        summary[key] = {"values": values, "verdict": verdict}
    bs.write_json(opts.json, {"rounds": rounds, "load_average": loads, "summary": summary})


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
