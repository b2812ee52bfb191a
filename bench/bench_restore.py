"""Restoring a large planted alarm backup in the real program: the start-up
restore as a user meets it (the backup file planted before the start, local
storage empty) and the restore's parts timed in the page.

The planted records are what fits the host's 4 MiB read bound at these counts:
one usable alarm and then small disabled records without an id, so the import
has to give every one of them a fresh id.

    SUNHOLLOW_BINARY=BUILD/sunhollow /usr/bin/python3 bench/bench_restore.py
        [--counts 60000,100000]
"""

import argparse
import json
import os
import time

import bench_support as bs

ALARMS_KEY = "morrowset-morrowset-alarms"


def planted(count):
    records = [{"id": "first", "time": "07:00", "label": "First", "enabled": True,
                "days": ["mo", "di", "mi", "do", "fr"], "repeatType": "recurring"}]
    for i in range(1, count):
        records.append({"time": f"{(i // 60) % 24:02d}:{i % 60:02d}", "enabled": False})
    return json.dumps(records, separators=(",", ":"))


# The restore's parts one after another on the planted text, as
# restoreAlarmsFromBackup runs them, each timed on its own (milliseconds).
PARTS = """
const [key, done] = [arguments[0], arguments[arguments.length - 1]];
invokeHost('load_alarm_backup').then((text) => {
  const ms = (fn) => { const t0 = performance.now(); fn(); return performance.now() - t0; };
  let list = null;
  const out = { bytes: text.length };
  out.read_ms = ms(() => { list = alarmsInBackup(text); });
  out.import_ms = ms(() => { AlarmManager.importAlarms(JSON.stringify(list)); });
  out.draw_ms = ms(() => renderAlarms());  // the first slice
  out.tick_ms = ms(() => checkAlarms(new Date()));
  out.count = AlarmManager.getAlarms().length;
  done(out);
}, (e) => done({ error: String(e) }));
"""

# The whole restore as start-up runs it, with local storage emptied first: the
# time until the restore's promise settles, until every item of the list is
# drawn (the list draws in slices after the first), and the longest the page
# left a 10 ms timer waiting meanwhile (a tick would have waited as long).
WHOLE = """
const [key, done] = [arguments[0], arguments[arguments.length - 1]];
// Through Storage, which keeps what it last read.
Storage.remove(key.slice('morrowset-'.length));
let last = performance.now();
let longest = 0;
const watch = setInterval(() => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
}, 10);
const t0 = performance.now();
restoreAlarmsFromBackup().then((restored) => {
  const ms = performance.now() - t0;
  const count = AlarmManager.getAlarms().length;
  const drawnAll = () => {
    if (document.querySelectorAll('#alarms-list .alarm-item').length < count) return setTimeout(drawnAll, 5);
    clearInterval(watch);
    done({ restored, ms, count, list_ms: performance.now() - t0, longest_wait_ms: longest });
  };
  drawnAll();
});
"""


def plant(world, text):
    folder = os.path.join(world.sandbox.data, "sunhollow")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "alarms-backup.json"), "w", encoding="utf-8") as f:
        f.write(text)


def attach_patiently(run):
    """Attaches WebDriver to a page that may be busy for minutes at start-up."""
    bs.wait_for(lambda: bs.harness.port_open(run.inspector_port) or run.proc.poll() is not None,
                what="the automation port")
    d = run.driver = bs.harness.WebDriver(run.world.procs, run.world.env)
    d.attach(run.inspector_port)
    d._call("POST", f"/session/{d.session}/timeouts", {"script": 600000})
    return d


def execute(d, script, *args):
    return d._call("POST", f"/session/{d.session}/execute/sync",
                   {"script": script, "args": list(args)}, timeout=600)


def execute_async(d, script, *args):
    return d._call("POST", f"/session/{d.session}/execute/async",
                   {"script": script, "args": list(args)}, timeout=600)


def measure(count):
    text = planted(count)
    subject = bs.real_subject()
    out = {"count": count, "bytes": len(text)}
    with bs.Run(subject, automation=True, before_exec=lambda w: plant(w, text)) as run:
        d = attach_patiently(run)
        # Start-up: from exec until the page has the restored list and answers.
        restored = ("return document.readyState === 'complete' && typeof AlarmManager === 'object'"
                    " && AlarmManager.getAlarms().length")
        bs.wait_for(lambda: execute(d, restored) == count, timeout=600, interval=0.05,
                    what="the restored list")
        out["startup_restored_s"] = time.monotonic() - run.exec_time
        out["whole"] = execute_async(d, WHOLE, ALARMS_KEY)
        out["parts"] = execute_async(d, PARTS, ALARMS_KEY)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--counts", default="60000,100000")
    parser.add_argument("--json")
    opts = parser.parse_args()
    if not bs.BINARY or not os.access(bs.BINARY, os.X_OK):
        raise SystemExit("set SUNHOLLOW_BINARY to the built program")
    results = []
    for count in (int(c) for c in opts.counts.split(",")):
        r = measure(count)
        results.append(r)
        p = r["parts"]
        w = r["whole"]
        print(f"{count:7d} records ({r['bytes'] / bs.MIB:.2f} MiB): start-up to the restored list "
              f"{r['startup_restored_s']:.1f} s; restore in the page {w['ms']:.0f} ms, the whole "
              f"list drawn {w.get('list_ms', 0):.0f} ms, longest wait of a timer "
              f"{w.get('longest_wait_ms', 0):.0f} ms (parts: read {p.get('read_ms', 0):.0f}, import "
              f"{p.get('import_ms', 0):.0f}, list drawing {p.get('draw_ms', 0):.0f}, one full alarm "
              f"check {p.get('tick_ms', 0):.0f} ms)")
    bs.write_json(opts.json, results)


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
