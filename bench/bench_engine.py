"""The JavaScript engine's optimising tiers as memory levers in the real program:
what switching each off saves in the tree's memory and costs in CPU. Each lever
is an environment variable the engine reads in the web process (JSC_*), set for
the program's whole world; the bare WebKitGTK window runs beside them as the
reference. All levers are measured at the same time:

- memory 10 s after exec, window shown, automation off (bench_memory.py), the
  web process's resident memory in the engine's library and in anonymous memory
  beside the tree's distinct pages, median of --rounds;
- idle CPU over --seconds shown and as long hidden (bench_idle.py), one round;
- the JavaScript work of one tick with 20 alarms (bench_tick.py).

    SUNHOLLOW_BINARY=BUILD/sunhollow /usr/bin/python3 bench/bench_engine.py
        [--rounds 3] [--seconds 60] [--iterations 20000] [--json FILE]
"""

import argparse
import os

import bench_idle
import bench_memory
import bench_support as bs
import bench_tick

# (name, environment): the program as built first, then each tier switched off.
LEVERS = (
    ("as built", {}),
    ("DFG and FTL off", {"JSC_useDFGJIT": "0"}),
    ("baseline JIT off", {"JSC_useBaselineJIT": "0"}),
    ("JIT off", {"JSC_useJIT": "0"}),
)


def lever_subject(name, env):
    subject = bs.real_subject()
    subject.name = name
    subject.env = dict(env)
    return subject


def tick(subject, iterations):
    with bs.Run(subject, automation=True) as run:
        got = bench_tick.tick_cost(run.attach(), iterations)
    if got["ringing"]:
        raise RuntimeError("an alarm rang during the timing: figures are void")
    return got


def web_split(memory):
    split = memory["where"].get("WebKitWebProces", {}).get("resident", {})
    return split.get("libjavascriptcoregtk-4.1", 0) / 1024, split.get("anonymous", 0) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--iterations", type=int, default=20000)
    parser.add_argument("--json")
    opts = parser.parse_args()
    bs.check_built()
    subjects = [lever_subject(n, e) for n, e in LEVERS] + [bs.bare_subject()]
    names = [s.name for s in subjects]

    memory = {n: [] for n in names}
    for i in range(opts.rounds):
        got = bs.in_parallel([(s.name, lambda s=s: bench_memory.measure(s, where=True))
                              for s in subjects])
        for n in names:
            memory[n].append(got[n])
        print(f"round {i + 1} distinct pages: "
              + ", ".join(f"{n} {got[n]['unique_mib']:.1f} MiB" for n in names), flush=True)
    idle = bs.in_parallel([(s.name, lambda s=s: bench_idle.lifecycle(s, opts.seconds))
                           for s in subjects])
    ticks = {s.name: tick(s, opts.iterations) for s in subjects[:-1]}

    bare = bs.median([m["unique_mib"] for m in memory["bare"]])
    built = bs.median([m["unique_mib"] for m in memory["as built"]])
    print(f"\nmemory: median of {opts.rounds} rounds; idle CPU over {opts.seconds:.0f} s; "
          f"one tick with 20 alarms over {opts.iterations} iterations")
    header = ["lever", "distinct pages", "against as built", "ratio to bare",
              "web: engine library / anonymous", "CPU shown / hidden", "one tick"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for n in names:
        m = bs.median([r["unique_mib"] for r in memory[n]])
        lib = bs.median([web_split(r)[0] for r in memory[n]])
        anon = bs.median([web_split(r)[1] for r in memory[n]])
        cpu = f"{idle[n]['shown']['cpu_percent']:.2f} / {idle[n]['hidden']['cpu_percent']:.2f} %"
        t = f"{ticks[n]['tick_us']:.1f} µs" if n in ticks else "–"
        print(f"| {n} | {m:.1f} MiB | {m - built:+.1f} MiB | {bs.ratio(m, bare):.3f}x | "
              f"{lib:.1f} / {anon:.1f} MiB | {cpu} | {t} |")
    bs.write_json(opts.json, {"memory": memory, "idle": idle, "tick": ticks})


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
