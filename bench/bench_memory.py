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
        [--breakdown]   # instead: where the page's memory goes, from copies of the
                        # page in the bare window with parts left out and with
                        # JavaScript engine tiers switched off
        [--where]       # instead: each process's resident memory by mapping (which
                        # library's pages, anonymous memory), the program against
                        # the bare window

bench_engine.py measures the JavaScript engine's tiers as memory levers in the
real program, with what each costs in CPU.
"""

import argparse
import os
import re
import shutil
import tempfile
import time

import bench_support as bs

AFTER_S = 10.0  # --after changes it
FIGURES = (("rss_mib", "summed RSS"), ("unique_mib", "distinct pages"),
           ("exclusive_mib", "exclusive pages"), ("pss_mib", "summed PSS"))


def measure(subject, env=None, where=False):
    """The tree's memory AFTER_S after exec; with `where`, also each process's
    resident memory by mapping (bs.mapping_split), keyed by the process's name."""
    def set_env(world):
        world.env.update(env or {})

    with bs.Run(subject, automation=False, before_exec=set_env) as run:
        if subject.automation_var:  # a web view: its web and network processes
            bs.wait_for_tree(run)
        time.sleep(max(0.0, run.exec_time + AFTER_S - time.monotonic()))
        if run.proc.poll() is not None:
            raise RuntimeError(f"{subject.name} ended early")
        pids = run.tree()
        got = bs.tree_memory(pids)
        if where:
            # The UI process is named after its program; the bare window's and the
            # program's are the same part of the tree.
            split = bs.mapping_split(pids)
            got["where"] = {("UI" if i == 0 else bs.comm(p)): split[p]
                            for i, p in enumerate(pids)}
        return got


def page_copy(root, name, edit):
    """A copy of the page whose index.html went through `edit`, in the bare window."""
    folder = os.path.join(root, re.sub(r"\W+", "-", name))
    shutil.copytree(os.path.join(bs.SOURCE, "page"), folder)
    index = os.path.join(folder, "index.html")
    with open(index) as f:
        html = f.read()
    with open(index, "w") as f:
        f.write(edit(html))
    return bs.Subject(name, [bs.BARE_WINDOW, "file://" + index], "BARE_AUTOMATION",
                      hide=None, show=None, needs_bridge=False)


def without_scripts(html):
    return re.sub(r"<script\b.*?</script>", "", html, flags=re.S)


def without_sheets(html):
    return re.sub(r"<link[^>]*rel=\"stylesheet\"[^>]*>", "", html, flags=re.S)


def without_hidden_parts(html):
    """The clock alone: the settings panel, editor and ringing notice left out."""
    for start in ('<div class="settings-panel">', '<div id="alarm-modal"',
                  '<div id="alarm-notification"'):
        at = html.index(start)
        depth, i = 0, at
        for m in re.finditer(r"<(/?)div\b", html[at:]):
            depth += -1 if m.group(1) else 1
            if depth == 0:
                i = at + m.end()
                break
        end = html.index(">", i) + 1
        html = html[:at] + html[end:]
    return html


# Each row: (name, page edit or None for the page as it is, engine environment).
BREAKDOWN = (
    ("bare", None, {}),
    ("page", lambda h: h, {}),
    ("page, no scripts", without_scripts, {}),
    ("page, no style sheets", without_sheets, {}),
    ("page, clock only", without_hidden_parts, {}),
    ("page, no DFG/FTL tiers", lambda h: h, {"JSC_useDFGJIT": "0"}),
    ("page, no JIT at all", lambda h: h, {"JSC_useJIT": "0"}),
)


def breakdown(rounds):
    got = {name: [] for name, _, _ in BREAKDOWN}
    with tempfile.TemporaryDirectory() as root:
        subjects = {name: (bs.bare_subject() if edit is None else page_copy(root, name, edit), env)
                    for name, edit, env in BREAKDOWN}
        for i in range(rounds):
            res = bs.in_parallel([(n, lambda s=s, e=e: measure(s, e))
                                  for n, (s, e) in subjects.items()])
            for name in got:
                got[name].append(res[name])
                print(f"round {i + 1} {name:24s} distinct {res[name]['unique_mib']:6.1f} MiB  "
                      + ", ".join(f"{p} {v}" for p, v in res[name]["processes"].items()),
                      flush=True)
    bare = bs.median([r["unique_mib"] for r in got["bare"]])
    page = bs.median([r["unique_mib"] for r in got["page"]])
    print(f"\nmedian of {rounds} rounds, distinct pages of the tree")
    for name, runs in got.items():
        m = bs.median([r["unique_mib"] for r in runs])
        print(f"{name:24s} {m:6.1f} MiB  {bs.ratio(m, bare):.3f}x bare  "
              f"{m - page:+5.1f} MiB against the page")
    return got


def where(rounds, threshold_kib=200):
    """Per process, the mappings whose resident memory, or whose pages no other
    process of the tree maps, differ between the program and the bare window by at
    least `threshold_kib` (median of the rounds)."""
    subjects = [bs.real_subject(), bs.bare_subject()]
    got = {s.name: [] for s in subjects}
    for i in range(rounds):
        res = bs.in_parallel([(s.name, lambda s=s: measure(s, where=True)) for s in subjects])
        for name in got:
            got[name].append(res[name])
        print(f"round {i + 1} distinct pages: " + ", ".join(
            f"{n} {res[n]['unique_mib']:.1f} MiB" for n in got), flush=True)
    real, bare = got["sunhollow"], got["bare"]
    for process in real[0]["where"]:
        def kib(runs, part, kind=None):
            return bs.median([
                (sum(r["where"].get(process, {}).get(part, {}).values()) if kind is None else
                 r["where"].get(process, {}).get(part, {}).get(kind, 0)) for r in runs])

        print(f"\n{process}: resident {kib(real, 'resident') / 1024:.1f} MiB, bare window "
              f"{kib(bare, 'resident') / 1024:.1f} MiB; pages no other process of the tree "
              f"maps {kib(real, 'only') / 1024:.1f} MiB, bare window {kib(bare, 'only') / 1024:.1f} MiB")
        kinds = set().union(*(r["where"].get(process, {}).get("resident", {})
                              for r in real + bare))
        rows = sorted(((kib(real, "resident", k) - kib(bare, "resident", k), k) for k in kinds),
                      reverse=True)
        for diff, kind in rows:
            only = kib(real, "only", kind) - kib(bare, "only", kind)
            if abs(diff) >= threshold_kib or abs(only) >= threshold_kib:
                print(f"  {diff / 1024:+6.1f} MiB resident, {only / 1024:+6.1f} MiB only here  "
                      f"{kind}  ({kib(bare, 'resident', kind) / 1024:.1f} -> "
                      f"{kib(real, 'resident', kind) / 1024:.1f} MiB)")
    return got


def main():
    global AFTER_S
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    bs.add_variants_option(parser)
    parser.add_argument("--breakdown", action="store_true",
                        help="where the page's memory goes (copies of the page in the bare window)")
    parser.add_argument("--after", type=float, default=AFTER_S,
                        help="seconds from exec to the measurement")
    parser.add_argument("--where", action="store_true",
                        help="each process's memory by mapping, program against bare window")
    parser.add_argument("--json")
    opts = parser.parse_args()
    bs.check_built()
    AFTER_S = opts.after
    if opts.where:
        bs.write_json(opts.json, {"where": where(opts.rounds)})
        return
    if opts.breakdown:
        bs.write_json(opts.json, {"breakdown": breakdown(opts.rounds)})
        return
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
    print(f"\nmedian of {opts.rounds} rounds " + "".join(f"{s.name:>14s}" for s in subjects)
          + "   ratio")
    for k, label in FIGURES:
        print(f"{label:16s} " + "".join(f"{median[s.name][k]:10.1f} MiB" for s in subjects)
              + f"   {bs.ratio(real[k], bare[k]):.2f}x")
    r = bs.ratio(real["unique_mib"], bare["unique_mib"])
    print(f"goal: distinct pages within 1.04x of bare: {r:.3f}x {bs.verdict(r <= 1.04)}")
    bs.write_json(opts.json, {"rounds": rounds, "median": median})


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
