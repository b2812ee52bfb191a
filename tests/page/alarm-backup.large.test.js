'use strict';
// A planted backup of 100 000 records comes back whole at start-up, each record
// without an id given a fresh one of its own, in a time that grows with the
// list, not with its square (the import once scanned the whole array for
// every fresh id: 60 000 records froze the page for about 25 s).
process.env.TZ = 'Europe/Berlin';

const test = require('node:test');
const assert = require('node:assert/strict');
const { createAppEnv, ALARMS_KEY } = require('./support/app-env');

const COUNT = 100000;
const NOW = new Date('2025-06-02T06:00:00').getTime(); // a Monday

/** One usable alarm, then small disabled records without an id, some with one another shares. */
function plantedBackup() {
  const records = [{ id: 'first', time: '07:00', label: 'First', enabled: true, days: ['mo'] }];
  for (let i = 1; i < COUNT; i++) {
    const record = { time: String(Math.floor(i / 60) % 24).padStart(2, '0') + ':' + String(i % 60).padStart(2, '0'), enabled: false };
    if (i % 10 === 0) record.id = 'shared';
    records.push(record);
  }
  return records;
}

// The bound is generous: the restore takes well under a second of it here, the
// quadratic import took minutes. The figures are in bench/README.md.
test('a planted backup of 100 000 records is restored whole', { timeout: 60000 }, async () => {
  const planted = plantedBackup();
  const env = await createAppEnv({
    now: NOW,
    // Room for the whole list: the restore, not the quota, is under test.
    storageQuota: 50000000,
    host: { answers: { load_alarm_backup: () => JSON.stringify(planted) } },
    // jsdom's document takes gigabytes for 100 000 list items; the real
    // engine's drawing of them is measured in the bench.
    beforeReady: (page) => page.window.document.getElementById('alarms-list').remove(),
  });
  try {
    await env.flush();
    await env.flush();
    const page = env.page;
    assert.deepEqual(page.logsOf('error'), []);
    assert.ok(!env.byId('backup-notice').classList.contains('hidden'), 'the notice shows');

    const stored = JSON.parse(page.window.localStorage.getItem(ALARMS_KEY));
    assert.equal(stored.length, COUNT);
    // In the backup's order, every field kept; only missing and repeated ids are new.
    const ids = new Set();
    stored.forEach((record, i) => {
      const { id, ...rest } = record;
      const { id: plantedId, ...plantedRest } = planted[i];
      assert.deepEqual(rest, plantedRest);
      if (i === 0 || i === 10) assert.equal(id, plantedId, 'the first holder keeps its id');
      else assert.match(id, /^alarm-\d+-[0-9a-z]{1,9}$/);
      assert.ok(!ids.has(id), 'ids are unique');
      ids.add(id);
    });
    assert.equal(page.get('AlarmManager.getAlarms().length'), COUNT);
    assert.equal(env.host.commands('save_alarm_backup').at(-1).args.text, JSON.stringify(stored));

    assert.equal(env.byId('next-alarm-text').textContent, 'First, 07:00');
    const wake = env.host.commands('update_wake_schedule').at(-1).args;
    assert.deepEqual({ ...wake }, { nextWake: '2025-06-02T07:00:00', alarmTime: '07:00', label: 'First' });

    env.tickAt(new Date('2025-06-02T07:00:01').getTime());
    await env.flush();
    assert.equal(env.byId('alarm-display-label').textContent, 'First', 'and it rings');
  } finally {
    env.close();
  }
});
