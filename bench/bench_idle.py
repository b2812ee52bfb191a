"""Idle CPU and wakeups of the whole process tree over 60 s, window shown and
then hidden, the real program beside the bare WebKitGTK window, each in a world
of its own and all measured at the same time. CPU is utime+stime (and reaped
children) from /proc/PID/stat summed over the tree; wakeups are voluntary plus
non-voluntary context switches from /proc/PID/task/*/status summed over every
thread, sampled each second so threads that end still count. The program is
hidden through its bridge (hide_window), the bare window with SIGUSR1; both run
with a WebDriver session attached so the conditions match.

    SUNHOLLOW_BINARY=BUILD/sunhollow /usr/bin/python3 bench/bench_idle.py [--seconds 60]
        [--variants]     # also: the program without the colon blink, the bare page
                         # without its blink, the program's page in the bare window
        [--experiments]  # also: the program with parts of the glow switched off,
                         # with the style sheet's digit glow instead of the canvas,
                         # and with its tick timed by a timeout planned every second
        [--before OTHER_BUILD/sunhollow]  # also another build, for a before/after
"""

import argparse
import os
import time

import bench_support as bs

SETTLE_S = 10.0  # from exec, so start-up work is over before measuring
HIDDEN_SETTLE_S = 3.0


def with_css(css):
    """A tweak adding a style sheet to the running page (its policy allows inline
    styles), for experiments on what costs; the page's files stay as they are."""
    def tweak(driver):
        driver.execute("const s = document.createElement('style'); s.textContent = arguments[0];"
                       "document.head.appendChild(s);", css)
    return tweak


def no_blink(driver):
    """Stops the page's colon blink (a timer of the page script) for good."""
    driver.execute("clearTimeout(colonTimer); colonTimer = null; blinkColon = function () {};")
# What the glow behind the blinking colon costs: repainting the colon's area means
# redrawing every blurred shadow that reaches into it (the digits' glow is a
# canvas the page paints, `digit-glow`; see TICK_EXPERIMENTS for the style
# sheet's own glow).
NO_DIGIT_GLOW = ".digit { text-shadow: none !important; } .digit-glow { display: none !important; }"
EXPERIMENTS = {
    "sunhollow-nodigitglow": NO_DIGIT_GLOW,
    "sunhollow-nodotglow": ".colon .dot { box-shadow: none !important; }",
    "sunhollow-noghost": ".digit::before { display: none !important; }",
    "sunhollow-noglow": NO_DIGIT_GLOW + " .colon .dot { box-shadow: none !important; }",
    "sunhollow-colonlayer": ".colon { will-change: transform; }",
    "sunhollow-digitlayers": ".digit-group { will-change: transform; }",
}


def with_script(script):
    """A tweak running `script` in the page once it is loaded."""
    def tweak(driver):
        driver.execute(script)
    return tweak


# How the tick is timed: the page runs it from a repeating timer started on the
# second; the tick as it was before, a timeout planned anew after every run
# (aligned to the wall clock's second the same way), for comparison. And the
# digits' glow as the style sheet draws it, their text shadow, in place of the
# page's canvas.
TICK_EXPERIMENTS = {
    "sunhollow-timeout-tick": """
      clearTimeout(tickTimer);
      const plan = () => setTimeout(() => { plan(); updateClock(); }, 1000 - (Date.now() % 1000));
      plan();
    """,
    "sunhollow-cssglow": """
      digitGlowContext = null;
      document.getElementById('digit-glow').style.display = 'none';
      document.documentElement.classList.remove('digit-glow-drawn');
    """,
}


def lifecycle(subject, seconds, tweak=None):
    with bs.Run(subject, automation=True) as run:
        # A web view is driven, so its page can say whether it is hidden; a peer
        # without one only has its window unmapped.
        driver = run.attach() if subject.automation_var else None
        if tweak:
            tweak(driver)
        if driver:
            bs.wait_for_tree(run)
        time.sleep(max(0.0, run.exec_time + SETTLE_S - time.monotonic()))
        meter = bs.IdleMeter(run)
        shown = meter.measure(seconds)
        shown["threads"] = meter.busiest_threads()
        if driver and driver.execute("return document.hidden"):
            raise RuntimeError(f"{subject.name}: page hidden while shown")
        subject.hide(run)
        if driver:
            bs.wait_for(lambda: driver.execute("return document.hidden"),
                        what=f"{subject.name}'s page to be hidden")
        time.sleep(HIDDEN_SETTLE_S)
        meter = bs.IdleMeter(run)
        hidden = meter.measure(seconds)
        hidden["threads"] = meter.busiest_threads()
        if run.proc.poll() is not None:
            raise RuntimeError(f"{subject.name} ended early")
        return {"shown": shown, "hidden": hidden}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--variants", action="store_true")
    parser.add_argument("--experiments", action="store_true",
                        help="the program with parts of its glow switched off")
    bs.add_before_option(parser)
    parser.add_argument("--json")
    opts = parser.parse_args()
    bs.check_built()
    jobs = [("sunhollow", lambda: lifecycle(bs.real_subject(), opts.seconds)),
            ("bare", lambda: lifecycle(bs.bare_subject(), opts.seconds))]
    peer = bs.clocks_subject()
    if peer:
        jobs.append((peer.name, lambda: lifecycle(peer, opts.seconds)))
    if opts.before:
        jobs.append(("before", lambda: lifecycle(bs.real_subject(opts.before, "before"),
                                                 opts.seconds)))
    if opts.variants:
        jobs += [
            ("sunhollow-noblink", lambda: lifecycle(bs.real_subject(), opts.seconds, no_blink)),
            ("bare?blink=0", lambda: lifecycle(bs.bare_subject("blink=0"), opts.seconds)),
            ("bare+page", lambda: lifecycle(bs.page_in_bare_subject(), opts.seconds)),
        ]
    if opts.experiments:
        jobs += [(name, lambda css=css: lifecycle(bs.real_subject(), opts.seconds, with_css(css)))
                 for name, css in EXPERIMENTS.items()]
        jobs += [(name, lambda js=js: lifecycle(bs.real_subject(), opts.seconds, with_script(js)))
                 for name, js in TICK_EXPERIMENTS.items()]
    results = bs.in_parallel(jobs)
    print(f"over {opts.seconds:.0f} s            CPU shown  wakeups/s   CPU hidden  wakeups/s"
          "   disk writes shown / hidden")
    for name, _ in jobs:
        r = results[name]
        print(f"{name:20s} {r['shown']['cpu_percent']:8.2f} % {r['shown']['wakeups_per_s']:9.1f}"
              f"   {r['hidden']['cpu_percent']:8.2f} % {r['hidden']['wakeups_per_s']:9.1f}"
              f"   {r['shown']['written_bytes'] / 1024:8.1f} / "
              f"{r['hidden']['written_bytes'] / 1024:.1f} KiB")
    print("busiest threads (switches per second):")
    for name, _ in jobs:
        for phase in ("shown", "hidden"):
            print(f"  {name:20s} {phase:6s} " + ", ".join(
                f"{p}/{t} {n:.1f}" for p, t, n in results[name][phase]["threads"][:4]))
    real, bare = results["sunhollow"], results["bare"]
    shown_cpu = real["shown"]["cpu_percent"]
    hidden_cpu = bs.ratio(real["hidden"]["cpu_percent"], bare["hidden"]["cpu_percent"])
    wakeups = bs.ratio(real["hidden"]["wakeups_per_s"], bare["hidden"]["wakeups_per_s"])
    written = real["shown"]["written_bytes"] + real["hidden"]["written_bytes"]
    print(f"goal: CPU shown at most 0.90 %: {shown_cpu:.2f} % {bs.verdict(shown_cpu <= 0.9)}")
    print(f"goal: CPU hidden within 1.15x of bare: {hidden_cpu:.2f}x "
          f"{bs.verdict(hidden_cpu <= 1.15)}")
    print(f"goal: wakeups hidden within 1.2x of bare: {wakeups:.2f}x {bs.verdict(wakeups <= 1.2)}")
    print(f"goal: no disk writes while idle: {written} bytes {bs.verdict(written == 0)}")
    bs.write_json(opts.json, results)


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
