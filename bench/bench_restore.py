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
  out.draw_ms = ms(() => renderAlarms());
  out.tick_ms = ms(() => checkAlarms(new Date()));
  out.count = AlarmManager.getAlarms().length;
  done(out);
}, (e) => done({ error: String(e) }));
"""

# The whole restore as start-up runs it, with local storage emptied first.
WHOLE = """
const [key, done] = [arguments[0], arguments[arguments.length - 1]];
// Through Storage, which keeps what it last read.
Storage.remove(key.slice('morrowset-'.length));
const t0 = performance.now();
restoreAlarmsFromBackup().then((restored) =>
  done({ restored, ms: performance.now() - t0, count: AlarmManager.getAlarms().length }));
"""


def plant(world, text):
    folder = os.path.join(world.sandbox.data, "sunhollow")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "alarms-backup.json"), "w", encoding="utf-8") as f:
        f.write(text)


def measure(count):
    text = planted(count)
    subject = bs.real_subject()
    out = {"count": count, "bytes": len(text)}
    with bs.Run(subject, automation=True, before_exec=lambda w: plant(w, text)) as run:
        d = run.attach()
        # Start-up: from exec until the page has the restored list and answers.
        bs.wait_for(lambda: d.execute("return AlarmManager.getAlarms().length") == count,
                    timeout=600, interval=0.05, what="the restored list")
        out["startup_restored_s"] = time.monotonic() - run.exec_time
        d._call("POST", f"/session/{d.session}/timeouts", {"script": 600000})
        out["whole"] = d.execute_async(WHOLE, ALARMS_KEY)
        out["parts"] = d.execute_async(PARTS, ALARMS_KEY)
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
        print(f"{count:7d} records ({r['bytes'] / bs.MIB:.2f} MiB): start-up to the restored list "
              f"{r['startup_restored_s']:.1f} s; restore in the page {r['whole']['ms']:.0f} ms "
              f"(read {p.get('read_ms', 0):.0f}, import {p.get('import_ms', 0):.0f}, list drawing "
              f"{p.get('draw_ms', 0):.0f}, one full alarm check {p.get('tick_ms', 0):.0f} ms)")
    bs.write_json(opts.json, results)


if __name__ == "__main__":
    os.chdir(bs.SOURCE)
    main()
