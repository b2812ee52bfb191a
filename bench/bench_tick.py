"""The page's once-a-second tick in the real program: how regularly it runs
(intervals between ticks and how far into the wall clock's second each runs,
window shown and hidden, seen by wrapping the page's checkAlarmsOnTick, which
the tick calls by name) and the JavaScript work of one tick (updateClock:
drawing plus the alarm check, which most seconds finds its quiet span and is
left out), of the drawing and of one full alarm check, with 20 alarms in the
page, timed in the page over many iterations.

    SUNHOLLOW_BINARY=BUILD/sunhollow /usr/bin/python3 bench/bench_tick.py
        [--iterations 20000] [--interval-seconds 12]
"""

import argparse
import os
import time

import bench_support as bs

RECORD_TICKS = """
window.__ticks = [];
const original = checkAlarmsOnTick;
window.__restoreTick = () => { checkAlarmsOnTick = original; };
checkAlarmsOnTick = function (nowMs) { window.__ticks.push(Date.now()); return original(nowMs); };
"""

# Twenty enabled alarms on every day, hours away, so no tick rings or wakes the screen.
ADD_ALARMS = """
const pad = (n) => String(n).padStart(2, '0');
const base = Date.now() + 3 * 3600 * 1000;
for (let i = 0; i < 20; i++) {
  const t = new Date(base + i * 7 * 60 * 1000);
  AlarmManager.addAlarm({time: pad(t.getHours()) + ':' + pad(t.getMinutes()),
    label: 'bench ' + i, days: WEEKDAYS_MAP.slice(), repeatType: 'recurring'});
}
return AlarmManager.getAlarms().length;
"""

TIME_IT = """
const [what, n] = arguments;
const fn = {tick: () => updateClock(), draw: () => drawClockFace(new Date()),
            check: () => checkAlarms(new Date())}[what];
for (let i = 0; i < 1000; i++) fn();  // let the JIT settle
const start = performance.now();
for (let i = 0; i < n; i++) fn();
return (performance.now() - start) * 1000 / n;
"""


def tick_cost(driver, iterations):
    """The JavaScript work of one tick and its two parts, in microseconds, with
    twenty alarms added to the page; `ringing` says whether one rang meanwhile,
    which would make the figures void."""
    out = {"alarms": driver.execute(ADD_ALARMS)}
    for what in ("tick", "draw", "check"):
        out[f"{what}_us"] = driver.execute(TIME_IT, what, iterations)
    out["ringing"] = driver.execute("return currentlyRingingAlarm !== null")
    return out


def intervals(driver, seconds):
    driver.execute("window.__ticks = [];")
    time.sleep(seconds)
    ticks = driver.execute("return window.__ticks")
    gaps = [b - a for a, b in zip(ticks, ticks[1:])]
    # Where in the wall clock's second each tick ran: the digits change, and an
    # alarm starts, that long after the second begins.
    phases = [t % 1000 for t in ticks]
    return {"ticks": len(ticks), "median_ms": bs.median(gaps), "max_ms": max(gaps),
            "min_ms": min(gaps), "gaps_ms": gaps, "phase_median_ms": bs.median(phases),
            "phase_max_ms": max(phases)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--iterations", type=int, default=20000)
    parser.add_argument("--interval-seconds", type=float, default=12.0)
    parser.add_argument("--json")
    opts = parser.parse_args()
    bs.check_built()
    subject = bs.real_subject()
    out = {}
    with bs.Run(subject, automation=True) as run:
        d = run.attach()
        d.execute(RECORD_TICKS)
        out["interval_shown"] = intervals(d, opts.interval_seconds)
        subject.hide(run)
        bs.wait_for(lambda: d.execute("return document.hidden"), what="hidden page")
        out["interval_hidden"] = intervals(d, opts.interval_seconds)
        subject.show(run)
        bs.wait_for(lambda: not d.execute("return document.hidden"), what="shown page")
        d.execute("window.__restoreTick();")
        out.update(tick_cost(d, opts.iterations))
    for state in ("shown", "hidden"):
        r = out[f"interval_{state}"]
        print(f"tick interval, window {state:6s}: median {r['median_ms']:6.0f} ms  min "
              f"{r['min_ms']:5.0f} ms  max {r['max_ms']:5.0f} ms  ({r['ticks']} ticks); "
              f"runs {r['phase_median_ms']:.0f} ms into the second (median), "
              f"{r['phase_max_ms']:.0f} ms at most")
    print(f"one tick with {out['alarms']} alarms: {out['tick_us']:.1f} us  (drawing "
          f"{out['draw_us']:.1f} us, alarm check {out['check_us']:.1f} us; "
          f"{opts.iterations} iterations)")
    if out["ringing"]:
        raise SystemExit("an alarm rang during the timing: figures are void")
    bs.write_json(opts.json, out)


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
