"""Memory of the whole process tree (UI, web and network processes, found as
descendants of the program's PID) 10 s after exec, window shown, automation off,
the real program beside the bare WebKitGTK window (started at the same time in
worlds of their own). Figures per tree:

- summed RSS (VmRSS of each process: shared pages counted in every process);
- distinct pages: every present page of every mapping looked up in
  /proc/PID/pagemap, each page frame counted once, times the page size (root
  sees the frame numbers);
- exclusive pages: distinct pages that no process outside the tree maps
  (/proc/kpagecount); PSS is shown for reference only, since it moves with what
  else on the machine maps the same libraries.

    SUNHOLLOW_BINARY=BUILD/sunhollow /usr/bin/python3 bench/bench_memory.py [--rounds N]
"""

import argparse
import os
import time

import bench_support as bs

AFTER_S = 10.0
FIGURES = (("rss_mib", "summed RSS"), ("unique_mib", "distinct pages"),
           ("exclusive_mib", "exclusive pages"), ("pss_mib", "summed PSS"))


def measure(subject):
    with bs.Run(subject, automation=False) as run:
        bs.wait_for_tree(run)
        time.sleep(max(0.0, run.exec_time + AFTER_S - time.monotonic()))
        if run.proc.poll() is not None:
            raise RuntimeError(f"{subject.name} ended early")
        return bs.tree_memory(run.tree())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    bs.add_variants_option(parser)
    parser.add_argument("--json")
    opts = parser.parse_args()
    bs.check_built()
    subjects = bs.compared_subjects(opts.variants)
    rounds = []
    for i in range(opts.rounds):
        got = bs.in_parallel([(s.name, lambda s=s: measure(s)) for s in subjects])
        rounds.append(got)
        for name, m in got.items():
            print(f"round {i + 1} {name:10s} " + "  ".join(
                f"{label} {m[k]:6.1f} MiB" for k, label in FIGURES), flush=True)
    print("per process (last round):")
    for name, m in rounds[-1].items():
        print(f"  {name:10s} " + ", ".join(f"{p} {v} MiB" for p, v in m["processes"].items()))
    median = {s.name: {k: bs.median([r[s.name][k] for r in rounds]) for k, _ in FIGURES}
              for s in subjects}
    real, bare = median["sunhollow"], median["bare"]
    print(f"\nmedian of {opts.rounds} rounds " + "".join(f"{s.name:>12s}" for s in subjects)
          + "   ratio")
    for k, label in FIGURES:
        print(f"{label:16s} " + "".join(f"{median[s.name][k]:8.1f} MiB" for s in subjects)
              + f"   {bs.ratio(real[k], bare[k]):.2f}x")
    for k, label in FIGURES[:2]:
        r = bs.ratio(real[k], bare[k])
        print(f"goal: {label} within 1.15x of bare: {r:.2f}x {bs.verdict(r <= 1.15)}")
    bs.write_json(opts.json, {"rounds": rounds, "median": median})


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
