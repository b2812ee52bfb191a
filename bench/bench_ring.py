"""How late the ring starts after its minute begins, window shown and hidden.
Each run is a world of its own with the real program; all runs target the same
coming minute, so the whole benchmark costs about one minute. Through WebDriver
each page gets a once-alarm for that minute (AlarmManager.addAlarm) and a
wrapper around triggerAlarm noting Date.now() when the tick decides to ring and
when the ringing's synchronous work (notice shown, sound started) is done;
lateness is the latter minus the minute's start. Hidden runs hide the
window through the bridge (hide_window) first. Independent worlds give
independent tick phases.

    SUNHOLLOW_BINARY=BUILD/sunhollow /usr/bin/python3 bench/bench_ring.py [--runs 4]
"""

import argparse
import os
import time

import bench_support as bs

# At least this long between setting the alarm and its minute: the tick makes the
# audio context ready with the screen wake, 25 to 35 s before the alarm, as it
# does for any alarm set earlier than that. An alarm set later rings without it,
# about 200 ms after its minute here (the engine's first use of audio).
LEAD_S = 40.0

# triggerAlarm is called by name from the tick, so a wrapper sees the moment the
# tick decides to ring and the moment the ringing's synchronous work (notice up,
# sound started) is done.
WATCH = """
const done = arguments[arguments.length - 1];
window.__ring = null;
const original = triggerAlarm;
triggerAlarm = function (alarm) {
  const decided = Date.now();
  const hidden = document.hidden;
  const result = original(alarm);
  if (window.__ring === null) window.__ring = {decided, started: Date.now(), hidden,
      notice: !document.getElementById('alarm-notification').classList.contains('hidden')};
  return result;
};
const t = new Date(arguments[0]);
const pad = (n) => String(n).padStart(2, '0');
const alarm = AlarmManager.addAlarm({
  time: pad(t.getHours()) + ':' + pad(t.getMinutes()), label: 'bench',
  days: [WEEKDAYS_MAP[t.getDay()]], repeatType: 'once', sound: 'digital-beep'});
done(arguments[0] - Date.now());
"""


def one_run(hidden, minute_ms, ready, stagger):
    # Page start-up fixes the tick's phase within the second: staggered starts
    # spread the runs over it.
    time.sleep(stagger)
    subject = bs.real_subject()
    with bs.Run(subject, automation=True) as run:
        driver = run.attach()
        if hidden:
            subject.hide(run)
            bs.wait_for(lambda: driver.execute("return document.hidden"), what="hidden page")
        ready.wait()
        lead_ms = driver.execute_async(WATCH, minute_ms[0])
        ring = bs.wait_for(lambda: driver.execute("return window.__ring"),
                           timeout=minute_ms[0] / 1000 - time.time() + 15, interval=0.2,
                           what="the ring")
        driver.execute("dismissAlarm();")
        if not ring["notice"]:
            raise RuntimeError("the ringing notice did not come up")
        return {"late_ms": ring["started"] - minute_ms[0],
                "decided_ms": ring["decided"] - minute_ms[0], "was_hidden": ring["hidden"],
                "lead_s": lead_ms / 1000}


def ring_round(runs):
    """`runs` shown and `runs` hidden worlds ringing in one coming minute: each run's
    figures by name ("shown 1", "hidden 1", ...)."""
    import threading
    minute_ms = [0]
    ready = threading.Event()
    count = 2 * runs
    jobs = [(f"{state} {i + 1}",
             lambda h=(state == "hidden"), k=k: one_run(h, minute_ms, ready, k / count))
            for k, (state, i) in enumerate(
                (s, i) for i in range(runs) for s in ("shown", "hidden"))]

    def set_minute():
        # Worlds take a few seconds to come up; then pick the first minute far enough off.
        time.sleep(8.0)
        now = time.time()
        minute = (int(now // 60) + 1) * 60
        if minute - now < LEAD_S:
            minute += 60
        minute_ms[0] = minute * 1000
        ready.set()
        return None

    results = bs.in_parallel(jobs + [("clock", set_minute)])
    results.pop("clock")
    return {name: results[name] for name, _ in jobs}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=4, help="runs per state (shown, hidden)")
    parser.add_argument("--json")
    opts = parser.parse_args()
    bs.check_built()
    results = ring_round(opts.runs)
    for name, r in results.items():
        print(f"{name:9s} ringing {r['late_ms']:6.0f} ms after the minute (tick decided at "
              f"{r['decided_ms']:5.0f} ms; page hidden at ring: {r['was_hidden']}; "
              f"alarm set {r['lead_s']:.0f} s ahead)")
    for state in ("shown", "hidden"):
        late = [r["late_ms"] for n, r in results.items() if n.startswith(state)]
        worst = max(late)
        print(f"{state:6s} median {bs.median(late):6.0f} ms  worst {worst:6.0f} ms  "
              f"goal within 250 ms: {bs.verdict(worst <= 250)}")
    bs.write_json(opts.json, results)


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
